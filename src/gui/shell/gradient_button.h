#pragma once
#include <QPushButton>

// A styled push button. Variants: "primary" (blue, the default), "secondary"
// (outlined), "ghost" (text only), "warning" (amber), "icon" (one symbol; the caller
// fixes its size, 30 × 30 or 40 × 40). Any other name gets the "primary" look.
// Pointing-hand cursor, at least 38 px high.
class GradientButton : public QPushButton {
    Q_OBJECT
public:
    explicit GradientButton(const QString& text, const QString& variant = QStringLiteral("primary"),
                            QWidget* parent = nullptr);
    const QString variant;

    // The stylesheet of a variant (the "primary" sheet for unknown names).
    static QString style_for(const QString& variant);
};
