// Data Sync window: start-up (folder, event, sign-in), the sync worker's life, and
// its signals turned into the footer's status, counts, progress and speed and the
// cards' progress and failures.
#include "gui/datasync/sync_app.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/config.h"
#include "core/i18n.h"
#include "core/json_number.h"
#include "core/print.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_dialogs.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "sync/format_size.h"
#include "sync/sync_client.h"
#include "sync/sync_worker.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QShowEvent>
#include <QTime>

#include <algorithm>

namespace {

// A message box owned by the window; it may go away with the window while it is open.
void message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    // The QPointer turns null if the parent destroys the box during exec, so the delete below acts
    // either on a live box or on null, which is harmless.
    QPointer<QMessageBox> box = show_plain(new QMessageBox(icon, title, text, QMessageBox::Ok, parent));
    box->setObjectName("syncMessageBox");
    box->exec();
    delete box.data();
}


}  // namespace

void SyncApp::showEvent(QShowEvent* e) {
    FramelessWindow::showEvent(e);
    // Only the first show starts the window: restoring a minimised window neither
    // asks again nor restarts the worker.
    if (_auto_start_on_show && !_auto_start_scheduled) {
        // Set before the timer fires, so a second show within the 500 ms cannot queue another
        // start. The timer has this window as its context and does nothing if the window is gone
        // by then.
        _auto_start_scheduled = true;
        QTimer::singleShot(500, this, &SyncApp::_auto_start);
    }
}

// The worker is stopped before the base class handles the close, so no worker signal reaches a
// window that is going away. The final accept overrides whatever the base class decided about the
// event.
void SyncApp::closeEvent(QCloseEvent* e) {
    _stop_worker();
    FramelessWindow::closeEvent(e);
    e->accept();
}

// --- start-up ------------------------------------------------------------------

void SyncApp::_auto_start() {
    // The dialogs below run their own event loop, in which this window can be destroyed. Each exec
    // is therefore followed by a check of self before any member is touched; the dialogs are
    // children of the window and go with it, so the early returns delete nothing.
    QPointer<SyncApp> self(this);
    _set_loading_status(QStringLiteral("Verbindung wird hergestellt..."),
                        QStringLiteral("Account-Schlüssel wird geprüft..."));
    if (!SYNC_OK) {
        _set_loading_status(QStringLiteral("Sync-Modul nicht verfügbar"), QStringLiteral("Bitte überprüfe die Installation"));
        return;
    }

    // Asked only when no folder is stored. Cancelling does not end the start-up: the later steps
    // run, and _start_sync returns quietly while the folder is empty.
    if (config_string(_config, "sync_folder").isEmpty()) {
        auto* dialog = new SyncFolderSetupDialog(this);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (!self) return;
        // The choice is copied out first because the dialog is deleted on the next line.
        const QString folder = dialog->selected_folder;
        delete dialog;
        if (accepted && !folder.isEmpty()) {
            // The record from before the edit is kept because save_config_changes takes both
            // states. If saving fails, the new folder still holds in _config for as long as this
            // window lives.
            const ordered_json before = _config;
            _config["sync_folder"] = folder.toStdString();
            // An isolated window keeps its choices to itself.
            if (!_isolated) {
                try {
                    save_config_changes(before, _config);
                } catch (const std::exception& e) {
                    print_line(QStringLiteral("  Konfiguration konnte nicht gespeichert werden: %1").arg(QString::fromUtf8(e.what())));
                }
            }
        }
    }

    // False means either that no event was chosen or that the window vanished during a dialog, so
    // self is checked before close is called.
    if (_isolated && !_pick_isolated_event()) {
        if (self) close();
        return;
    }
    if (!self) return;
    if (config_string(_config, "event_id").isEmpty()) _open_settings();
    if (!self) return;

    // Files already in the folder are loaded before the worker starts, so the gallery need not
    // wait for the server's list.
    _show_local_files_immediately();
    // Settings saved just now have started the worker already.
    if (!(_sync.running() || _sync.waiting())) _start_sync();
}

// Gets an event for an isolated window and writes it into this window's _config, without saving
// it. Returns true only with a non-empty event id that no other window holds; without an account
// key, on a client error, on cancel or when the window is gone it returns false, and _auto_start
// gives up.
bool SyncApp::_pick_isolated_event() {
    QPointer<SyncApp> self(this);
    if (!token_exists()) {
        message_box(this, QMessageBox::Warning, QStringLiteral("Kein Account-Key"),
                    QStringLiteral("Es ist noch kein Account-Key eingerichtet.\n\n"
                                   "Bitte richte den Account-Key zuerst im Hauptfenster von orvi Tools ein."));
        return false;
    }
    std::shared_ptr<BubbleClient> client;
    try {
        client = std::make_shared<BubbleClient>(json_str(_config, "proxy_url"), get_token());
    } catch (const std::exception& e) {
        if (self)
            message_box(this, QMessageBox::Critical, QStringLiteral("Fehler"),
                        QStringLiteral("Bubble-Client konnte nicht initialisiert werden:\n%1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    // One client serves all rounds, while each round makes a new dialog. Only an event that is
    // already taken leads to another round; every other outcome returns.
    for (;;) {
        if (!self) return false;
        auto* dialog = new EventSelectionDialog(client, this);
        dialog->setWindowTitle(QStringLiteral("orvi · Event für zweite Instanz wählen"));
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (!self) return false;
        // All four values are read before the dialog is deleted, and _config is written only after
        // the checks below, so a refused choice leaves the record untouched.
        const QString id = dialog->selected_event_id;
        const QString name = dialog->selected_event_name;
        const QString stage_id = dialog->selected_stage_id;
        const QString stage_name = dialog->selected_stage_name;
        delete dialog;
        if (!accepted || id.isEmpty()) return false;
        if (_excluded_event_ids.contains(id)) {
            message_box(this, QMessageBox::Warning, QStringLiteral("Event bereits aktiv"),
                        QStringLiteral("'%1' läuft bereits in einem anderen Fenster.\n\n"
                                       "Bitte wähle ein anderes Event, um doppelte Synchronisierung zu vermeiden.")
                            .arg(name));
            continue;
        }
        _config["event_id"] = id.toStdString();
        _config["event_name"] = name.toStdString();
        _config["stage_id"] = stage_id.toStdString();
        _config["stage_name"] = stage_name.toStdString();
        _event_label->setText(name.isEmpty() ? QStringLiteral("—") : name);
        return true;
    }
}

// Runs the settings dialog and, if it saved, takes over its record and restarts the sync. It can
// return with the window destroyed, so a caller must check for that before going on.
void SyncApp::_open_settings() {
    QPointer<SyncApp> self(this);
    auto* dialog = new SyncSettingsDialog(_config, this);
    bool saved = false;
    // The dialog's saved signal decides, not the result of exec. The lambda refers to a local
    // variable, so the dialog must not outlive this function: both branches below delete it, and
    // otherwise it has gone with the window.
    connect(dialog, &SyncSettingsDialog::saved, this, [&saved] { saved = true; });
    dialog->exec();
    if (!self) return;
    if (!saved) {
        delete dialog;
        return;  // cancelled: the window's record stays as it was
    }
    _config = dialog->config;  // what was saved
    delete dialog;
    const QString name = config_string(_config, "event_name");
    _event_label->setText(name.isEmpty() ? QStringLiteral("—") : name);
    // _start_sync stops a running worker first, so a changed event or folder takes effect at once.
    _start_sync();
}

// --- sync engine -----------------------------------------------------------------

void SyncApp::_ensure_signed_in() {
    // An existing sign-in is kept across restarts of the worker. A failure here is only printed;
    // the caller learns of it when _sync.start returns false.
    if (_sync.backend() || !token_exists()) return;
    try {
        _sync.sign_in(json_str(_config, "proxy_url"), get_token());
    } catch (const std::exception& e) {
        print_line(QStringLiteral("  Sync: Anmeldung fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())));
    }
}

void SyncApp::_start_sync() {
    if (!SYNC_OK) return;
    const QString event_id = config_string(_config, "event_id");
    const QString folder = config_string(_config, "sync_folder");
    if (event_id.isEmpty() || folder.isEmpty()) return;
    // The old worker is stopped only after the event and folder are known to be set; with either
    // one empty, this method returns above and leaves a running worker alone.
    _stop_worker();

    _ensure_signed_in();
    // 0 (on demand only) up to a week; anything else counts as absent.
    const int interval = int(json_whole_member(_config, "sync_interval_seconds", 0, 7 * 24 * 3600).value_or(60));
    if (!_sync.start({json_str(_config, "proxy_url"), event_id, folder, interval})) {
        _append_log(QStringLiteral("Anmeldung fehlgeschlagen — keine Sync-Verbindung. Bitte prüfe den Account-Key."),
                    QStringLiteral("error"));
        _overall_label->setText(QStringLiteral("Nicht angemeldet — Sync übersprungen"));
        // No list is on its way: the loading panel (when still shown) says why.
        if (!_has_current_cards())
            _set_loading_status(QStringLiteral("Anmeldung fehlgeschlagen"),
                                QStringLiteral("Bitte prüfe den Account-Key und versuche es mit ↻ Sync erneut."));
        return;
    }
    _append_log(QStringLiteral("Event: %1, Ordner: %2").arg(event_id, folder), QStringLiteral("info"));
    _append_log(QStringLiteral("Modus: LIVE (S3), JWT: ✓"), QStringLiteral("info"));
}

void SyncApp::_stop_worker() {
    // Whatever the stopped worker still does reports nothing to this window.
    _sync.stop();
}

// A running worker is told to sync now and keeps its settings. A waiting session is left as it is,
// and only when neither holds is a full start made, which also gives a failed sign-in another try.
void SyncApp::_trigger_sync() {
    if (_sync.running()) _sync.trigger_now();
    else if (!_sync.waiting()) _start_sync();
}

// --- worker signals ----------------------------------------------------------------

void SyncApp::_on_status(const QString& status) {
    // The defaults cover a status not listed below: its raw text appears in the muted colour with
    // the idle dot. "inactive" changes only the text and keeps the other two defaults.
    QString text = status, colour = ORVI_MUTED, dot = QStringLiteral("idle");
    if (status == "syncing") text = t("status_syncing"), dot = "active";
    else if (status == "current") text = t("status_current"), dot = "active";
    else if (status == "inactive") text = t("status_inactive");
    else if (status == "error") text = t("status_error"), colour = ERROR, dot = "error";
    else if (status == "offline") text = t("status_offline"), colour = WARNING, dot = "offline";
    _status_label->setText(text);
    _status_label->setStyleSheet(
        QStringLiteral("font-size: 11px; font-weight: 500; color: %1; background: transparent;").arg(colour));
    _status_dot->set_status(dot);
    // Only "syncing" locks the button, so after "error" or "offline" the user can ask for a new
    // sync at once.
    _sync_btn->setEnabled(status != "syncing");
    if (status == "offline") _overall_label->setText(t("no_connection_retry"));
}

void SyncApp::_on_file_started(int idx, int total, const QString& filename, const QString& relative_path) {
    _overall_progress->show();
    // The product is formed in 64 bits so that it cannot overflow, and a total of 0 divides by 1.
    // File 3 of 12 gives 300 / 12 = 25 percent.
    _overall_progress->setValue(static_cast<int>(qint64(idx) * 100 / std::max(total, 1)));
    // The file name goes in last, so a percent sign with a digit in it is not taken for a
    // placeholder.
    _overall_label->setText(QStringLiteral("Datei %1/%2: %3").arg(idx).arg(total).arg(filename));
    // A new attempt at a failed file: the session counts it as pending again.
    if (_sync.files().download().retries_failed) _show_file_count();
    // One remembered percentage serves all cards, because files are reported one at a time. It
    // must be reset with each file, or a new card starting at the percentage where the last one
    // ended would miss that update.
    _last_card_pct = 0;
    if (GalleryCard* card = card_for(relative_path)) card->set_progress(0);
    // The speed measurement starts afresh too; old byte counts would give a wrong, even negative,
    // first speed for the new file.
    _speed_last_time = _clock();
    _speed_last_bytes = 0;
    _speed_ema = 0.0;
}

void SyncApp::_on_file_progress(qint64 downloaded, qint64 total, const QString& relative_path) {
    // Integer division rounds down, so 199 of 200 bytes is 99 and the ring is not full before the
    // last byte.
    const int pct = static_cast<int>(downloaded * 100 / std::max<qint64>(total, 1));
    if (GalleryCard* card = card_for(relative_path)) {
        // The card is completed once the file is whole at its place (_on_file_finished);
        // the last chunk only fills the ring.
        const int shown = downloaded >= total && total > 0 ? 100 : pct;
        // Chunks come far more often than the whole percentage changes, so the card is touched
        // only when the number differs.
        if (shown != _last_card_pct) {
            _last_card_pct = shown;
            card->set_progress(shown);
        }
    }
    const double now = _clock();
    const double elapsed = now - _speed_last_time;
    // Speed is sampled at most every 0.3 seconds, which keeps the label readable. A file that
    // finishes sooner keeps the text set in _on_file_started.
    if (elapsed >= 0.3) {
        const double speed = double(downloaded - _speed_last_bytes) / elapsed;
        // An average of 0.0 means there is no sample yet, so the first speed is taken as it is.
        // Later ones are smoothed: an average of 1000 and a new speed of 2000 give 600 + 800 =
        // 1400.
        _speed_ema = _speed_ema == 0.0 ? speed : 0.6 * _speed_ema + 0.4 * speed;
        _speed_last_time = now;
        _speed_last_bytes = downloaded;
        const SyncFileStates::Download& d = _sync.files().download();
        // The name and the speed are filled in by a single call, so a "%4" inside a file name is
        // not replaced by the speed.
        _overall_label->setText(QStringLiteral("Datei %1/%2: %3 · %4/s")
                                    .arg(d.index)
                                    .arg(d.count)
                                    .arg(d.filename, format_size(static_cast<qint64>(_speed_ema))));
    }
}

// Rebuilds the label from the session's own counts instead of counting signals, so repeated calls
// cannot make it drift. With 10 files, 3 pending and 1 failed, it shows the loading text plus the
// failed part.
void SyncApp::_show_file_count() {
    const auto [total, pending, failed] = _sync.files().counts();
    QString text = pending > 0 ? t("files_loading", {{"total", total}, {"n", pending}}) : t("files_count", {{"n", total}});
    if (failed > 0) text += QStringLiteral(" · ") + t("files_failed", {{"n", failed}});
    _file_count_label->setText(text);
    // Pending wins over failed for the colour: blue while files are still to come, the error
    // colour once only failures remain.
    if (pending > 0 || failed > 0)
        _file_count_label->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 600; color: %1; background: transparent;")
                                             .arg(pending > 0 ? ORVI_BLUE : ERROR));
    else
        _file_count_label->setStyleSheet(
            QStringLiteral("font-size: 13px; font-weight: 500; color: %1; background: transparent;").arg(ORVI_MUTED));
}

void SyncApp::_on_file_finished(const QString& relative_path, const QString&) {
    // A card not made yet (the gallery is built in slices) is made finished from its
    // entry, which the session has marked.
    if (GalleryCard* card = card_for(relative_path)) card->mark_complete();
    // The count follows the arrivals, so that it never claims files are still loading
    // after they are all in (in manual mode no new list would correct it).
    _show_file_count();
}

// The reason goes to the card, while the count comes from the session, so the label is right even
// when this file has no card yet.
void SyncApp::_on_file_failed(const QString& relative_path, const QString&, const QString& reason) {
    // A card not made yet is made failed from the entry.
    if (GalleryCard* card = card_for(relative_path)) card->set_failed(reason);
    _show_file_count();
}

void SyncApp::_on_file_skipped(const QString& relative_path, const QString&) {
    if (GalleryCard* card = card_for(relative_path)) card->mark_waiting();
    _show_file_count();
}

void SyncApp::_on_finished(int synced, int skipped) {
    _overall_progress->setValue(100);
    _last_sync_label->setText(t("last_sync", {{"time", QTime::currentTime().toString("HH:mm:ss")}}));
    // The bar is hidden only when nothing was new but files exist: 0 synced and 12 skipped reads
    // as all 12 loaded. With 0 and 0, or with 3 and 9, the other text is used and the full bar
    // stays.
    if (synced == 0 && synced + skipped > 0) {
        _overall_label->setText(t("all_files_loaded", {{"n", synced + skipped}}));
        _overall_progress->hide();
    } else {
        _overall_label->setText(t("n_new_m_current", {{"n", synced}, {"m", skipped}}));
        _overall_progress->show();
    }
}

void SyncApp::_on_sync_error(const QString& msg) {
    _overall_label->setText(QStringLiteral("Fehler: %1").arg(msg));
    _append_log(msg, QStringLiteral("error"));
}
