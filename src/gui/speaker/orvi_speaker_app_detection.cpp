// Starting and stopping detection, frames, the current speaker, the frame rate and
// "✕ Clear".
#include "backend/bubble_client.h"
#include "face/face_engine.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/loading_overlay.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "speaker/detection_worker.h"
#include "gui/speaker/manual_assign_dialog.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "speaker/stage_session.h"
#include "core/config.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QtConcurrent/QtConcurrentRun>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace {

QString now_text() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

QString status_style(const QString& colour) {
    return QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(colour);
}

}  // namespace

// The interval is kept between 50 and 60000 ms, so a configured 10 becomes 50. Starting and saving
// settings both read through here and so follow the same limits.
DetectionSettings OrviSpeakerApp::_detection_settings() const {
    DetectionSettings s;
    s.interval_ms = std::clamp(config_int(config, "detection_interval_ms", 800), 50, 60000);
    s.lip_detection = config_bool(config, "lip_detection", false);
    s.lip_threshold = config_double(config, "lip_threshold", 25.0);
    return s;
}

// A detection waiting to resume counts as switched on, in line with the stop button shown for it;
// a click then cancels the wait.
void OrviSpeakerApp::_toggle_detection() {
    if (detection_running() || session->resume_pending())
        _stop_detection();
    else
        _start_detection();
}

// Needs a client first, then passes the window's current configuration to the session before
// asking it to start. The rows and the log change only once the session has accepted.
void OrviSpeakerApp::_start_detection() {
    if (!_ensure_bubble()) return;
    const DetectionSettings settings = _detection_settings();
    const QString mode = _mode_label(settings.lip_detection);
    camera_view->set_detection_mode(mode);
    session->set_config(config);
    if (!session->start_detection(settings)) return;  // the session said why
    // Removes the marks of the previous run; _on_speaker sets them again as speakers are
    // recognised.
    for (auto* row : std::as_const(_speaker_rows)) row->set_detected(false);
    _log(QStringLiteral("Detection gestartet (%1, %2ms, Threshold %3)")
             .arg(mode)
             .arg(settings.interval_ms)
             .arg(config_double(config, "confidence_threshold", 0.55)),
         QStringLiteral("success"));
}

void OrviSpeakerApp::_stop_detection() {
    session->stop_detection();
    // The preview keeps running without detection, so the last boxes would otherwise stay on a
    // moving picture.
    camera_view->set_detections({});
    camera_view->set_detection_mode(_mode_label(config_bool(config, "lip_detection", false)));
    _log(QStringLiteral("Gestoppt."));
}

// Derives the controls from the session alone, so it can be called repeatedly. There are three
// cases: running, waiting to resume, and stopped; running takes precedence over waiting.
void OrviSpeakerApp::_show_detection_state() {
    const bool running = session->detection_running();
    const bool waiting = !running && session->resume_pending();
    if (running || waiting) {
        start_btn->setText(QStringLiteral("Detection stoppen"));
        start_btn->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; "
                           "padding: 10px 22px; font-size: 13px; font-weight: 700; }"
                           "QPushButton:hover { background: #FF5555; }")
                .arg(ERROR));
        // Stopping stays possible even while there is a reason that blocks starting; otherwise a
        // waiting detection could not be cancelled.
        start_btn->setEnabled(true);
        start_reason_label->hide();
        status_dot->set_status(running ? QStringLiteral("active") : QStringLiteral("offline"));
        status_label->setText(running ? QStringLiteral("Aktiv") : QStringLiteral("Wartet"));
        status_label->setStyleSheet(status_style(running ? SUCCESS : WARNING));
        clear_btn->setEnabled(true);
        assign_btn->show();
        reset_assign_btn->show();
        // Starting an active timer would restart its interval, and frequent calls here could keep
        // postponing the rate reading.
        if (!_fps_timer->isActive()) _fps_timer->start(1000);
        if (waiting) {
            start_reason_label->setText(session->start_blocked_reason());
            start_reason_label->setVisible(!start_reason_label->text().isEmpty());
        }
        return;
    }
    // An empty reason means that starting is possible; the same text decides the button's state,
    // its tooltip and the label beside it.
    const QString reason = session->start_blocked_reason();
    start_btn->setText(QStringLiteral("Detection starten"));
    start_btn->setStyleSheet(GradientButton::style_for(start_btn->variant));
    start_btn->setEnabled(reason.isEmpty());
    start_btn->setToolTip(plain_tooltip(reason));
    // Before anything was chosen or loaded the reason is plain; it is shown once a
    // stage is chosen.
    start_reason_label->setText(reason);
    start_reason_label->setVisible(!reason.isEmpty() && session->has_stage() && session->bubble());
    // Only a detection that was shown as running or waiting becomes "Gestoppt"; any other status
    // text is left as it is.
    if (status_label->text() == QStringLiteral("Aktiv") || status_label->text() == QStringLiteral("Wartet")) {
        status_dot->set_status(QStringLiteral("idle"));
        status_label->setText(QStringLiteral("Gestoppt"));
        status_label->setStyleSheet(status_style(ORVI_MUTED));
    }
    clear_btn->setEnabled(false);
    // Disabled as well as hidden, so that when the button reappears it stays inactive until
    // _on_unknown_detected reports a face.
    assign_btn->setEnabled(false);
    assign_btn->hide();
    reset_assign_btn->setEnabled(false);
    reset_assign_btn->hide();
    _fps_timer->stop();
}

void OrviSpeakerApp::_on_frame(const cv::Mat& frame) {
    // The first picture of a new preview lifts the overlay that _start_preview put up.
    if (overlay->isVisible()) _hide_loading();
    camera_view->update_frame(frame);
    ++_frame_count;
    session->push_frame(frame);
}

// Also used for manual assignments. The old row is deactivated before the new one is activated, so
// a repeated uid ends up active. The detected mark of earlier speakers stays. A uid without a row
// still becomes current and shows its name.
void OrviSpeakerApp::_on_speaker(const QString& uid, const QString& name, double confidence) {
    // Must be read before _current_uid is overwritten below; it decides between the log line for a
    // new speaker and the one for a repeat.
    const bool is_new = uid != _current_uid;
    if (!_current_uid.isEmpty()) {
        if (auto* row = _speaker_rows.value(_current_uid)) row->set_active(false);
    }
    if (auto* row = _speaker_rows.value(uid)) {
        row->set_active(true);
        row->set_detected(true);
    }
    _current_uid = uid;
    current_speaker_label->setText(name);
    const QString pct = percent_text(confidence);
    conf_label->setText(QStringLiteral("Confidence: %1").arg(pct));
    if (is_new)
        _log(QStringLiteral("[%1] Speaker erkannt: %2 (%3)").arg(now_text(), name, pct), QStringLiteral("success"));
    else
        _log(QStringLiteral("[%1] %2 (%3)").arg(now_text(), name, pct), QStringLiteral("success"));
}

void OrviSpeakerApp::_update_fps() {
    const double now = _now_s();
    // Divides by the measured time, not the timer's nominal second: 30 frames in 1.2 s give 25 FPS
    // even if the tick is late. The lower bound prevents a division by zero when two readings
    // coincide.
    const double rate = _frame_count / std::max(now - _last_fps, 0.001);
    fps_label->setText(QStringLiteral("%1 FPS").arg(std::lround(rate)));
    _frame_count = 0;
    _last_fps = now;
}

void OrviSpeakerApp::_clear_speaker() {
    const auto client = session->bubble();
    const QString stage = session->stage().stage_id;
    // One request at a time: further clicks are ignored until the answer is in.
    if (!client || stage.isEmpty() || _clear_pending) return;
    _clear_pending = true;
    // Remembered at the click, so that the answer can be recognised as outdated after a stage
    // change.
    const quint64 epoch = _stage_epoch;
    // The watcher goes with the window: a window closed meanwhile hears nothing.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, client, epoch] {
        watcher->deleteLater();
        // Released before the check for an outdated answer; the early return would otherwise leave
        // clearing blocked.
        _clear_pending = false;
        // The answer concerns the stage and client of the click only.
        if (_stage_epoch != epoch || session->bubble() != client) return;
        _on_speaker_cleared(watcher->result());
    });
    // The task holds its own copies of the client pointer and the stage id, so it touches neither
    // window nor session, and the client outlives a key change made meanwhile. The watcher is
    // connected before it gets the future, so a quick answer is not missed.
    watcher->setFuture(QtConcurrent::run([client, stage] { return client->clear_active_speaker(stage.toStdString()); }));
}

// The display and the engine's current speaker are cleared even if the backend refused; the result
// only decides what is logged.
void OrviSpeakerApp::_on_speaker_cleared(bool cleared) {
    if (auto engine = session->engine()) engine->clear_current_speaker();
    if (!_current_uid.isEmpty()) {
        if (auto* row = _speaker_rows.value(_current_uid)) row->set_active(false);
    }
    _current_uid.clear();
    current_speaker_label->setText(QStringLiteral("—"));
    conf_label->setText(QString());
    if (cleared)
        _log(QStringLiteral("Speaker gelöscht."));
    else
        _log(QStringLiteral("Speaker konnte im Backend nicht gelöscht werden."), QStringLiteral("error"));
}

void OrviSpeakerApp::_on_unknown_detected(int count) { assign_btn->setEnabled(count > 0); }

// The dialog runs its own event loop, so the programme or the engine can change while it is open.
// Both are noted beforehand and compared before a choice counts.
void OrviSpeakerApp::_open_manual_assign(const ClickedFace& face) {
    if (speakers.empty()) {
        _log(QStringLiteral("Keine Speaker geladen."), QStringLiteral("warning"));
        return;
    }
    QString uid, name;
    // The programme whose speakers the dialog shows: an assignment made after it
    // changed would bind a speaker of the previous programme.
    const QString program_id = session->current_program_id();
    // Holding the engine keeps it alive during the dialog, so a newly loaded one cannot appear at
    // the same address and pass for it.
    const std::shared_ptr<FaceEngine> engine = session->engine();
    {
        // The block destroys the dialog before its choice is applied; only the uid and name are
        // carried out.
        ManualAssignDialog dlg(speakers, session->detection_worker(), face, this);
        // An empty text means nothing has changed. The programme is compared first, so its message
        // wins when both differ.
        dlg.changed_reason = [this, program_id, engine]() -> QString {
            if (session->current_program_id() != program_id)
                return QStringLiteral("Programm hat gewechselt — Zuordnung verworfen. Bitte neu zuordnen.");
            if (session->engine() != engine)
                return QStringLiteral("Speaker wurden neu geladen — Zuordnung verworfen. Bitte neu zuordnen.");
            return {};
        };
        const int result = dlg.exec();
        // Looked at before the dialog's result, so that a discarded assignment is explained in the
        // log and not treated as a plain cancel.
        if (!dlg.discarded_because.isEmpty()) {
            _log(dlg.discarded_because, QStringLiteral("warning"));
            return;
        }
        if (result != QDialog::Accepted || dlg.assigned_uid.isEmpty()) return;
        uid = dlg.assigned_uid;
        name = dlg.assigned_name;
    }
    camera_view->override_face_name(name, face.uid);
    // The engine learns of the choice only while a detection worker exists; the picture and the
    // speaker display are updated either way.
    if (session->detection_worker() && engine) engine->confirm_update(uid.toStdString());
    // A choice by hand is shown with full confidence, 1.0, and takes the same path as a recognised
    // speaker.
    _on_speaker(uid, name, 1.0);
    reset_assign_btn->setEnabled(true);
    _log(QStringLiteral("Manuell zugewiesen: %1 (Session only)").arg(name), QStringLiteral("success"));
}

// The button is disabled and the reset logged even without a worker or engine. The speaker shown
// as current is not changed.
void OrviSpeakerApp::_reset_assignments() {
    if (session->detection_worker()) {
        if (auto engine = session->engine()) engine->reset_session_overrides();
    }
    reset_assign_btn->setEnabled(false);
    _log(QStringLiteral("Manuelle Zuordnungen zurückgesetzt."));
}
