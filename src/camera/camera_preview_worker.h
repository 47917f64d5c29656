#pragma once
// Reads frames from one source on its own thread. The newest frame waits in a slot
// that the receiver empties with take_frame(); frame_ready announces a filled slot
// once until it is taken, so a receiver that is busy for a while gets the newest
// frame afterwards and nothing piles up meanwhile.
//
// Frames keep their buffers: the thread copies each frame into a spare buffer of
// its own and swaps it into the slot; take_frame(cv::Mat&) swaps the slot with the
// receiver's previous frame, whose buffer the thread fills again later. A buffer
// is written only while its one holder is this thread: one that someone else still
// shares is let go and replaced by a new one.
#include "camera/camera_manager.h"
#include "camera/frame.h"

#include <QMutex>
#include <QThread>
#include <atomic>
#include <functional>

class CameraPreviewWorker : public QThread {
    Q_OBJECT
public:
    explicit CameraPreviewWorker(const CameraDevice& cam, QObject* parent = nullptr);

    CameraDevice cam;

    // Clears the run flag and waits up to 5000 ms for the thread. When the
    // thread is still inside a read then, it ends (and releases its capture)
    // once that read returns.
    void stop();
    bool running_flag() const { return _r.load(); }

    // The newest frame, leaving the slot empty (empty when it was taken already).
    // The next frame is announced again.
    cv::Mat take_frame();
    // The newest frame swapped into `frame`; the buffer `frame` held goes back to the
    // thread for a later frame. False, with `frame` unchanged, when no frame came since
    // the last take. The next frame is announced again.
    bool take_frame(cv::Mat& frame);

    // Replaces open_camera (tests: captures that fail or stall).
    using Opener = std::function<Capture(const CameraDevice&)>;
    void set_opener(Opener opener) { _opener = std::move(opener); }

signals:
    // A new frame is in the slot (not repeated until it is taken).
    void frame_ready();
    void log_msg(const QString& message, const QString& level);

protected:
    void run() override;

private:
    std::atomic<bool> _r{true};  // set before the thread starts: an early stop() holds
    Opener _opener;
    QMutex _slot_lock;
    cv::Mat _slot;       // guarded by _slot_lock
    bool _fresh = false; // guarded by _slot_lock: _slot holds a frame not yet taken
    std::atomic<bool> _announced{false};
};
