/*
 * Builds a foldable log panel and turns the collected lines into a text file or a mail. set_log
 * feeds two separate stores: the rich text replaces what the label shows, while plain lines pile
 * up in a buffer for the export. _get_log_text puts a header before that buffer, and both the file
 * writer and the mail address start from it, so the two carry the same content until the mail is
 * shortened. Header presses arrive through the event filter, which calls toggle.
 */
#include "gui/shell/collapsible_log.h"

#include "core/deployment.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

CollapsibleLog::CollapsibleLog(QWidget* parent) : QWidget(parent) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    header = new QWidget(this);
    header->setObjectName("logHeader");
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setCursor(Qt::PointingHandCursor);
    header->setStyleSheet(QStringLiteral("QWidget#logHeader { background: %1; border-radius: 12px;"
                                         " border: 1px solid rgba(255,255,255,0.08); }")
                              .arg(ORVI_SURFACE));
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(14, 9, 14, 9);
    icon = new QLabel(QStringLiteral("▸"), header);
    icon->setStyleSheet(QStringLiteral("font-size: 10px; color: %1; background: transparent;").arg(ORVI_MUTED));
    auto* caption = new QLabel(QStringLiteral("LOG"), header);
    caption->setStyleSheet(QStringLiteral("font-size: 10px; font-weight: 700; color: %1; letter-spacing: 1px;"
                                          " background: transparent;")
                               .arg(ORVI_MUTED));
    summary = plain_label(QString(), header);  // the last message: names from the backend
    summary->setStyleSheet(QStringLiteral("font-size: 11px; color: %1; background: transparent;").arg(ORVI_MUTED));
    hl->addWidget(icon);
    hl->addWidget(caption);
    hl->addStretch();
    hl->addWidget(summary);
    header->installEventFilter(this);
    lay->addWidget(header);

    body = new QWidget(this);
    body->setObjectName("logBody");
    body->setAttribute(Qt::WA_StyledBackground, true);
    body->setStyleSheet(QStringLiteral("QWidget#logBody { background: %1; border-bottom-left-radius: 12px;"
                                       " border-bottom-right-radius: 12px; border: 1px solid rgba(255,255,255,0.08);"
                                       " border-top: none; }")
                            .arg(ORVI_SURFACE));
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(14, 8, 14, 12);
    bl->setSpacing(6);

    scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(180);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.15); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    log_label = new QLabel(QStringLiteral("Bereit."));
    // Text set here is read as markup, so callers of set_log must escape literal angle brackets
    // and ampersands in the rich text.
    log_label->setTextFormat(Qt::RichText);
    log_label->setWordWrap(true);
    log_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    log_label->setStyleSheet(QStringLiteral("font-size: 11px; color: %1; font-family: Menlo, Consolas, monospace;"
                                            " background: transparent;")
                                 .arg(ORVI_BODY));
    // The label was made without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(log_label);
    bl->addWidget(scroll);

    const QString btn_style = QStringLiteral(
                                  "QPushButton { font-size: 10px; font-weight: 600; padding: 4px 12px; border-radius: 6px;"
                                  " border: 1px solid rgba(255,255,255,0.08); background: %1; color: %2; }"
                                  "QPushButton:hover { background: %3; color: white; border: 1px solid %3; }")
                                  .arg(ORVI_SURFACE2, ORVI_BODY, ORVI_BLUE);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setAlignment(Qt::AlignLeft);
    export_btn = new QPushButton(QStringLiteral("Export"), body);
    export_btn->setToolTip(QStringLiteral("Log als Textdatei speichern"));
    send_btn = new QPushButton(QStringLiteral("Log an orvi senden"), body);
    send_btn->setToolTip(QStringLiteral("Log per E-Mail an %1 senden").arg(QString::fromStdString(support_email())));
    for (QPushButton* b : {export_btn, send_btn}) {
        b->setStyleSheet(btn_style);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    bl->addLayout(row);
    connect(export_btn, &QPushButton::clicked, this, &CollapsibleLog::_export_log);
    connect(send_btn, &QPushButton::clicked, this, &CollapsibleLog::_send_log);
    lay->addWidget(body);
    // Matches the initial _expanded = false and the ▸ arrow; toggle keeps the three in step from
    // then on.
    body->hide();
}

bool CollapsibleLog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header && event->type() == QEvent::MouseButtonPress) {
        toggle();
        // Consumes the press. Otherwise it would pass on to the parent widgets, and a
        // FramelessWindow that has no drag header would start to move.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CollapsibleLog::toggle() {
    _expanded = !_expanded;
    body->setVisible(_expanded);
    icon->setText(_expanded ? QStringLiteral("▾") : QStringLiteral("▸"));
}

void CollapsibleLog::set_log(const QString& rich, const QString& last_message, const QString& plain_line) {
    log_label->setText(rich);
    // An empty plain line changes only the display, so a caller can redraw the visible lines
    // without adding to the export.
    if (!plain_line.isEmpty()) _all_lines_plain.append(plain_line);
    if (!_expanded) {
        summary->setText(last_message.left(45));
    } else {
        // The new text enlarges the label only once the layout has run, so the scroll range is
        // read 10 ms later, not now. With `this` as context the timer is dropped if the panel is
        // destroyed first.
        QTimer::singleShot(10, this, [this] { scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); });
    }
}

QString CollapsibleLog::_get_log_text() const {
    QStringList lines;
    lines << QStringLiteral("orvi Speaker Detection — Log Export");
    lines << QStringLiteral("Datum: ") + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
    lines << QStringLiteral("System: %1 %2 (%3)")
                 .arg(QSysInfo::productType(), QSysInfo::productVersion(), QSysInfo::currentCpuArchitecture());
    lines << QString(60, '=');
    lines << QString();
    // The list ends in an empty string, so join leaves one newline after the rule, and the added
    // one closes the blank line before the first log line.
    return lines.join('\n') + '\n' + _all_lines_plain.join('\n');
}

void CollapsibleLog::_write_log_file(const QString& path) const {
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error(("cannot write " + path + ": " + f.errorString()).toStdString());
    f.write(_get_log_text().toUtf8());
    // Covers the write above too: commit returns false after an earlier write error.
    if (!f.commit()) throw std::runtime_error(("cannot write " + path + ": " + f.errorString()).toStdString());
}

void CollapsibleLog::_export_log() {
    const QString proposal = QDir::homePath() + "/orvi_log_" +
                             QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".txt";
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Log exportieren"), proposal, QStringLiteral("Text (*.txt)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    _write_log_file(path);
}

QString CollapsibleLog::_mail_url() const {
    // Characters left as they are. Line breaks, ampersands and equals signs in the log do get
    // encoded, so they cannot end the body parameter early.
    const QByteArray keep = "_.-~/";
    const QString text = _get_log_text();
    const QString subject =
        QStringLiteral("orvi Speaker Detection — Log ") + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm");
    const QByteArray enc_subject = QUrl::toPercentEncoding(subject, keep);
    QByteArray enc_body = QUrl::toPercentEncoding(text, keep);
    // The limit counts encoded bytes, the cut counts characters of plain text: a space becomes
    // %20, three bytes, and ü becomes %C3%BC, six. Cutting before encoding also keeps an escape
    // from being split in half. The start of the text is kept, so the header and the earliest
    // lines survive.
    if (enc_body.size() > 1800) {
        const QString cut = text.left(1500) +
                            QStringLiteral("\n\n[... Log gekürzt — bitte vollständigen Log per 'Export' anhängen ...]");
        enc_body = QUrl::toPercentEncoding(cut, keep);
    }
    // All three values go into one arg call. With chained calls, a %20 inside the encoded subject
    // would be taken for a place marker by the next one.
    return QStringLiteral("mailto:%1?subject=%2&body=%3")
        .arg(QString::fromStdString(support_email()), QString::fromLatin1(enc_subject), QString::fromLatin1(enc_body));
}

void CollapsibleLog::_send_log() { QDesktopServices::openUrl(QUrl::fromEncoded(_mail_url().toUtf8())); }
