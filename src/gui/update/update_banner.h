#pragma once
// The blue strip under the Speaker Detection window's header that offers a newer
// version. Hidden until show_update.
#include <QFrame>

class QLabel;
class QPushButton;

class UpdateBanner : public QFrame {
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget* parent = nullptr);
    // Sets "Update verfügbar: v{version}" and shows the banner.
    void show_update(const QString& version);

    QLabel* label;
    QPushButton* install_btn;  // "Jetzt installieren"
    QPushButton* close_btn;    // "✕"

signals:
    void install_clicked();
    void dismissed();  // the user closed the banner with "✕"
};
