/*
 * Builds a one-row banner and reports its two buttons as signals. It starts no update itself:
 * install_clicked leaves the banner visible for the receiver to act on, while the close button
 * hides it before dismissed goes out.
 */
#include "gui/update/update_banner.h"

#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

UpdateBanner::UpdateBanner(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("UpdateBanner"));
    setFixedHeight(38);
    // The selector carries the object name because QLabel is a QFrame too; a bare QFrame rule
    // would also match the label.
    setStyleSheet(QStringLiteral("QFrame#UpdateBanner { background: %1; border-radius: 8px; }").arg(ORVI_BLUE));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(10);

    label = new QLabel(QStringLiteral("Update verfügbar"), this);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 600; color: white; background: transparent;"));
    row->addWidget(label);
    row->addStretch();

    install_btn = new QPushButton(QStringLiteral("Jetzt installieren"), this);
    install_btn->setCursor(Qt::PointingHandCursor);
    install_btn->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 11px; font-weight: 600; color: white; background: rgba(255,255,255,0.2);"
        " border: 1px solid rgba(255,255,255,0.5); border-radius: 6px; padding: 4px 14px; min-height: 0px; }"
        "QPushButton:hover { background: rgba(255,255,255,0.35); }"));
    row->addWidget(install_btn);

    close_btn = new QPushButton(QStringLiteral("✕"), this);
    close_btn->setCursor(Qt::PointingHandCursor);
    close_btn->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 14px; color: rgba(255,255,255,0.7); background: transparent; border: none;"
        " padding: 2px 6px; min-height: 0px; }"));
    row->addWidget(close_btn);

    connect(install_btn, &QPushButton::clicked, this, &UpdateBanner::install_clicked);
    connect(close_btn, &QPushButton::clicked, this, [this] {
        hide();
        emit dismissed();
    });
    // An explicit hide keeps the banner hidden when its parent is shown.
    hide();
}

void UpdateBanner::show_update(const QString& version) {
    // The whole text is replaced, so a later call can name another version and brings back a
    // banner that was closed.
    show_plain(label)->setText(QStringLiteral("Update verfügbar: v") + version);  // the tag is the feed's
    show();
}
