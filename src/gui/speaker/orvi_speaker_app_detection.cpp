// Starting and stopping detection, frames, the current speaker, the frame rate and
// "✕ Clear".
#include "backend/bubble_client.h"
#include "face/face_engine.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/loading_overlay.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "gui/speaker/detection_worker.h"
#include "gui/speaker/manual_assign_dialog.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/retired_workers.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "gui/speaker/speaker_loader.h"

#include <QLabel>
#include <QTime>

#include <cmath>

namespace {

double config_number(const ordered_json& config, const char* key, double fallback) {
    const auto it = config.find(key);
    return it != config.end() && it->is_number() ? it->get<double>() : fallback;
}

QString now_text() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

void OrviSpeakerApp::_toggle_detection() {
    if (detection_running())
        _stop_detection();
    else
        _start_detection();
}

void OrviSpeakerApp::_start_detection() {
    if (!_ensure_bubble()) return;
    const bool lip = config.value("lip_detection", false);
    const QString mode = _mode_label(lip);
    camera_view->set_detection_mode(mode);

    retire_worker(detection_worker);  // a worker whose thread ended by itself
    const int interval_ms = int(config_number(config, "detection_interval_ms", 800));
    detection_worker = new DetectionWorker(bubble, json_text(config, "stage_id"), interval_ms, lip,
                                           config_number(config, "lip_threshold", 25.0));
    if (loader) {
        if (auto engine = loader->engine()) detection_worker->set_engine(engine);
    }
    connect(detection_worker, &DetectionWorker::speaker_found, this,
            [this](const QString& uid, const QString& name, double c) { _on_speaker(uid, name, c); });
    connect(detection_worker, &DetectionWorker::detections_ready, camera_view, &CameraView::set_detections);
    // A pass of a worker that was stopped meanwhile no longer enables "⊕ Zuordnen".
    connect(detection_worker, &DetectionWorker::unknown_detected, this, [this, w = detection_worker](int n) {
        if (w == detection_worker) _on_unknown_detected(n);
    });
    connect(detection_worker, &DetectionWorker::log_msg, this,
            [this](const QString& m, const QString& l) { _log(m, l); });
    if (!_face_click_connected) {
        connect(camera_view, &CameraView::face_clicked, this, [this](const ClickedFace& f) { _open_manual_assign(f); });
        _face_click_connected = true;
    }
    for (auto* row : std::as_const(_speaker_rows)) row->set_detected(false);
    detection_worker->start();

    start_btn->setText(QStringLiteral("Detection stoppen"));
    start_btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; "
                                            "padding: 10px 22px; font-size: 13px; font-weight: 700; }"
                                            "QPushButton:hover { background: #FF5555; }")
                                 .arg(ERROR));
    status_dot->set_status(QStringLiteral("active"));
    status_label->setText(QStringLiteral("Aktiv"));
    status_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(SUCCESS));
    clear_btn->setEnabled(true);
    assign_btn->show();
    reset_assign_btn->show();
    _fps_timer->start(1000);
    _log(QStringLiteral("Detection gestartet (%1, %2ms, Threshold %3)")
             .arg(mode)
             .arg(interval_ms)
             .arg(config_number(config, "confidence_threshold", 0.55)),
         QStringLiteral("success"));
}

void OrviSpeakerApp::_stop_detection() {
    if (detection_worker) {
        detection_worker->stop();
        retire_worker(detection_worker);
        detection_worker = nullptr;
    }
    camera_view->set_detections({});
    start_btn->setText(QStringLiteral("Detection starten"));
    start_btn->setStyleSheet(GradientButton::style_for(start_btn->variant));
    status_dot->set_status(QStringLiteral("idle"));
    status_label->setText(QStringLiteral("Gestoppt"));
    status_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: 600; background: transparent;").arg(ORVI_MUTED));
    clear_btn->setEnabled(false);
    assign_btn->setEnabled(false);
    assign_btn->hide();
    reset_assign_btn->setEnabled(false);
    reset_assign_btn->hide();
    camera_view->set_detection_mode(_mode_label(config.value("lip_detection", false)));
    _fps_timer->stop();
    _log(QStringLiteral("Gestoppt."));
}

void OrviSpeakerApp::_on_frame(const cv::Mat& frame) {
    if (overlay->isVisible()) _hide_loading();
    camera_view->update_frame(frame);
    ++_frame_count;
    if (detection_running()) detection_worker->push_frame(frame);
}

void OrviSpeakerApp::_on_speaker(const QString& uid, const QString& name, double confidence) {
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
    const double rate = _frame_count / std::max(now - _last_fps, 0.001);
    fps_label->setText(QStringLiteral("%1 FPS").arg(std::lround(rate)));
    _frame_count = 0;
    _last_fps = now;
}

void OrviSpeakerApp::_clear_speaker() {
    const QString stage = json_text(config, "stage_id");
    if (!bubble || stage.isEmpty()) return;
    const bool cleared = bubble->clear_active_speaker(stage.toStdString());
    if (detection_worker) {
        if (auto engine = detection_worker->engine()) engine->clear_current_speaker();
    }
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

void OrviSpeakerApp::_open_manual_assign(const ClickedFace& face) {
    if (speakers.empty()) {
        _log(QStringLiteral("Keine Speaker geladen."), QStringLiteral("warning"));
        return;
    }
    QString uid, name;
    {
        ManualAssignDialog dlg(speakers, detection_worker, face, this);
        if (dlg.exec() != QDialog::Accepted || dlg.assigned_uid.isEmpty()) return;
        uid = dlg.assigned_uid;
        name = dlg.assigned_name;
    }
    camera_view->override_face_name(name, face.uid);
    if (detection_worker) {
        if (auto engine = detection_worker->engine()) engine->confirm_update(uid.toStdString());
    }
    _on_speaker(uid, name, 1.0);
    reset_assign_btn->setEnabled(true);
    _log(QStringLiteral("Manuell zugewiesen: %1 (Session only)").arg(name), QStringLiteral("success"));
}

void OrviSpeakerApp::_reset_assignments() {
    if (detection_worker) {
        if (auto engine = detection_worker->engine()) engine->reset_session_overrides();
    }
    reset_assign_btn->setEnabled(false);
    _log(QStringLiteral("Manuelle Zuordnungen zurückgesetzt."));
}
