// Start-up (key, then event and stage), the event and settings dialogs, shut-down.
#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "camera/camera_manager.h"
#include "core/config.h"
#include "core/print.h"
#include "core/version.h"
#include "camera/camera_preview_worker.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/status_dot.h"
#include "speaker/detection_worker.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "speaker/program_poller.h"
#include "gui/speaker/settings_dialog.h"
#include "speaker/stage_session.h"
#include "gui/speaker/speaker_dialogs.h"
#include "updater/update_scheduler.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSysInfo>

void OrviSpeakerApp::_startup_flow() {
    _log(QStringLiteral("App v%1 — %2 %3 (%4)")
             .arg(app_version_text(), OS, QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture()));
    if (!MODULES_OK) {
        _log(QStringLiteral("Import-Fehler: %1").arg(IMPORT_ERROR), QStringLiteral("error"));
        return;
    }
    bool has_key = false;
    try {
        has_key = token_exists();
        _log(QStringLiteral("Key-Check: %1").arg(token_status()),
             has_key ? QStringLiteral("success") : QStringLiteral("warning"));
    } catch (const std::exception& e) {
        has_key = false;
        _log(QStringLiteral("Key-Check fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())), QStringLiteral("error"));
    }
    if (has_key) {
        _show_event_dialog();
        return;
    }
    const auto client = run_account_key_dialog(this, config_string(config, "proxy_url"));
    if (!client || !*client) {
        _log(QStringLiteral("Account-Key-Einrichtung abgebrochen."), QStringLiteral("warning"));
        return;
    }
    session->set_client(*client);
    bubble_dot->set_status(QStringLiteral("active"));
    _log(QStringLiteral("Account-Key akzeptiert — Verbindung hergestellt."), QStringLiteral("success"));
    _open_event_dialog();
}

void OrviSpeakerApp::_show_event_dialog() {
    QTimer::singleShot(100, this, [this] { _open_event_dialog(); });
}

void OrviSpeakerApp::_open_event_dialog() {
    if (!session->bubble()) _ensure_bubble();  // without a client the dialog offers no events
    const auto choice = run_event_dialog(this, session->bubble());
    if (choice) {
        config["event_id"] = choice->event_id.toStdString();
        config["event_name"] = choice->event_name.toStdString();
        config["stage_id"] = choice->stage_id.toStdString();
        config["stage_name"] = choice->stage_name.toStdString();
        try {
            // Only the choice: what other windows saved meanwhile stays.
            save_config_keys(config, {"event_id", "event_name", "stage_id", "stage_name"});
        } catch (const std::exception& e) {
            _log(QStringLiteral("Konfiguration nicht gespeichert: %1").arg(QString::fromUtf8(e.what())),
                 QStringLiteral("error"));
        }
        bubble_dot->set_status(QStringLiteral("active"));
        _log(QStringLiteral("Event: %1").arg(choice->event_name), QStringLiteral("success"));
        _log(QStringLiteral("Bühne: %1").arg(choice->stage_name), QStringLiteral("success"));
        if (!_ensure_bubble()) {
            session->keep_stage({choice->event_id, choice->event_name, choice->stage_id, choice->stage_name});
            return;
        }
        // Stops what works for the previous stage, then loads this one's programme.
        session->set_config(config);
        session->choose_stage({choice->event_id, choice->event_name, choice->stage_id, choice->stage_name});
        return;
    }
    if (!config_string(config, "stage_id").isEmpty()) {
        const QString name = config_string(config, "event_name");
        session->keep_stage({config_string(config, "event_id"), name, config_string(config, "stage_id"),
                             config_string(config, "stage_name")});
        bubble_dot->set_status(QStringLiteral("active"));
        _log(QStringLiteral("Event beibehalten: %1").arg(name.isEmpty() ? QStringLiteral("—") : name));
    }
}

void OrviSpeakerApp::_open_settings() {
    SettingsDialog dlg(config, this);
    connect(&dlg, &SettingsDialog::saved, this, [this](const ordered_json& saved) { _on_settings_saved(saved); });
    dlg.exec();
}

void OrviSpeakerApp::_on_key_changed(std::shared_ptr<BubbleClient> client) {
    // The session rebuilds whatever still holds the old client.
    session->set_client(std::move(client));
    bubble_dot->set_status(QStringLiteral("active"));
    _log(QStringLiteral("Account-Key geändert — Verbindung hergestellt."), QStringLiteral("success"));
}

void OrviSpeakerApp::_on_settings_saved(const ordered_json& saved) {
    config = saved;
    session->set_config(config);
    _log(QStringLiteral("Einstellungen gespeichert."), QStringLiteral("success"));
    // The session's settings: the running worker now, every later start and
    // resume (after a stage or key change) too.
    const DetectionSettings settings = _detection_settings();
    session->set_detection_settings(settings);
    camera_view->set_detection_mode(_mode_label(settings.lip_detection));
}

void OrviSpeakerApp::closeEvent(QCloseEvent* e) {
    _log(QStringLiteral("App wird beendet..."));
    if (_update_scheduler) _update_scheduler->stop();
    // In this order, each with its own bounded wait; a thread that is still running
    // afterwards ends on its own and its object is kept until then (destructor).
    if (preview_worker && preview_worker->isRunning()) preview_worker->stop();
    session->shut_down();  // detection, then the poller
    e->accept();
}
