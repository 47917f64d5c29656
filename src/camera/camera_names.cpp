// Device names as the platform reports them, and the classification of sources.
#include "camera/camera_manager.h"

#include "core/print.h"

#include <QProcess>

#if defined(Q_OS_MACOS)
// A const at namespace scope is private to its file by default; the extern declaration in the
// header gives this one external linkage, so the header has to stay included above it.
const QString OS = QStringLiteral("Darwin");
#elif defined(Q_OS_WIN)
const QString OS = QStringLiteral("Windows");
#else
// Any system that is neither macOS nor Windows ends up here and counts as "Linux".
const QString OS = QStringLiteral("Linux");
#endif

namespace {

// Runs a program with captured output; none when it cannot start, fails to end
// within the time-out or crashes. The child is killed on time-out.
struct ToolOutput {
    QString out;
    QString err;
};
// Starting and running each get the full time-out: with 5000 ms, a slow tool can hold the caller 5
// s to start, 5 s to run and 1 s more after the kill. The exit code is not looked at, so output
// still arrives from a tool that ends with an error code. The Linux branch below makes no call to
// this, hence maybe_unused.
[[maybe_unused]] std::optional<ToolOutput> run_tool(const QString& program, const QStringList& args, int timeout_ms) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(timeout_ms)) return std::nullopt;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return ToolOutput{QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Plain case-sensitive substring test: the words must be lower case to match a name that was
// lowered first.
bool contains_any(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

}  // namespace

QMap<int, QString> parse_system_profiler_names(const QString& stdout_text) {
    QMap<int, QString> names;
    for (const QString& raw : stdout_text.split('\n')) {
        QString line = raw.trimmed();
        // system_profiler writes each device as a heading "FaceTime HD Camera:";
        // the heading's own colon does not count, the "Key: value" lines stay out.
        if (line.endsWith(':')) line.chop(1);
        // "FaceTime HD Camera:" has lost its colon by now and passes. The section title "Camera:"
        // is dropped by its prefix, and "Model ID: x" by the colon still inside it.
        if (line.isEmpty() || line.startsWith("Camera") || line.contains(':') || line.size() <= 2) continue;
        // The size before the insertion is the next free key, so devices are numbered 0, 1, 2 in
        // output order without gaps for skipped lines.
        names.insert(names.size(), line);
    }
    return names;
}

QMap<int, QString> parse_powershell_camera_names(const QString& stdout_text) {
    QMap<int, QString> names;
    for (const QString& raw : stdout_text.split('\n')) {
        const QString line = raw.trimmed();
        // Trimming also removes the '\r' that Windows line ends leave after the split at '\n'.
        if (!line.isEmpty()) names.insert(names.size(), line);
    }
    return names;
}

QMap<int, QString> parse_ffmpeg_dshow_names(const QString& stderr_text) {
    QMap<int, QString> names;
    // Newer ffmpeg builds list every device on one line marked "(video)" or
    // "(audio)" instead of the two section headings.
    if (!stderr_text.contains("DirectShow video devices")) {
        for (const QString& line : stderr_text.split('\n')) {
            if (!line.trimmed().endsWith("(video)") || line.contains("Alternative name")) continue;
            const int a = line.indexOf('"');
            const int b = line.indexOf('"', a + 1);
            // For `"HD Cam" (video)` a is 0 and b is 7, so mid(1, 6) gives HD Cam. A line without
            // quotes has a = -1 and is skipped.
            if (a >= 0 && b > a) names.insert(names.size(), line.mid(a + 1, b - a - 1));
        }
        return names;
    }
    bool in_video = false;
    for (const QString& line : stderr_text.split('\n')) {
        if (line.contains("DirectShow video devices")) {
            in_video = true;
            continue;
        }
        if (line.contains("DirectShow audio devices")) break;
        // "Alternative name" lines are quoted as well; taking them would use up a number and shift
        // every device after them.
        if (!in_video || !line.contains('"') || line.contains("Alternative name")) continue;
        const int a = line.indexOf('"');
        const int b = line.indexOf('"', a + 1);
        if (b > a) names.insert(names.size(), line.mid(a + 1, b - a - 1));
    }
    return names;
}

QString format_camera_names(const QMap<int, QString>& names) {
    QStringList parts;
    for (auto it = names.begin(); it != names.end(); ++it) {
        QString n = it.value();
        // Backslashes go first: in the other order, the backslash put before a quote would itself
        // be doubled.
        n.replace('\\', "\\\\").replace('\'', "\\'");
        parts << QString("%1: '%2'").arg(it.key()).arg(n);
    }
    return "{" + parts.join(", ") + "}";
}

QMap<int, QString> get_platform_camera_names() {
#if defined(Q_OS_MACOS)
    const auto r = run_tool("system_profiler", {"SPCameraDataType"}, 5000);
    return r ? parse_system_profiler_names(r->out) : QMap<int, QString>{};
#elif defined(Q_OS_WIN)
    QMap<int, QString> names;
    // The Camera and Image classes are taken whole, while Media also covers sound devices and is
    // narrowed by name; -match ignores case. ExpandProperty prints bare names, one per line, as
    // the parser expects.
    const QString query =
        "Get-CimInstance Win32_PnPEntity | Where-Object { $_.PNPClass -eq 'Camera' -or $_.PNPClass -eq 'Image' -or "
        "($_.PNPClass -eq 'Media' -and $_.Name -match 'capture|cam|video|hdmi|sdi|blackmagic|magewell|elgato|avmatrix|aja') "
        "} | Select-Object -ExpandProperty Name";
    if (const auto r = run_tool("powershell", {"-NoProfile", "-Command", query}, 8000)) names = parse_powershell_camera_names(r->out);
    if (names.isEmpty()) {
        // Runs when PowerShell failed as well as when it listed nothing. ffmpeg writes the list to
        // standard error and then fails on the dummy input, so r->err is parsed and its exit code
        // must not count.
        if (const auto r = run_tool("ffmpeg", {"-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"}, 5000))
            names = parse_ffmpeg_dshow_names(r->err);
    }
    if (names.isEmpty()) print_line(QString("  Windows camera names: none found — using generic names"));
    else print_line("  Windows camera names: " + format_camera_names(names));
    return names;
#else
    return {};
#endif
}

QString classify_camera(int index, const QString& name, const QString& os) {
    const QString n = name.toLower();
    // Capture cards are tested before everything else, so that "Cam Link 4K" at index 0 gives
    // "capture_card" and not the built-in type.
    if (contains_any(n, {"blackmagic", "magewell", "elgato", "aja", "capture", "intensity", "ultrastudio", "cam link",
                         "hdmi", "sdi", "avmatrix", "av matrix", "uc2018"}))
        return "capture_card";
    if (os == "Darwin" && contains_any(n, {"facetime", "isight", "apple camera", "continuity", "built-in"}))
        return "mac_builtin";
    if (os == "Windows" && contains_any(n, {"integrated", "built-in", "webcam", "ir camera", "front camera"}))
        return "windows_builtin";
    // No name rule matched, perhaps because the name is empty: index 0 is then taken as the
    // built-in camera, and other indices become "usb".
    if (index == 0) {
        if (os == "Darwin") return "mac_builtin";
        if (os == "Windows") return "windows_builtin";
        return "linux_builtin";
    }
    return "usb";
}
