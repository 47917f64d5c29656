/*
 * Builds the update dialog and drives one update from the download to the end of the application.
 * _start_download creates a thread whose signals lead to one of three handlers: one installs the
 * file and schedules the quit, the other two show the error and decide whether another attempt is
 * offered. _downloading blocks a second start and tells reject whether closing cancels the update;
 * _cancelled then makes the handlers return at once. reject and the destructor both use
 * cancel_download to cut the thread off from the dialog.
 */
#include "gui/update/update_dialog.h"

#include "core/version.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"
#include "core/retired_threads.h"
#include "updater/update_threads.h"
#include "updater/update_install.h"
#include "updater/update_linux.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(const UpdateInfo& info, QWidget* parent) : QDialog(parent), update_info(info) {
    setWindowTitle(QStringLiteral("Update verfügbar"));
    setFixedWidth(480);
    setObjectName(QStringLiteral("UpdateDialog"));
    setStyleSheet(QStringLiteral("QDialog#UpdateDialog { background: #1a2029; } QLabel { color: %1; }").arg(ORVI_DARK));

    auto* col = new QVBoxLayout(this);
    col->setSpacing(14);
    col->setContentsMargins(28, 24, 28, 24);

    auto* title = plain_label(QStringLiteral("Update auf v") + QString::fromStdString(info.version), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(ORVI_DARK));
    col->addWidget(title);

    auto* current = new QLabel(QStringLiteral("Aktuelle Version: v") + QString::fromLatin1(APP_VERSION), this);
    current->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(ORVI_MUTED));
    col->addWidget(current);

    const QString notes = QString::fromStdString(info.changelog);
    // Notes of nothing but whitespace count as none: no scroll area is built and notes_label stays
    // null, so test it before use.
    if (!notes.trimmed().isEmpty()) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("notes_area"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMaximumHeight(160);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; background: transparent; }"
                                             "QScrollArea > QWidget > QWidget { background: transparent; }"));
        notes_label = new QLabel(notes);  // shown as written, not as Markdown or HTML
        notes_label->setTextFormat(Qt::PlainText);
        notes_label->setWordWrap(true);
        notes_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        notes_label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: rgba(255,255,255,0.03);"
                                                  " border-radius: 8px; padding: 12px;")
                                       .arg(ORVI_BODY));
        // The scroll area takes ownership of the label, which was created without a parent.
        scroll->setWidget(notes_label);
        // As high as the notes need, at most 160 px; longer notes scroll.
        const int need = notes_label->heightForWidth(480 - 28 - 28);
        // The notes are measured at 424 px, the fixed width of 480 less the two side margins of
        // 28. Text 90 px high gets a 90 px area, text 400 px high gets 160. The size hint steps in
        // when the label gives no positive height for that width.
        scroll->setFixedHeight(qMin(160, need > 0 ? need : notes_label->sizeHint().height()));
        col->addWidget(scroll);
    }

    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setFixedHeight(8);
    progress->setTextVisible(false);
    progress->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,0.06); border-radius: 4px;"
                                           " border: none; font-size: 0px; }"
                                           "QProgressBar::chunk { background: %1; border-radius: 4px; }")
                                .arg(ORVI_BLUE));
    progress->hide();
    col->addWidget(progress);

    status_label = new QLabel(this);
    status_label->setTextFormat(Qt::PlainText);  // carries failure texts and paths
    status_label->setWordWrap(true);
    set_status(QString(), false);
    status_label->hide();
    col->addWidget(status_label);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    later_btn = new QPushButton(QStringLiteral("Später"), this);
    later_btn->setCursor(Qt::PointingHandCursor);
    // The border is white at alpha 0.12 over the dialog's background, given opaque:
    // a translucent border darkens the corners where Qt's edge strokes overlap.
    later_btn->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 13px; font-weight: 600; padding: 8px 22px; border-radius: 8px;"
        " border: 1.5px solid #363b43; background: #1a2029; color: %1; outline: none; }"
        "QPushButton:hover { background: rgba(255,255,255,0.04); }"
        "QPushButton:disabled { color: rgba(216,221,227,0.35); }")
                                 .arg(ORVI_BODY));
    install_btn = new QPushButton(QStringLiteral("Jetzt aktualisieren"), this);
    install_btn->setCursor(Qt::PointingHandCursor);
    // As the default button it also reacts to Enter.
    install_btn->setDefault(true);
    install_btn->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 13px; font-weight: 700; padding: 8px 22px; border-radius: 8px; border: none;"
        " background: %1; color: white; }"
        "QPushButton:hover { background: %2; }"
        "QPushButton:disabled { background: rgba(59,133,245,0.35); color: rgba(255,255,255,0.55); }")
                                   .arg(ORVI_BLUE, ORVI_CYAN));
    buttons->addWidget(later_btn);
    buttons->addWidget(install_btn);
    col->addLayout(buttons);

    connect(later_btn, &QPushButton::clicked, this, &UpdateDialog::reject);
    connect(install_btn, &QPushButton::clicked, this, &UpdateDialog::_start_download);
}

// Covers a dialog destroyed without reject; after reject the thread pointer is null and nothing
// happens. This runs before QWidget deletes the children, so the progress bar still exists when it
// is disconnected.
UpdateDialog::~UpdateDialog() { cancel_download(); }

// Text and colour change together, so the error colour of one state does not carry over to the
// next.
void UpdateDialog::set_status(const QString& text, bool error) {
    status_label->setText(text);
    status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(error ? ERROR : ORVI_MUTED));
}

void UpdateDialog::_start_download() {
    // A second start during a download would overwrite _dl_thread and lose hold of the running
    // thread.
    if (_cancelled || _downloading) return;
    _downloading = true;
    // With both buttons disabled, Escape and the window's close control still reach reject and
    // cancel the download.
    later_btn->setEnabled(false);
    install_btn->setEnabled(false);
    progress->show();
    status_label->show();
    // Must follow both show calls, since the layout leaves hidden widgets out of its size.
    adjustSize();  // grow downwards instead of squeezing the notes
    set_status(QStringLiteral("Lade Update herunter..."), false);
    // Has to happen before _dl_thread is overwritten, because cancel_download knows only the
    // thread stored there.
    retire_thread(_dl_thread);  // an earlier, failed attempt
    // The thread gets no parent: a child would be deleted with the dialog, and destroying a
    // QThread that still runs aborts the program.
    auto* t = new UpdateDownloadThread(QString::fromStdString(update_info.download_url),
                                       QString::fromStdString(update_info.digest));
    _dl_thread = t;
    // The signals are connected before start so that none is missed. Progress goes straight to the
    // bar, past the dialog, which is why cancel_download disconnects the two receivers separately.
    connect(t, &UpdateDownloadThread::progress, progress, &QProgressBar::setValue);
    connect(t, &UpdateDownloadThread::done, this, &UpdateDialog::_on_download_done);
    connect(t, &UpdateDownloadThread::failed, this, &UpdateDialog::_on_download_failed);
    connect(t, &UpdateDownloadThread::not_verified, this, &UpdateDialog::_on_not_verified);
    t->start();
}

void UpdateDialog::_on_download_done(const QString& path) {
    if (_cancelled) return;
    // From here on closing the dialog no longer counts as cancelling, because reject tests this
    // flag.
    _downloading = false;
    set_status(QStringLiteral("Installiere Update..."), false);
    QCoreApplication::processEvents();  // paint the text before the installation blocks
    const bool ok = install ? install(path) : install_update(path.toStdString());
    if (ok) {
        set_status(QStringLiteral("Update installiert — App startet neu..."), false);
        auto quit = quit_application ? quit_application : [] { QCoreApplication::quit(); };
        // The delay keeps the success text on screen for a second. The timer holds its own copy of
        // quit and has the application object as context, so it fires even if the dialog is gone
        // by then.
        QTimer::singleShot(1000, QCoreApplication::instance(), quit);
        return;
    }
    set_status(QStringLiteral("Installation fehlgeschlagen. Bitte manuell aktualisieren."), true);
    later_btn->setText(QStringLiteral("Schließen"));
    later_btn->setEnabled(true);
    // The install button stays disabled after a failed installation, so closing is what remains.
    install_btn->setEnabled(false);
    // On Linux a recognised package gets a more precise text and a command; in other cases the
    // general failure text above stays.
    if (current_os() == LINUX_PLATFORM_KEY && is_orvi_package(path.toStdString())) show_manual_install(path);
}

// Replaces the general failure text with the package's path and adds a line holding the command to
// copy. Each call would add another line.
void UpdateDialog::show_manual_install(const QString& path) {
    // Without pkexec nothing was tried: the package is fine and waits for the one command.
    if (find_pkexec().empty())
        set_status(QStringLiteral("Update heruntergeladen: %1\nOhne pkexec kann es hier nicht installiert werden. "
                                  "Zum Installieren im Terminal ausführen:")
                       .arg(path),
                   false);
    else
        set_status(QStringLiteral("Installation fehlgeschlagen. Das Update liegt unter %1\n"
                                  "Zum Installieren im Terminal ausführen:")
                       .arg(path),
                   true);
    manual_command = new QLineEdit(QString::fromStdString(linux_install_command(path.toStdString())), this);
    manual_command->setObjectName(QStringLiteral("manual_command"));
    manual_command->setReadOnly(true);
    manual_command->setStyleSheet(QStringLiteral(
        "QLineEdit { font-family: monospace; font-size: 12px; color: %1; background: rgba(255,255,255,0.05);"
        " border: 1px solid rgba(255,255,255,0.12); border-radius: 6px; padding: 6px 8px; }")
                                      .arg(ORVI_DARK));
    // The cast holds because the constructor installs a QVBoxLayout. The position is looked up
    // from the status label, so the command lands directly below it and above the buttons.
    auto* col = static_cast<QVBoxLayout*>(layout());
    col->insertWidget(col->indexOf(status_label) + 1, manual_command);
    // Shown explicitly so that adjustSize below already counts its height.
    manual_command->show();
    manual_command->setCursorPosition(0);  // the command from its start; the whole line is selectable
    adjustSize();
}

// A failed download may be repeated: both buttons come back, and the next click runs
// _start_download, which retires this attempt's thread.
void UpdateDialog::_on_download_failed(const QString& error) {
    if (_cancelled) return;
    _downloading = false;
    set_status(QStringLiteral("Download fehlgeschlagen: ") + error, true);
    install_btn->setText(QStringLiteral("Erneut versuchen"));
    install_btn->setEnabled(true);
    later_btn->setEnabled(true);
}

void UpdateDialog::_on_not_verified(const QString& error) {
    if (_cancelled) return;
    _downloading = false;
    // Nothing was kept and nothing is installed; trying again gives the same answer.
    progress->hide();
    set_status(error, true);
    later_btn->setText(QStringLiteral("Schließen"));
    later_btn->setEnabled(true);
    // Unlike after _on_download_failed, no second attempt is offered.
    install_btn->setEnabled(false);
}

void UpdateDialog::cancel_download() {
    UpdateDownloadThread* t = _dl_thread;
    if (!t) return;
    // Cleared first, so a later call, such as the destructor's after reject, finds nothing to do.
    _dl_thread = nullptr;
    // No result of this download may arrive any more: nothing gets installed.
    disconnect(t, nullptr, this, nullptr);
    disconnect(t, nullptr, progress, nullptr);
    // Comes after the disconnects, so that whatever the thread emits while stopping reaches
    // neither the dialog nor the bar.
    t->cancel();
    retire_thread(t);
}

void UpdateDialog::reject() {
    // Must precede cancel_download: Qt still delivers a call that was queued before the
    // disconnect, and the handlers drop it by testing _cancelled. Closing before a download
    // starts, or after one has failed, leaves the flag false.
    if (_downloading) _cancelled = true;
    cancel_download();
    QDialog::reject();
}
