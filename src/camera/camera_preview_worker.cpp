#include "camera/camera_preview_worker.h"

#include <chrono>
#include <thread>

namespace {

constexpr int LOOP_SLEEP_MS = 33;
constexpr int FAILURES_PER_REPORT = 30;

// A local video file (no "scheme://"): played in a loop, like a camera that
// never runs out of pictures.
bool is_local_file(const CameraDevice& cam) { return cam.is_stream() && !cam.url.contains("://"); }

// True when `m` is empty or its buffer has no other holder, so writing into it
// cannot reach a frame someone else is reading. The acquire load pairs with the
// release of the last other holder.
bool sole_holder(const cv::Mat& m) {
    if (m.empty()) return true;
    return m.u != nullptr && __atomic_load_n(&m.u->refcount, __ATOMIC_ACQUIRE) == 1;
}

// A network stream whose connection ended stays at its end in FFmpeg: after a
// failed read it is reconnected, at most once every 2 s.
constexpr auto RECONNECT_EVERY = std::chrono::seconds(2);

}  // namespace

CameraPreviewWorker::CameraPreviewWorker(const CameraDevice& _cam, QObject* parent) : QThread(parent), cam(_cam) {
    register_camera_meta_types();
}

void CameraPreviewWorker::stop() {
    _r = false;
    wait(5000);
}

cv::Mat CameraPreviewWorker::take_frame() {
    cv::Mat out;
    take_frame(out);
    return out;
}

bool CameraPreviewWorker::take_frame(cv::Mat& frame) {
    QMutexLocker lock(&_slot_lock);
    _announced = false;
    if (!_fresh) return false;
    std::swap(frame, _slot);
    _fresh = false;
    return true;
}

void CameraPreviewWorker::run() {
    emit log_msg(QString("Öffne Kamera: %1 [%2] @ %3").arg(cam.name).arg(cam.index).arg(cam.selected_resolution),
                 "info");
    Capture cap;
    try {
        cap = _opener ? _opener(cam) : open_camera(cam);
    } catch (const std::exception& e) {
        emit log_msg(QString("Kamera-Fehler: %1").arg(QString::fromUtf8(e.what())), "error");
        return;
    }
    emit log_msg(QString("Kamera aktiv: %1 — %2x%3")
                     .arg(cam.name)
                     .arg(int(cap->get(cv::CAP_PROP_FRAME_WIDTH)))
                     .arg(int(cap->get(cv::CAP_PROP_FRAME_HEIGHT))),
                 "success");

    const bool looping_file = is_local_file(cam);
    const bool network_stream = cam.is_stream() && !looping_file;
    auto last_reconnect = std::chrono::steady_clock::now();
    // Streams deliver at their own pace: the pause counts from the start of the
    // read, so a stream of 25–30 frames per second is consumed as fast as it
    // comes and never falls behind. Capture devices keep one buffered frame and
    // pause the full 33 ms after each read.
    const bool paced_by_source = cam.is_stream();
    int failures = 0;
    cv::Mat frame;  // the capture's buffer, overwritten by the next read
    cv::Mat spare;  // this thread's copy of the newest frame, before it goes into the slot
    while (_r) {
        const auto started = std::chrono::steady_clock::now();
        bool ok = cap->read(frame);
        if (!ok && looping_file && _r) {
            cap->set(cv::CAP_PROP_POS_FRAMES, 0);
            ok = cap->read(frame);
        }
        if (!ok && network_stream && _r && std::chrono::steady_clock::now() - last_reconnect >= RECONNECT_EVERY) {
            last_reconnect = std::chrono::steady_clock::now();
            try {
                Capture fresh = _opener ? _opener(cam) : open_camera(cam);
                cap->release();
                cap = fresh;
            } catch (const std::exception&) {
                // Still gone; the failure count goes on and the next attempt follows.
            }
        }
        if (!_r) break;
        if (ok && !frame.empty()) {
            // The receiver's previous frame comes back through the slot; when the
            // receiver still shares it, it keeps it and the copy goes into a new buffer.
            if (!sole_holder(spare)) spare.release();
            frame.copyTo(spare);
            {
                QMutexLocker lock(&_slot_lock);
                std::swap(_slot, spare);
                _fresh = true;
            }
            if (!_announced.exchange(true)) emit frame_ready();
            if (failures > 0)
                emit log_msg(QString("Kamerabild wiederhergestellt nach %1 fehlgeschlagenen Frames").arg(failures),
                             "warning");
            failures = 0;
        } else {
            ++failures;
            if (failures == 1)
                emit log_msg(QString("Kein Bild von %1 — warte auf Signal...").arg(cam.name), "warning");
            if (failures == FAILURES_PER_REPORT) {
                emit log_msg(QString("Kamera %1 liefert kein Bild (%2 Frames fehlgeschlagen). Bitte Verbindung prüfen.")
                                 .arg(cam.name)
                                 .arg(failures),
                             "error");
                failures = 0;
            }
        }
        auto pause = std::chrono::milliseconds(LOOP_SLEEP_MS);
        if (paced_by_source) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            pause = std::max(std::chrono::milliseconds(0), pause - spent);
        }
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    cap->release();
    emit log_msg(QString("Kamera %1 geschlossen").arg(cam.name), "info");
}
