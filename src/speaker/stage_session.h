#pragma once
// The stage the Speaker Detection tool drives and everything that works for it:
// the signed-in client, the chosen event and stage, the current programme with its
// speakers, the face engine of the last successful load, the speaker loads, the
// programme poller and the detection worker.
//
// One invariant holds: every worker and every request refers to the stage chosen
// now. A change of stage, event or client first stops the poller and the detection
// worker that hold the old one (the old stage's active speaker is left as it is),
// then loads the programme again, polls the stage from the end of that load on, and
// resumes detection when it was running. Only the most recently started load is
// applied; results of older loads are dropped, and so is whatever a detection
// worker reports after a stage or client change. After a plain Stop, a switch that
// the backend accepted during the last pass is still reported (the backend shows
// it); the stopped worker's boxes and counts are not.
//
// The detection settings belong to the session: a save changes them and the
// running worker; every start and every resume uses them.
//
// QtCore only: the window shows this state and forwards the operator's actions.
#include "camera/face_box.h"
#include "camera/frame.h"
#include "core/json_io.h"
#include "speaker/speaker_types.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class BubbleClient;
class DetectionWorker;
class FaceEngine;
class ProgramPoller;
class SpeakerLoader;

// The event and stage the operator chose.
struct StageChoice {
    QString event_id;
    QString event_name;
    QString stage_id;
    QString stage_name;
};

// The detection loop's settings: the interval counts from the next start, the
// mouth-movement mode and threshold also for a running worker.
struct DetectionSettings {
    int interval_ms = 800;
    bool lip_detection = false;
    double lip_threshold = 25.0;
};

class StageSession : public QObject {
    Q_OBJECT
public:
    explicit StageSession(QObject* parent = nullptr);
    // Stops the workers (bounded waits); threads still running are retired.
    ~StageSession() override;

    // --- what is chosen ------------------------------------------------------
    std::shared_ptr<BubbleClient> bubble() const { return _bubble; }
    const StageChoice& stage() const { return _stage; }
    bool has_stage() const { return !_stage.stage_id.isEmpty(); }
    // "Event · Stage" ("—" for a missing part).
    QString header_text() const;

    // The configuration the loads (thresholds), the poller (interval) read.
    void set_config(const ordered_json& config) { _config = config; }
    const ordered_json& config() const { return _config; }

    // The signed-in client. With workers holding an older client (a key change),
    // they are stopped and rebuilt with the new one and the programme is reloaded.
    void set_client(std::shared_ptr<BubbleClient> client);
    // Records the chosen stage without loading (the kept choice at start-up).
    void keep_stage(const StageChoice& choice);
    // The operator chose an event and stage: stops what works for the old one, drops
    // its programme, loads the new stage's programme and resumes detection after it.
    void choose_stage(const StageChoice& choice);

    // --- programme -------------------------------------------------------------
    // Starts a load of the stage's current programme (the latest one wins). False
    // without client or stage.
    bool load_speakers(bool rebuild = false);
    QString current_program_id() const { return _current_program_id; }
    // The current programme's display name as its load read it; empty when unknown.
    QString current_program_name() const { return _current_program_name; }
    const SpeakerRecords& speakers() const { return _speakers; }
    // The engine of the last successful load of this stage, or none.
    std::shared_ptr<FaceEngine> engine() const { return _engine; }
    bool loading() const;

    // --- detection -------------------------------------------------------------
    // Why detection cannot start now; empty when it can.
    QString start_blocked_reason() const;
    // The settings every start and resume of detection uses. Setting them also
    // gives the running worker the mouth-movement mode and threshold.
    void set_detection_settings(const DetectionSettings& settings);
    const DetectionSettings& detection_settings() const { return _settings; }
    // Starts detection with the engine of the current programme and the session's
    // settings; false (and a log line) when blocked.
    bool start_detection();
    // The same after set_detection_settings(settings).
    bool start_detection(const DetectionSettings& settings);
    // Stops the detection worker. A switch the backend accepted in a pass that was
    // still running is reported (speaker_found); its boxes and counts are dropped.
    void stop_detection();
    bool detection_running() const;
    // Detection ran before a stage or client change and resumes after the next load.
    bool resume_pending() const { return _resume_detection; }
    // GUI thread: the newest camera frame for the detection worker.
    void push_frame(const cv::Mat& frame);

    // --- programme polling (the poller's handlers) -------------------------------
    void start_poller();
    void on_program_changed(const QString& program_id);
    void on_no_program();

    // The workers working for the stage now (none when not running).
    SpeakerLoader* loader() const { return _loader; }
    ProgramPoller* poller() const { return _poller; }
    DetectionWorker* detection_worker() const { return _worker; }

    // Stops poller and detection (closing the window).
    void shut_down();

signals:
    void log_msg(const QString& message, const QString& level);
    // Event or stage changed (the header shows header_text()).
    void stage_changed();
    // A load began: by the operator or a stage/client change (`shown`), or by a
    // programme change (not shown).
    void load_started(bool shown);
    void speakers_loaded(const SpeakerRecords& speakers, int count, const QString& program_id);
    void load_failed(const QString& message);
    // The programme of the stage was dropped (stage change): no speakers, no engine.
    void program_reset();
    // The poller saw a new programme; a load follows.
    void program_changed(const QString& program_id);
    void no_program();
    // Detection started or stopped, and whether Start is possible changed.
    void detection_state_changed();
    // Forwarded from the current detection worker only.
    void speaker_found(const QString& uid, const QString& name, double confidence);
    void detections_ready(const QList<FaceBox>& boxes);
    void unknown_detected(int count);

private:
    void _rebind(bool same_stage);
    void _start_load(bool rebuild, bool shown, bool quiet);
    void _stop_workers();
    // Stops detection and the poller (not a load in progress).
    void _stop_detection_and_poller();
    void _on_loaded(quint64 generation, const SpeakerRecords& records, int count, const QString& program_id);
    void _on_failed(quint64 generation, const QString& message);
    QString _stage_label() const;

    std::shared_ptr<BubbleClient> _bubble;
    StageChoice _stage;
    ordered_json _config = ordered_json::object();

    QString _current_program_id;
    QString _current_program_name;
    SpeakerRecords _speakers;
    std::shared_ptr<FaceEngine> _engine;

    SpeakerLoader* _loader = nullptr;
    quint64 _load_generation = 0;
    ProgramPoller* _poller = nullptr;
    DetectionWorker* _worker = nullptr;
    quint64 _worker_generation = 0;   // a worker's boxes, counts and log lines
    quint64 _binding_generation = 0;  // its switches: ends with a stage or client change
    DetectionSettings _settings;
    bool _resume_detection = false; // detection ran before a change; resume after the next load
    bool _load_quiet = false;       // the running load retries a programme whose load failed
    QString _pending_program_id;    // the programme the poller reported for the running load
    QString _failed_program_id;     // the poller's programme whose load failed last
    QString _last_failure;          // message of the last failed load (a quiet retry does not say it again)
};
