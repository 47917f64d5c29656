// Camera discovery, the camera and resolution choices, and the preview.
#include "camera/camera_permission.h"
#include "core/config.h"
#include "core/retired_threads.h"
#include "camera/camera_detect_worker.h"
#include "camera/camera_preview_worker.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/orvi_application.h"
#include "gui/speaker/orvi_speaker_app.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <algorithm>

namespace {
// Stored values are forced into 0 to 64: -3 becomes 0 and 500 becomes 64. The caller raises the
// result to at least 4, so the setting can widen a sweep but not shrink it below that.
int configured_max_index(const ordered_json& config) {
    return std::clamp(config_int(config, "camera_max_index", 4), 0, 64);
}
}  // namespace

// Starts a sweep under the loading overlay. The repeats after an empty sweep call _retry_camera
// directly, so they do not veil the window again.
void OrviSpeakerApp::_detect_cameras() {
    if (!MODULES_OK) {
        _log(QStringLiteral("Import: %1").arg(IMPORT_ERROR), QStringLiteral("error"));
        return;
    }
    _show_loading(QStringLiteral("Lade Kameraquellen"));
    _log(QStringLiteral("Suche Kameras (%1)...").arg(OS));
    _retry_camera();
}

// Begins a sweep from an empty list. The list and the first-camera flag are reset together, so the
// first device of this sweep starts a preview again.
void OrviSpeakerApp::_retry_camera() {
    if (!MODULES_OK) return;
    cameras.clear();
    _first_camera_in_sweep = true;
    // The old worker is handed over first, because the next statement overwrites the window's
    // pointer to it.
    retire_thread(_cam_detect_worker);
    _cam_detect_worker = new CameraDetectWorker(std::max(4, configured_max_index(config)),
                                                stream_sources_from_config(config));
    connect(_cam_detect_worker, &CameraDetectWorker::camera_found, this,
            [this](const CameraDevice& d) { _on_camera_found(d); });
    connect(_cam_detect_worker, &CameraDetectWorker::cameras_done, this, [this] { _on_cameras_done(); });
    _cam_detect_worker->start();
}

// Devices arrive one by one during the sweep. Each is put at the same position in the list and in
// the combo box, because the handlers below use the combo row directly as an index into cameras.
void OrviSpeakerApp::_on_camera_found(const CameraDevice& device) {
    cameras.append(device);
    // The stable sort keeps devices with equal indexes in their order of arrival, so rows already
    // shown do not swap places.
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const CameraDevice& a, const CameraDevice& b) { return a.index < b.index; });
    // Finds where the sort put the device. With indexes 0 and 2 listed and 1 arriving, pos is 1
    // and the label goes between the two.
    int pos = 0;
    while (pos < cameras.size() && !(cameras[pos].index == device.index && cameras[pos].name == device.name)) ++pos;
    const QString label = TYPE_LABELS().value(device.camera_type, device.camera_type);
    {
        // Inserting into an empty combo box makes the new item current and would signal a change
        // before the resolutions are filled in.
        const QSignalBlocker block(camera_combo);
        camera_combo->insertItem(pos, QStringLiteral("%1 — %2").arg(label, device.name));
    }
    _log(QStringLiteral("Kamera [%1]: %2 (%3) — %4")
             .arg(device.index)
             .arg(device.name, label, device.available_resolutions.join(QStringLiteral(", "))),
         QStringLiteral("success"));
    // Only the first device to arrive is previewed; later ones just join the list, so the picture
    // does not jump during a sweep. If index 2 answers before index 0, index 2 stays selected and
    // moves down one row.
    if (_first_camera_in_sweep) {
        _first_camera_in_sweep = false;
        {
            const QSignalBlocker block(res_combo);
            res_combo->clear();
            res_combo->addItems(device.available_resolutions);
            // Without a 720p entry the first resolution stays current, since filling an empty
            // combo box selects its first item.
            const int i720 = device.available_resolutions.indexOf(QStringLiteral("720p"));
            if (i720 >= 0) res_combo->setCurrentIndex(i720);
        }
        {
            const QSignalBlocker block(camera_combo);
            camera_combo->setCurrentIndex(pos);
        }
        _hide_loading();
        _start_preview(pos);
    }
}

void OrviSpeakerApp::_on_cameras_done() {
    _hide_loading();
    if (!cameras.isEmpty()) {
        _log(QStringLiteral("%1 Kamera(s) gefunden").arg(cameras.size()), QStringLiteral("success"));
        int highest = 0;
        for (const auto& c : cameras) highest = std::max(highest, c.index);
        // A highest index of 5 stores 7 as the limit for the next sweep. A highest index of 0
        // stores 2, and the minimum of 4 in _retry_camera applies instead.
        const int wanted = highest + 2;
        const auto it = config.find("camera_max_index");
        // The type is tested before the value is read, because get<int> throws on a string. An
        // unchanged limit causes no write.
        if (it == config.end() || !it->is_number_integer() || it->get<int>() != wanted) {
            config["camera_max_index"] = wanted;
            try {
                save_config_keys(config, {"camera_max_index"});
            } catch (const std::exception& e) {
                _log(QStringLiteral("Konfiguration nicht gespeichert: %1").arg(QString::fromUtf8(e.what())),
                     QStringLiteral("error"));
            }
        }
        // A sweep that found something ends the retry cycle; only an empty one reaches the timer
        // at the end.
        return;
    }
    if (OS == QLatin1String("Windows")) {
        _log(QStringLiteral("Keine Kamera gefunden — bitte Kamera-Zugriff in Windows-Einstellungen prüfen."),
             QStringLiteral("warning"));
        camera_view->show_message(
            QStringLiteral("Keine Kamera gefunden.\nWindows: Einstellungen → Datenschutz → Kamera aktivieren"));
        // The privacy page opens once per window; later sweeps only retry, without
        // taking the focus again.
        if (!_privacy_page_opened) {
            _privacy_page_opened = true;
            // A failure to open the page is dropped: the view already shows the way to the
            // setting, and the retry below must still be scheduled.
            try {
                _open_windows_camera_settings();
            } catch (...) {
            }
        }
    } else {
        _log(QStringLiteral("Warte auf Kamera-Berechtigung..."), QStringLiteral("warning"));
        camera_view->show_message(QStringLiteral("Bitte Kamera-Zugriff erlauben ↑"));
    }
    // The next sweep is scheduled only after this one has ended. With the window as context, the
    // timer does nothing once the window is gone.
    QTimer::singleShot(2000, this, [this] { _retry_camera(); });
}

// An invalid index, such as -1 for no selection, empties the resolutions and leaves a running
// preview alone.
void OrviSpeakerApp::_on_cam_changed(int index) {
    const bool valid = index >= 0 && index < cameras.size();
    {
        // Refilling the list changes its current index more than once; the signals are held back
        // so that one change of camera starts one preview.
        const QSignalBlocker block(res_combo);
        res_combo->clear();
        if (valid) {
            res_combo->addItems(cameras[index].available_resolutions);
            const int i720 = cameras[index].available_resolutions.indexOf(QStringLiteral("720p"));
            if (i720 >= 0) res_combo->setCurrentIndex(i720);
        }
    }
    if (valid) _start_preview(index);
}

// The row passed in is not needed, as _start_preview reads the resolution from the combo box
// itself.
void OrviSpeakerApp::_on_res_changed(int) {
    const int index = camera_combo->currentIndex();
    if (index >= 0 && index < cameras.size()) _start_preview(index);
}

// Replaces the current preview. The old worker is let go before the index is checked, so an
// invalid index ends the preview without starting another.
void OrviSpeakerApp::_start_preview(int index) {
    if (preview_worker) {
        // Cut off before stopping, so that late frames and log lines of the old worker are not
        // taken for the new one's. Its finished connection remains, but that handler compares
        // workers and ignores a replaced one.
        disconnect(preview_worker, &CameraPreviewWorker::frame_ready, this, nullptr);
        disconnect(preview_worker, &CameraPreviewWorker::log_msg, this, nullptr);
        if (preview_worker->isRunning()) preview_worker->stop();
        retire_thread(preview_worker);
        preview_worker = nullptr;
    }
    if (index < 0 || index >= cameras.size()) return;
    // A reference, so the resolution chosen below is remembered in the list as well as passed to
    // the worker.
    CameraDevice& device = cameras[index];
    const int r = res_combo->currentIndex();
    if (r >= 0 && r < device.available_resolutions.size()) device.selected_resolution = device.available_resolutions[r];
    // The overlay stays until _on_frame receives the first picture or the worker finishes.
    _show_loading(QStringLiteral("Lade Kameraquelle"));
    preview_worker = new CameraPreviewWorker(device);
    // Only the newest frame is taken: while this thread is busy, frames replace each
    // other in the worker's slot instead of queueing here. The connection keeps the
    // frame it took last and hands its buffer back with the next take, so the same
    // few buffers go round for as long as the frame size stays.
    connect(preview_worker, &CameraPreviewWorker::frame_ready, this, [this, w = preview_worker, f = cv::Mat()]() mutable {
        // A signal already queued for this thread can still arrive after the disconnect; the
        // comparison drops it.
        if (w != preview_worker) return;
        if (w->take_frame(f) && !f.empty()) _on_frame(f);
    });
    connect(preview_worker, &CameraPreviewWorker::log_msg, this,
            [this](const QString& m, const QString& l) { _log(m, l); });
    // A source that never delivers a frame must not leave the window veiled.
    connect(preview_worker, &QThread::finished, this, [this, w = preview_worker] {
        if (w == preview_worker) _hide_loading();
    });
    preview_worker->start();
}
