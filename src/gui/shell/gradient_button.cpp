/*
 * Maps a variant name to a complete stylesheet and applies it when the button is built. The
 * constructor stores the name first and then passes the stored member to style_for. The member is
 * const, so a button that needs another look is a new button. style_for uses no instance, so its
 * sheets also suit plain push buttons.
 */
#include "gui/shell/gradient_button.h"

#include "gui/shell/theme.h"

// Names are compared exactly, case included. Each multi-argument arg call fills its markers by
// position in one pass, so a marker may occur twice in a sheet.
QString GradientButton::style_for(const QString& variant) {
    if (variant == "secondary")
        return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1.5px solid rgba(255,255,255,0.15);"
                              " border-radius: 8px; padding: 8px 20px; font-size: 13px; font-weight: 600; }"
                              "QPushButton:hover, QPushButton:pressed { border-color: %2; color: %2; }"
                              "QPushButton:disabled { color: %3; border-color: rgba(255,255,255,0.08); }")
            .arg(ORVI_DARK, ORVI_BLUE, ORVI_MUTED);
    if (variant == "ghost")
        return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 6px;"
                              " padding: 6px 12px; font-size: 12px; font-weight: 500; }"
                              "QPushButton:hover, QPushButton:pressed { background: rgba(255,255,255,0.06); color: %2; }")
            .arg(ORVI_MUTED, ORVI_DARK);
    // The pressed rule stands after the hover rule because a button under the mouse matches both,
    // and between equally specific rules the later one wins.
    if (variant == "warning")
        return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                              " padding: 8px 20px; font-size: 13px; font-weight: 700; }"
                              "QPushButton:hover { background: #e89209; }"
                              "QPushButton:pressed { background: #D97706; }"
                              "QPushButton:disabled { background: rgba(255,255,255,0.06); color: %2; }")
            .arg(WARNING, ORVI_MUTED);
    // The padding is small to leave room for the symbol: a 30 px button keeps 30 - 2 × 4 = 22 px.
    if (variant == "icon")
        return QStringLiteral("QPushButton { background: rgba(255,255,255,0.04); border: none; border-radius: 10px;"
                              " padding: 4px; font-size: 20px; color: %1; }"
                              "QPushButton:hover { background: rgba(255,255,255,0.08); color: %2; }"
                              "QPushButton:pressed { background: rgba(255,255,255,0.12); }")
            .arg(ORVI_BODY, ORVI_BLUE);
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                          " padding: 8px 20px; font-size: 13px; font-weight: 700; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: #194fa0; }"
                          "QPushButton:disabled { background: rgba(255,255,255,0.06); color: %3; }")
        .arg(ORVI_BLUE, ORVI_CYAN, ORVI_MUTED);
}

GradientButton::GradientButton(const QString& text, const QString& variant_name, QWidget* parent)
    : QPushButton(text, parent), variant(variant_name) {
    setStyleSheet(style_for(variant));
    setCursor(Qt::PointingHandCursor);
    // A later setFixedSize replaces this minimum, which is how an icon button can be 30 px high.
    setMinimumHeight(38);
}
