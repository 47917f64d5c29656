#pragma once
// The detection loop: every `interval` the newest camera frame is scaled by 0.5,
// its faces found, described and matched against the programme's face engine; the
// boxes go to the camera view, unidentified descriptors are kept for manual
// assignment, and a single recognised (and, in mouth-movement mode, speaking) face
// becomes the stage's active speaker under the engine's switching rule. The
// backend call runs on this thread; speaker_found follows only when the proxy
// accepted the switch.
#include "camera/face_box.h"
#include "camera/frame.h"
#include "face/face_types.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

class BubbleClient;
class FaceEngine;

// The fixed divisor of the detection loop's confidence scale.
inline constexpr double CONFIDENCE_DIVISOR = 0.6;
// Frames are scaled by this factor before faces are searched.
inline constexpr double PASS_SCALE = 0.5;
// The loop wakes up this often to see whether a pass is due.
inline constexpr int TICK_MS = 16;

// Confidence of a match at distance d: max(0, 1 − d / 0.6).
double pass_confidence(double distance);
// "87%" for 0.873: a whole percentage with the sign.
QString percent_text(double confidence);

class DetectionWorker : public QThread {
    Q_OBJECT
public:
    DetectionWorker(std::shared_ptr<BubbleClient> bubble, const QString& stage_id, int interval_ms = 800,
                    bool lip_detection = false, double lip_threshold = 25.0);

    const std::shared_ptr<BubbleClient> bubble;
    const QString stage_id;
    const double interval;  // seconds between the starts of two passes

    // GUI thread: the newest frame is copied into the slot, over the one there
    // (frames are never queued; the caller keeps its frame).
    void push_frame(const cv::Mat& frame);
    // GUI thread: a copy of the unidentified descriptors of the latest pass.
    std::vector<FaceDescriptor> get_unknown_faces() const;
    // Clears the run flag, then waits up to 3000 ms for the thread. A stop before
    // the start is kept: the thread then ends at once. A pass still running makes
    // no backend call after this.
    void stop();
    bool stopping() const { return !_r; }

    // The programme's engine; replaced after each speaker load, taken once per pass.
    void set_engine(std::shared_ptr<FaceEngine> engine);
    std::shared_ptr<FaceEngine> engine() const;

    // Mouth-movement settings, read at every pass.
    void set_lip_detection(bool on) { _lip_detection = on; }
    bool lip_detection() const { return _lip_detection; }
    void set_lip_threshold(double value) { _lip_threshold = value; }
    double lip_threshold() const { return _lip_threshold; }

    int speaking_streak() const { return _speaking_streak; }
    int passes() const { return _passes; }

    // One pass over a frame with one engine (the loop's body; public for tests).
    void _run_pass(const cv::Mat& frame, const std::shared_ptr<FaceEngine>& engine);

signals:
    void speaker_found(const QString& uid, const QString& name, double confidence);
    void detections_ready(const QList<FaceBox>& boxes);
    void unknown_detected(int count);
    void log_msg(const QString& message, const QString& level);
    // After every pass, also one that failed (tests and measurements wait for it).
    void pass_done(int pass_number);

protected:
    void run() override;

private:
    bool _mouth_moves(const cv::Mat& frame, const FaceBox& face) const;
    void _switch(const FaceBox& best, double confidence, FaceEngine& engine);

    std::atomic<bool> _r{true};  // set before the thread starts
    std::atomic<bool> _lip_detection{false};
    std::atomic<double> _lip_threshold{25.0};

    // The slot and the pass's frame swap buffers when a pass takes a new frame, so
    // both keep their allocations while the frame size stays.
    mutable QMutex _lock;
    cv::Mat _frame;        // guarded by _lock
    bool _fresh = false;   // guarded by _lock: _frame came after the last pass took one
    cv::Mat _pass_frame;   // worker thread only: the newest frame a pass took
    mutable QMutex _unknown_lock;
    std::vector<FaceDescriptor> _unknown_encodings;
    mutable QMutex _engine_lock;
    std::shared_ptr<FaceEngine> _engine;

    cv::Mat _prev_det_frame;  // worker thread only
    std::atomic<int> _speaking_streak{0};
    std::atomic<int> _passes{0};
    QString _last_failure;    // worker thread only: the previous pass's failure text
};
