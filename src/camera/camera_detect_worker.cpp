#include "camera/camera_detect_worker.h"

#include "camera/frame.h"

CameraDetectWorker::CameraDetectWorker(int _max_index, std::optional<QList<StreamSource>> streams, QObject* parent)
    : QThread(parent), max_index(_max_index), _streams(std::move(streams)) {
    register_camera_meta_types();
}

void CameraDetectWorker::run() {
    const QList<StreamSource> streams = _streams ? *_streams : stream_sources_from_saved_config();
    detect_cameras_streamed(
        max_index, [this](const CameraDevice& d) { emit camera_found(d); }, [this] { emit cameras_done(); }, streams,
        _probe);
}
