#pragma once
// The Speaker Detection tool window: the live camera picture with face boxes, the
// speakers of the programme running on the chosen stage, the current speaker, the
// detection status and a log. The stage and everything working for it (client,
// programme, engine, loads, poller, detection worker) belong to its StageSession;
// the window shows that state and forwards the operator's actions. It owns the
// camera workers and its timers, and stops the workers in order when it closes.
//
// The code is split by concern: construction, log and overlay (orvi_speaker_app.cpp),
// start-up, dialogs and shut-down (_flow), camera choice (_camera), speaker loading
// and programme polling (_speakers), detection and switching (_detection).
#include "camera/camera_manager.h"
#include "camera/face_box.h"
#include "camera/frame.h"
#include "core/json_io.h"
#include "gui/shell/frameless_window.h"
#include "speaker/speaker_types.h"
#include "speaker/stage_session.h"
#include "updater/update_check.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

class BubbleClient;
class CameraDetectWorker;
class CameraPreviewWorker;
class CameraView;
class CollapsibleLog;
class GradientButton;
class LoadingOverlay;
class QComboBox;
class QLabel;
class QVBoxLayout;
class RoundedGradientBackground;
class SpeakerAvatarRow;
class StageSession;
class StatusDot;
class UpdateBanner;
class UpdateScheduler;

class OrviSpeakerApp : public FramelessWindow {
    Q_OBJECT
public:
    explicit OrviSpeakerApp(QWidget* parent = nullptr);
    ~OrviSpeakerApp() override;

    // Whether the session's detection loop runs (orvi_speaker_app.cpp).
    bool detection_running() const;

    // --- for the settings dialog (orvi_speaker_app_flow.cpp) -------------------
    // The settings dialog's event change ("Wechseln"): the event dialog; a choice is
    // saved and applied.
    void _open_event_dialog();
    // The settings dialog's key change: the new signed-in client replaces `bubble`.
    void _on_key_changed(std::shared_ptr<BubbleClient> client);

private:
    // Tests and benchmarks reach widgets, state and handlers through this class.
    friend class OrviSpeakerAppTestAccess;

    // --- state ---------------------------------------------------------------
    ordered_json config;                    // the window's working copy of config.json
    QList<CameraDevice> cameras;            // sorted by index, as in camera_combo
    // The chosen stage, its client, programme, engine and workers.
    StageSession* session = nullptr;
    CameraPreviewWorker* preview_worker = nullptr;
    CameraDetectWorker* _cam_detect_worker = nullptr;
    QStringList _log_lines;                 // the last rich-text log lines (at most 8)
    int _frame_count = 0;
    double _last_fps = 0.0;                 // seconds (monotonic) of the last rate reading
    QMap<QString, SpeakerAvatarRow*> _speaker_rows;
    QString _current_uid;                   // empty: none
    SpeakerRecords speakers;

    // --- widgets -------------------------------------------------------------
    RoundedGradientBackground* root_bg = nullptr;
    QWidget* header = nullptr;
    QLabel* header_event = nullptr;
    QComboBox* camera_combo = nullptr;
    QComboBox* res_combo = nullptr;
    StatusDot* bubble_dot = nullptr;
    GradientButton* gear_btn = nullptr;
    GradientButton* event_btn = nullptr;
    UpdateBanner* update_banner = nullptr;  // the update notice under the header
    QLabel* program_label = nullptr;
    QLabel* speaker_count_label = nullptr;
    QWidget* speaker_list_widget = nullptr;
    QVBoxLayout* speaker_list_layout = nullptr;
    QLabel* speakers_status = nullptr;
    GradientButton* load_btn = nullptr;
    CameraView* camera_view = nullptr;
    QLabel* current_speaker_label = nullptr;
    QLabel* conf_label = nullptr;
    StatusDot* status_dot = nullptr;
    QLabel* status_label = nullptr;
    QLabel* fps_label = nullptr;
    QLabel* start_reason_label = nullptr;  // why "Detection starten" is disabled
    GradientButton* start_btn = nullptr;
    GradientButton* clear_btn = nullptr;
    GradientButton* assign_btn = nullptr;
    GradientButton* reset_assign_btn = nullptr;
    CollapsibleLog* log_widget = nullptr;
    LoadingOverlay* overlay = nullptr;
    QTimer* _fps_timer = nullptr;
    UpdateScheduler* _update_scheduler = nullptr;  // clean-up, first check after 3 s, hourly checks
    std::optional<UpdateInfo> _pending_update;

    // --- log and overlay (orvi_speaker_app.cpp) --------------------------------
    void _log(const QString& message, const QString& level = QStringLiteral("info"));
    void _show_loading(const QString& message = QStringLiteral("Please wait"));
    void _hide_loading();

    // --- start-up, dialogs, shut-down (orvi_speaker_app_flow.cpp) --------------
    void _startup_flow();
    void _show_event_dialog();
    void _open_settings();
    // What the window does with a saved settings record (the settings dialog's `saved`).
    void _on_settings_saved(const ordered_json& saved);

    // --- camera choice and preview (orvi_speaker_app_camera.cpp) ---------------
    void _detect_cameras();
    void _on_camera_found(const CameraDevice& device);
    void _on_cameras_done();
    void _retry_camera();
    void _on_cam_changed(int index);
    void _on_res_changed(int index);
    void _start_preview(int index);

    // --- speakers and programme (orvi_speaker_app_speakers.cpp) ----------------
    bool _ensure_bubble();
    void _load_speakers(bool rebuild = false);
    void _on_speakers_loaded(const SpeakerRecords& speakers, int count, const QString& program_id);
    void _on_load_started(bool shown);
    void _on_program_reset();
    void _on_speakers_error(const QString& message);
    void _on_program_changed(const QString& program_id);
    void _on_no_program();

    // --- detection (orvi_speaker_app_detection.cpp) ----------------------------
    void _toggle_detection();
    void _start_detection();
    void _stop_detection();
    void _on_frame(const cv::Mat& frame);
    void _on_speaker(const QString& uid, const QString& name, double confidence);
    void _update_fps();
    // "✕ Clear": the DELETE runs off the GUI thread; its answer clears the display
    // unless the window chose another stage or client meanwhile.
    void _clear_speaker();
    void _on_speaker_cleared(bool cleared);
    // Unidentified faces of the latest pass: "⊕ Zuordnen" is enabled exactly while there are any.
    void _on_unknown_detected(int count);
    // Runs the assignment dialog for a clicked face (or, with a default value, for
    // the unidentified faces of the latest pass) and shows the chosen speaker as
    // current; nothing is sent to the backend.
    void _open_manual_assign(const ClickedFace& face = {});
    // Drops every manual correction of the current engine.
    void _reset_assignments();
    // Shows the session's detection state: the Start/Stop button, the status card,
    // and why Start is disabled when it is.
    void _show_detection_state();
    // What the detection loop reads at its start, from the configuration.
    DetectionSettings _detection_settings() const;

    // --- updates -----------------------------------------------------------------
    void _check_for_updates();
    void _on_update_available(const UpdateInfo& info);
    void _show_update_dialog();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void _build_header(QVBoxLayout* root_layout);
    void _build_body(QVBoxLayout* root_layout);
    QWidget* _build_left_panel();
    QWidget* _build_centre_column();
    // "Event · Stage" from the session.
    void _set_event_header();
    QString _mode_label(bool lip) const;
    static double _now_s();

    bool _clear_pending = false;  // a "✕ Clear" is waiting for the proxy
    quint64 _stage_epoch = 0;     // counts the session's stage changes
    bool _first_camera_in_sweep = true;
    bool _privacy_page_opened = false;  // Windows without camera: the settings page was shown
};
