#pragma once
// Finding, naming, classifying and opening video sources: capture devices by
// index under the platform's native back end, plus network and file streams
// listed in the configuration ("camera_streams"), opened through FFmpeg.
#include "core/json_io.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// "Darwin", "Windows" or "Linux"; fixed when the program was built.
extern const QString OS;

// Requested width × height per resolution name.
struct Resolution {
    int width;
    int height;
};
const QMap<QString, Resolution>& RESOLUTIONS();
// The resolutions that are probed and offered, in probe order.
const QStringList& PROBED_RESOLUTIONS();
// Camera type key -> display label ("usb" -> "USB Camera", "stream" -> "Netzwerk-Stream").
const QMap<QString, QString>& TYPE_LABELS();

// One discovered source.
struct CameraDevice {
    int index = 0;                     // capture index; streams get negative indices
    QString name;
    QString camera_type;               // mac_builtin, windows_builtin, linux_builtin, usb, capture_card, stream
    QStringList available_resolutions; // non-empty subset of 480p, 720p, 1080p in that order
    QString selected_resolution = "720p";
    QString url;                       // streams only: URL or file path (never printed)

    bool is_stream() const { return !url.isEmpty(); }
    // "[{index}] {name} ({camera_type}) — {selected_resolution}"
    QString to_string() const;
};
Q_DECLARE_METATYPE(CameraDevice)

// A network or file stream from the configuration's "camera_streams".
struct StreamSource {
    QString name;
    QString url;
};
// The entries of config["camera_streams"] (a list of {"name", "url"}); entries
// without a URL are left out with a printed line. A missing key gives none.
QList<StreamSource> stream_sources_from_config(const ordered_json& config);
// The same list read from the saved configuration; none when it cannot be read.
QList<StreamSource> stream_sources_from_saved_config();

// --- platform device names ---------------------------------------------------
// Index -> device name as the platform reports it (may be empty). Never fails.
QMap<int, QString> get_platform_camera_names();
// Parsers of the captured tool output (plain functions, usable on every system).
QMap<int, QString> parse_system_profiler_names(const QString& stdout_text);
QMap<int, QString> parse_powershell_camera_names(const QString& stdout_text);
QMap<int, QString> parse_ffmpeg_dshow_names(const QString& stderr_text);
// {0: 'Name', 1: 'Other'}, the form used in the printed name line.
QString format_camera_names(const QMap<int, QString>& names);

// Type key of a source, by the rules for `os` (default: this system).
QString classify_camera(int index, const QString& name, const QString& os = OS);

// --- probing and opening -----------------------------------------------------
using Capture = std::shared_ptr<cv::VideoCapture>;

// Accepted resolution names of an open capture (request each, read back, accept
// within 100 px); ends by requesting 1280 × 720 again. None accepted: 480p, 720p.
QStringList probe_resolutions(cv::VideoCapture& cap);

// The platform back end (AVFoundation, DirectShow, V4L2) and its name.
int _cv2_backend(const QString& os = OS);
QString backend_name(int backend);

// One frame read that gives up after `timeout_s` seconds. A read that is still
// running then is abandoned; its thread releases the capture once the read
// returns, so the caller must not release a capture whose read timed out.
struct TimedRead {
    bool ok = false;
    cv::Mat frame;          // empty: no frame
    bool timed_out = false; // the read is still running on its thread
};
TimedRead _read_with_timeout(const Capture& cap, double timeout_s);

// The probe of one open capture (first frame within 5 s, size, type, resolutions).
// Prints the probe lines; releases the capture (or leaves it to a late read).
std::optional<CameraDevice> _probe_open_capture(int index, const Capture& cap, const QString& name,
                                                const QString& camera_type = {});
// Opens capture index `i` with the back end and probes it.
std::optional<CameraDevice> _probe_single_camera(int i, int backend, const QMap<int, QString>& platform_names);
// Opens a stream through FFmpeg (open time-out 5 s) and probes it as `index`.
std::optional<CameraDevice> _probe_stream_source(int index, const StreamSource& stream);

// What one probe thread is asked to look at.
struct ProbeTarget {
    int index = 0;
    QString name;      // platform name for capture indices, configured name for streams
    QString url;       // streams only
};
// A probe: a device, none, or a thrown failure. The default one opens real
// sources; tests hand in their own.
using CameraProbe = std::function<std::optional<CameraDevice>(const ProbeTarget&)>;
CameraProbe default_camera_probe(int backend);

// Probes indices 0 … max_index − 1 and every stream (indices −n … −1, in list
// order) in parallel, one thread each. Calls on_found(device) as each source
// answers (completion order) and on_done() once after every probe has ended;
// both on the calling thread, which this blocks until then.
void detect_cameras_streamed(int max_index, const std::function<void(const CameraDevice&)>& on_found,
                             const std::function<void()>& on_done, const QList<StreamSource>& streams = {},
                             CameraProbe probe = {});
// The same probing; returns every source sorted by index.
QList<CameraDevice> detect_cameras(int max_index = 4, const QList<StreamSource>& streams = {}, CameraProbe probe = {});

// A source could not be opened; the message is the German text for the log.
class CameraOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One opening attempt with one back end (streams: FFmpeg). Throws CameraOpenError.
Capture _try_open_camera(const CameraDevice& device, int backend, const QString& backend_name);
// Opens the device at its selected resolution, on Windows with the fall-back
// chain DirectShow → MSMF → Auto. Throws CameraOpenError (the last attempt's).
Capture open_camera(const CameraDevice& device);
// The fall-back chain with the attempt function given (for tests on any system).
using OpenAttempt = std::function<Capture(const CameraDevice&, int backend, const QString& backend_name)>;
Capture open_camera_with(const CameraDevice& device, const QString& os, const OpenAttempt& attempt);
