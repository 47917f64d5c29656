#pragma once
// What the Speaker Detection window's tests and benchmarks reach inside the window:
// the widgets they click and read, its stage session and the state it shows, and
// the handlers they call directly (a frame, a detected speaker, a log line, a load,
// a start of detection) where the test or the benchmark stands in for the camera,
// the detection worker or a timer.
#include "gui/speaker/orvi_speaker_app.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class OrviSpeakerAppTestAccess {
public:
    // --- state ---
    static StageSession* session(const OrviSpeakerApp& w) { return w.session; }
    // The working copy of config.json (a benchmark changes the stage in it as the
    // event dialog does).
    static ordered_json& config(OrviSpeakerApp& w) { return w.config; }
    // The cameras found, sorted by index (a test may stand in for the sweep).
    static QList<CameraDevice>& cameras(OrviSpeakerApp& w) { return w.cameras; }
    static const SpeakerRecords& speakers(const OrviSpeakerApp& w) { return w.speakers; }
    static CameraPreviewWorker* preview_worker(const OrviSpeakerApp& w) { return w.preview_worker; }
    static const QMap<QString, SpeakerAvatarRow*>& speaker_rows(const OrviSpeakerApp& w) { return w._speaker_rows; }
    static const QStringList& log_lines(const OrviSpeakerApp& w) { return w._log_lines; }
    static int frame_count(const OrviSpeakerApp& w) { return w._frame_count; }

    // --- widgets ---
    static QLabel* header_event(const OrviSpeakerApp& w) { return w.header_event; }
    static QComboBox* camera_combo(const OrviSpeakerApp& w) { return w.camera_combo; }
    static StatusDot* bubble_dot(const OrviSpeakerApp& w) { return w.bubble_dot; }
    static GradientButton* gear_btn(const OrviSpeakerApp& w) { return w.gear_btn; }
    static GradientButton* event_btn(const OrviSpeakerApp& w) { return w.event_btn; }
    static QLabel* program_label(const OrviSpeakerApp& w) { return w.program_label; }
    static QLabel* speaker_count_label(const OrviSpeakerApp& w) { return w.speaker_count_label; }
    static QVBoxLayout* speaker_list_layout(const OrviSpeakerApp& w) { return w.speaker_list_layout; }
    static QLabel* speakers_status(const OrviSpeakerApp& w) { return w.speakers_status; }
    static GradientButton* load_btn(const OrviSpeakerApp& w) { return w.load_btn; }
    static CameraView* camera_view(const OrviSpeakerApp& w) { return w.camera_view; }
    static QLabel* current_speaker_label(const OrviSpeakerApp& w) { return w.current_speaker_label; }
    static QLabel* conf_label(const OrviSpeakerApp& w) { return w.conf_label; }
    static QLabel* status_label(const OrviSpeakerApp& w) { return w.status_label; }
    static QLabel* fps_label(const OrviSpeakerApp& w) { return w.fps_label; }
    static QLabel* start_reason_label(const OrviSpeakerApp& w) { return w.start_reason_label; }
    static GradientButton* start_btn(const OrviSpeakerApp& w) { return w.start_btn; }
    static GradientButton* clear_btn(const OrviSpeakerApp& w) { return w.clear_btn; }
    static GradientButton* assign_btn(const OrviSpeakerApp& w) { return w.assign_btn; }
    static GradientButton* reset_assign_btn(const OrviSpeakerApp& w) { return w.reset_assign_btn; }
    static CollapsibleLog* log_widget(const OrviSpeakerApp& w) { return w.log_widget; }

    // --- handlers called directly ---
    static void log(OrviSpeakerApp& w, const QString& message, const QString& level = QStringLiteral("info")) {
        w._log(message, level);
    }
    static void on_cameras_done(OrviSpeakerApp& w) { w._on_cameras_done(); }
    static bool ensure_bubble(OrviSpeakerApp& w) { return w._ensure_bubble(); }
    static void load_speakers(OrviSpeakerApp& w, bool rebuild = false) { w._load_speakers(rebuild); }
    static void start_detection(OrviSpeakerApp& w) { w._start_detection(); }
    static void stop_detection(OrviSpeakerApp& w) { w._stop_detection(); }
    static void on_frame(OrviSpeakerApp& w, const cv::Mat& frame) { w._on_frame(frame); }
    static void on_speaker(OrviSpeakerApp& w, const QString& uid, const QString& name, double confidence) {
        w._on_speaker(uid, name, confidence);
    }
    static void clear_speaker(OrviSpeakerApp& w) { w._clear_speaker(); }
    static void open_manual_assign(OrviSpeakerApp& w, const ClickedFace& face = {}) { w._open_manual_assign(face); }
};
