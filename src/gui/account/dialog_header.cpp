/*
 * Supplies the common frame of the account dialogs: a light band, a dark body and the style sheet.
 * The dialogs stack band and body in a root layout without margins or spacing, so the band's
 * rounded top and the body's rounded bottom read as one card. Widgets are created under the parent
 * passed in, and no state is kept between calls.
 */
#include "gui/account/dialog_header.h"

#include "gui/shell/plain_text.h"
#include "gui/shell/resources.h"
#include "gui/shell/theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QWidget* make_dialog_header(const QString& title, LogoFallback missing_file, QWidget* parent) {
    auto* band = new QWidget(parent);
    band->setObjectName("dialogHeader");
    band->setAttribute(Qt::WA_StyledBackground, true);
    band->setFixedHeight(110);
    band->setStyleSheet(QStringLiteral(
        "QWidget#dialogHeader { background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
        " stop:0 #EBF0FF, stop:0.5 #F5EBFF, stop:1 #DCF5FF);"
        " border-top-left-radius: 20px; border-top-right-radius: 20px; }"));
    auto* col = new QVBoxLayout(band);
    col->setContentsMargins(32, 24, 32, 20);
    col->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Keeps two cases apart: a file that exists but gives no pixmap shows the text "orvi" whatever
    // the caller chose, while for a missing file missing_file decides. With LogoFallback::None and
    // no file, the row starts with the product text.
    const bool file_exists = QFileInfo::exists(resource_folder() + "/orvi_logo.svg");
    const QPixmap logo = logo_pixmap(116, 32);
    if (!logo.isNull()) {
        auto* pic = new QLabel(band);
        pic->setObjectName("logo");
        pic->setPixmap(logo);
        pic->setFixedSize(116, 32);
        pic->setStyleSheet("background: transparent;");
        row->addWidget(pic);
    } else if (file_exists || missing_file == LogoFallback::TextOrvi) {
        auto* text = new QLabel(QStringLiteral("orvi"), band);
        text->setObjectName("logo");
        text->setStyleSheet(QStringLiteral("background: transparent; color: %1; font-size: 20px; font-weight: 800;")
                                .arg(ORVI_BLUE));
        row->addWidget(text);
    }
    auto* product = new QLabel(QStringLiteral("· Speaker Detection"), band);
    product->setStyleSheet(
        QStringLiteral("background: transparent; color: %1; font-size: 14px; font-weight: 400;").arg(ORVI_MUTED));
    row->addWidget(product);
    row->addStretch();
    col->addLayout(row);

    // ORVI_DARK is the light text shade of the dark surfaces; on this light band
    // the title takes the dark surface colour so that it stays readable.
    auto* heading = plain_label(title, band);
    heading->setObjectName("dialogTitle");
    heading->setStyleSheet(QStringLiteral("background: transparent; color: %1; font-size: 22px; font-weight: 800;"
                                          " letter-spacing: -0.3px;")
                               .arg(ORVI_SURFACE));
    col->addWidget(heading);
    return band;
}

QString account_dialog_style_sheet(const QString& object_name) {
    // The application sheet comes first, so at equal specificity the dialog's own rules win. For
    // "AccountKeyDialog" the selector passed on is "QDialog#AccountKeyDialog".
    return QSS + "\n" + dialog_style_sheet("QDialog#" + object_name);
}

QWidget* make_dialog_body(QWidget* parent) {
    auto* body = new QWidget(parent);
    body->setObjectName("dialogBody");
    body->setAttribute(Qt::WA_StyledBackground, true);
    // Child widgets are subject to an ancestor's sheet too; selecting by object name keeps this
    // background and the rounded corners off them.
    body->setStyleSheet(QStringLiteral("QWidget#dialogBody { background: %1; border-bottom-left-radius: 20px;"
                                       " border-bottom-right-radius: 20px; }")
                            .arg(ORVI_SURFACE));
    return body;
}
