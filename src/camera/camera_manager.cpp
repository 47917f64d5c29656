// Probing, streamed discovery and opening of video sources.
#include "camera/camera_manager.h"

#include "camera/face_box.h"
#include "camera/frame.h"
#include "core/config.h"
#include "core/print.h"

#include <QList>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

const QMap<QString, Resolution>& RESOLUTIONS() {
    static const QMap<QString, Resolution> r = {{"360p", {640, 360}},
                                                {"480p", {854, 480}},
                                                {"720p", {1280, 720}},
                                                {"1080p", {1920, 1080}},
                                                {"4K", {3840, 2160}}};
    return r;
}

const QStringList& PROBED_RESOLUTIONS() {
    static const QStringList r = {"480p", "720p", "1080p"};
    return r;
}

const QMap<QString, QString>& TYPE_LABELS() {
    static const QMap<QString, QString> labels = {{"mac_builtin", "Mac Built-in"},
                                                  {"windows_builtin", "Windows Built-in"},
                                                  {"linux_builtin", "Built-in Camera"},
                                                  {"usb", "USB Camera"},
                                                  {"capture_card", "Capture Card"},
                                                  {"stream", "Netzwerk-Stream"}};
    return labels;
}

QString CameraDevice::to_string() const {
    return QString("[%1] %2 (%3) — %4").arg(index).arg(name, camera_type, selected_resolution);
}

void register_camera_meta_types() {
    qRegisterMetaType<cv::Mat>();
    qRegisterMetaType<CameraDevice>();
    qRegisterMetaType<FaceBox>();
    qRegisterMetaType<QList<FaceBox>>();
    qRegisterMetaType<ClickedFace>();
}

// --- stream sources from the configuration -------------------------------------

QList<StreamSource> stream_sources_from_config(const ordered_json& config) {
    QList<StreamSource> out;
    if (!config.is_object() || !config.contains("camera_streams")) return out;
    const auto& list = config["camera_streams"];
    if (!list.is_array()) {
        print_line(QString("  camera_streams ignored: not a list"));
        return out;
    }
    int n = 0;
    for (const auto& entry : list) {
        ++n;
        const QString url = entry.is_object() ? to_q(json_str(entry, "url")).trimmed() : QString();
        if (url.isEmpty()) {
            print_line(QString("  camera_streams entry %1 ignored: no url").arg(n));
            continue;
        }
        QString name = to_q(json_str(entry, "name")).trimmed();
        if (name.isEmpty()) name = QString("Stream %1").arg(n);
        out.append({name, url});
    }
    return out;
}

QList<StreamSource> stream_sources_from_saved_config() {
    try {
        return stream_sources_from_config(load_config());
    } catch (const std::exception& e) {
        print_line(QString("  camera_streams not read: %1").arg(e.what()));
        return {};
    }
}

// --- probing -------------------------------------------------------------------

int _cv2_backend(const QString& os) {
    if (os == "Darwin") return cv::CAP_AVFOUNDATION;
    if (os == "Windows") return cv::CAP_DSHOW;
    return cv::CAP_V4L2;
}

QString backend_name(int backend) {
    switch (backend) {
    case cv::CAP_AVFOUNDATION: return "AVFoundation";
    case cv::CAP_DSHOW: return "DirectShow";
    case cv::CAP_MSMF: return "MSMF";
    case cv::CAP_V4L2: return "V4L2";
    case cv::CAP_FFMPEG: return "FFmpeg";
    case cv::CAP_ANY: return "Auto";
    default: return QString("Backend %1").arg(backend);
    }
}

QStringList probe_resolutions(cv::VideoCapture& cap) {
    QStringList accepted;
    for (const QString& name : PROBED_RESOLUTIONS()) {
        const Resolution r = RESOLUTIONS()[name];
        cap.set(cv::CAP_PROP_FRAME_WIDTH, r.width);
        cap.set(cv::CAP_PROP_FRAME_HEIGHT, r.height);
        const double w = cap.get(cv::CAP_PROP_FRAME_WIDTH);
        const double h = cap.get(cv::CAP_PROP_FRAME_HEIGHT);
        if (std::abs(w - r.width) < 100 && std::abs(h - r.height) < 100) accepted << name;
    }
    cap.set(cv::CAP_PROP_FRAME_WIDTH, 1280);
    cap.set(cv::CAP_PROP_FRAME_HEIGHT, 720);
    if (accepted.isEmpty()) accepted = {"480p", "720p"};
    return accepted;
}

TimedRead _read_with_timeout(const Capture& cap, double timeout_s) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        bool ok = false;
        cv::Mat frame;
    };
    auto st = std::make_shared<State>();
    std::thread([cap, st] {
        cv::Mat frame;
        bool ok = false;
        try {
            ok = cap->read(frame);
        } catch (const std::exception&) {
            ok = false;
        }
        bool abandoned;
        {
            std::lock_guard lock(st->m);
            st->ok = ok;
            st->frame = frame;
            st->done = true;
            abandoned = st->abandoned;
        }
        st->cv.notify_all();
        // Nobody waits any more: this thread is the last user of the capture.
        if (abandoned) cap->release();
    }).detach();
    std::unique_lock lock(st->m);
    const auto limit = std::chrono::duration<double>(timeout_s);
    if (!st->cv.wait_for(lock, limit, [&] { return st->done; })) {
        st->abandoned = true;
        return {false, cv::Mat(), true};
    }
    return {st->ok, st->frame, false};
}

namespace {

QString frame_shape(const cv::Mat& frame) {
    return QString("(%1, %2, %3)").arg(frame.rows).arg(frame.cols).arg(frame.channels());
}

QString py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

std::optional<CameraDevice> _probe_open_capture(int index, const Capture& cap, const QString& name,
                                                const QString& camera_type) {
    const TimedRead r = _read_with_timeout(cap, 5.0);
    if (!r.ok || r.frame.empty()) {
        print_line(QString("  [%1] Opened but read() failed (ret=%2, frame=%3)")
                       .arg(index)
                       .arg(py_bool(r.ok), r.frame.empty() ? QString("None") : frame_shape(r.frame)));
        if (!r.timed_out) cap->release();
        return std::nullopt;
    }
    const int width = int(cap->get(cv::CAP_PROP_FRAME_WIDTH));
    const int height = int(cap->get(cv::CAP_PROP_FRAME_HEIGHT));
    const double fps = cap->get(cv::CAP_PROP_FPS);
    CameraDevice dev;
    dev.index = index;
    dev.name = name;
    dev.camera_type = camera_type.isEmpty() ? classify_camera(index, name) : camera_type;
    dev.available_resolutions = probe_resolutions(*cap);
    dev.selected_resolution =
        dev.available_resolutions.contains("720p") ? QString("720p") : dev.available_resolutions.last();
    print_line(QString("  [%1] OK: %2 (%3) — %4x%5 @ %6fps — resolutions: %7")
                   .arg(index)
                   .arg(name, dev.camera_type)
                   .arg(width)
                   .arg(height)
                   .arg(std::lround(std::isfinite(fps) ? fps : 0.0))
                   .arg(dev.available_resolutions.join(", ")));
    cap->release();
    return dev;
}

std::optional<CameraDevice> _probe_single_camera(int i, int backend, const QMap<int, QString>& platform_names) {
    print_line(QString("  [%1] Probing with %2...").arg(i).arg(backend_name(backend)));
    auto cap = std::make_shared<cv::VideoCapture>();
    cap->open(i, backend);
    if (!cap->isOpened()) {
        print_line(QString("  [%1] Could not open — skipping").arg(i));
        cap->release();
        return std::nullopt;
    }
    const QString name = platform_names.value(i, QString("Camera %1").arg(i));
    return _probe_open_capture(i, cap, name);
}

namespace {

// Streams are opened with bounded waits, so a host that never answers cannot
// hold a probe or the preview for FFmpeg's default 30 s.
Capture open_stream_capture(const QString& url) {
    auto cap = std::make_shared<cv::VideoCapture>();
    cap->open(url.toStdString(), cv::CAP_FFMPEG,
              {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, 5000, cv::CAP_PROP_READ_TIMEOUT_MSEC, 5000});
    return cap;
}

}  // namespace

std::optional<CameraDevice> _probe_stream_source(int index, const StreamSource& stream) {
    // The URL is never printed: it may carry credentials (rtsp://user:pass@host).
    print_line(QString("  [%1] Probing %2 with FFmpeg...").arg(index).arg(stream.name));
    Capture cap = open_stream_capture(stream.url);
    if (!cap->isOpened()) {
        print_line(QString("  [%1] Could not open — skipping").arg(index));
        cap->release();
        return std::nullopt;
    }
    auto dev = _probe_open_capture(index, cap, stream.name, "stream");
    if (dev) dev->url = stream.url;
    return dev;
}

CameraProbe default_camera_probe(int backend) {
    return [backend](const ProbeTarget& t) -> std::optional<CameraDevice> {
        if (!t.url.isEmpty()) return _probe_stream_source(t.index, {t.name, t.url});
        QMap<int, QString> names;
        if (!t.name.isEmpty()) names.insert(t.index, t.name);
        return _probe_single_camera(t.index, backend, names);
    };
}

namespace {

struct ProbeOutcome {
    int index = 0;
    std::optional<CameraDevice> device;
    std::optional<QString> error;
};

// Runs one thread per target; hands each outcome to `take` on the calling
// thread as soon as it is there, in completion order.
void run_probes(const QList<ProbeTarget>& targets, const CameraProbe& probe,
                const std::function<void(const ProbeOutcome&)>& take) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<ProbeOutcome> ready;
    std::vector<std::thread> threads;
    threads.reserve(targets.size());
    for (const ProbeTarget& t : targets) {
        threads.emplace_back([&, t] {
            ProbeOutcome o;
            o.index = t.index;
            try {
                o.device = probe(t);
            } catch (const std::exception& e) {
                o.error = QString::fromUtf8(e.what());
            } catch (...) {
                o.error = QString("unknown error");
            }
            {
                std::lock_guard lock(m);
                ready.push_back(std::move(o));
            }
            cv.notify_one();
        });
    }
    for (qsizetype taken = 0; taken < targets.size(); ++taken) {
        ProbeOutcome o;
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !ready.empty(); });
            o = std::move(ready.front());
            ready.pop_front();
        }
        take(o);
    }
    for (auto& th : threads) th.join();
}

QList<ProbeTarget> probe_targets(int max_index, const QList<StreamSource>& streams,
                                 const QMap<int, QString>& names) {
    QList<ProbeTarget> targets;
    for (int i = 0; i < max_index; ++i) targets.append({i, names.value(i), {}});
    const int n = int(streams.size());
    for (int k = 0; k < n; ++k) targets.append({k - n, streams[k].name, streams[k].url});
    return targets;
}

}  // namespace

void detect_cameras_streamed(int max_index, const std::function<void(const CameraDevice&)>& on_found,
                             const std::function<void()>& on_done, const QList<StreamSource>& streams,
                             CameraProbe probe) {
    print_line(QString());
    print_line(QString("  Searching for cameras (%1)...").arg(OS));
    print_line(QString());
    const QMap<int, QString> names = get_platform_camera_names();
    if (!probe) probe = default_camera_probe(_cv2_backend());
    run_probes(probe_targets(max_index, streams, names), probe, [&](const ProbeOutcome& o) {
        if (o.error) {
            print_line(QString("  Camera error: %1").arg(*o.error));
        } else if (o.device) {
            print_line("  Found: " + o.device->to_string());
            if (on_found) on_found(*o.device);
        }
    });
    if (on_done) on_done();
}

QList<CameraDevice> detect_cameras(int max_index, const QList<StreamSource>& streams, CameraProbe probe) {
    print_line(QString());
    print_line(QString("  Searching for cameras (%1)...").arg(OS));
    print_line(QString());
    const QMap<int, QString> names = get_platform_camera_names();
    if (!probe) probe = default_camera_probe(_cv2_backend());
    QList<CameraDevice> found;
    run_probes(probe_targets(max_index, streams, names), probe, [&](const ProbeOutcome& o) {
        if (o.error) print_line(QString("  Camera %1 error: %2").arg(o.index).arg(*o.error));
        else if (o.device) found.append(*o.device);
    });
    std::sort(found.begin(), found.end(), [](const CameraDevice& a, const CameraDevice& b) { return a.index < b.index; });
    for (const CameraDevice& d : found) print_line("  Found: " + d.to_string());
    return found;
}

// --- opening -------------------------------------------------------------------

Capture _try_open_camera(const CameraDevice& device, int backend, const QString& backend_name) {
    print_line(QString("  Opening camera [%1] %2 via %3 at %4...")
                   .arg(device.index)
                   .arg(device.name, backend_name, device.selected_resolution));
    Capture cap;
    if (device.is_stream()) {
        cap = open_stream_capture(device.url);
    } else {
        cap = std::make_shared<cv::VideoCapture>();
        cap->open(device.index, backend);
    }
    if (!cap->isOpened())
        throw CameraOpenError(QString("Kamera konnte nicht geöffnet werden (Backend: %1)").arg(backend_name).toStdString());
    const Resolution want = RESOLUTIONS().value(device.selected_resolution, Resolution{1280, 720});
    cap->set(cv::CAP_PROP_FRAME_WIDTH, want.width);
    cap->set(cv::CAP_PROP_FRAME_HEIGHT, want.height);
    cap->set(cv::CAP_PROP_FPS, 30);
    cap->set(cv::CAP_PROP_BUFFERSIZE, 1);
    const int width = int(cap->get(cv::CAP_PROP_FRAME_WIDTH));
    const int height = int(cap->get(cv::CAP_PROP_FRAME_HEIGHT));
    const double fps = cap->get(cv::CAP_PROP_FPS);
    print_line(QString("  Camera opened: %1x%2 @ %3fps (requested %4x%5)")
                   .arg(width)
                   .arg(height)
                   .arg(fps)
                   .arg(want.width)
                   .arg(want.height));
    const TimedRead r = _read_with_timeout(cap, 5.0);
    if (!r.ok || r.frame.empty()) {
        if (!r.timed_out) cap->release();
        throw CameraOpenError(QString("Kamera geöffnet aber kein Bild empfangen (Backend: %1, ret=%2)")
                                  .arg(backend_name, py_bool(r.ok))
                                  .toStdString());
    }
    print_line("  First frame OK: " + frame_shape(r.frame));
    return cap;
}

Capture open_camera_with(const CameraDevice& device, const QString& os, const OpenAttempt& attempt) {
    if (device.is_stream()) return attempt(device, cv::CAP_FFMPEG, "FFmpeg");
    const int backend = _cv2_backend(os);
    if (os != "Windows") return attempt(device, backend, backend_name(backend));
    try {
        return attempt(device, backend, backend_name(backend));
    } catch (const std::exception& e) {
        print_line(QString("  DirectShow failed: %1 — trying MSMF fallback...").arg(QString::fromUtf8(e.what())));
    }
    try {
        return attempt(device, cv::CAP_MSMF, "MSMF");
    } catch (const std::exception& e) {
        print_line(QString("  MSMF also failed: %1 — trying auto backend...").arg(QString::fromUtf8(e.what())));
    }
    return attempt(device, cv::CAP_ANY, "Auto");
}

Capture open_camera(const CameraDevice& device) { return open_camera_with(device, OS, _try_open_camera); }
