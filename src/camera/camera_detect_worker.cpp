#include "camera/camera_detect_worker.h"

#include "camera/frame.h"

CameraDetectWorker::CameraDetectWorker(int max_index_, std::optional<QList<StreamSource>> streams, QObject* parent)
    : QThread(parent), max_index(max_index_), streams_(std::move(streams)) {
    register_camera_meta_types();
}

void CameraDetectWorker::run() {
    const QList<StreamSource> streams = streams_ ? *streams_ : stream_sources_from_saved_config();
    detect_cameras_streamed(
        max_index, [this](const CameraDevice& d) { emit camera_found(d); }, [this] { emit cameras_done(); }, streams,
        probe_);
}
