#pragma once
// Reads frames from one source on its own thread and hands each out as a copy.
#include "camera/camera_manager.h"
#include "camera/frame.h"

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

    // Replaces open_camera (tests: captures that fail or stall).
    using Opener = std::function<Capture(const CameraDevice&)>;
    void set_opener(Opener opener) { opener_ = std::move(opener); }

signals:
    void frame_ready(const cv::Mat& frame);
    void log_msg(const QString& message, const QString& level);

protected:
    void run() override;

private:
    std::atomic<bool> _r{false};
    Opener opener_;
};
