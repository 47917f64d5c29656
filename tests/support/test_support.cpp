#include "support/test_support.h"

#include "core/http.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <cstdlib>
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

// The folders as the build names them. On Windows a path without a drive ("/work/...", from a
// build on Linux run under Wine) means the root of the current drive, which a program started in
// another folder reads elsewhere (the stand-in server takes it relative to its scenario's drive):
// the drive of this process is made explicit (Qt puts it before a path rooted without one).
QString build_path(const char* path) { return QFileInfo(QString::fromUtf8(path)).absoluteFilePath(); }

}  // namespace

QString samples_dir() { return build_path(ORVI_SAMPLES_DIR); }
QString models_dir() { return build_path(ORVI_BIN_DIR) + "/models"; }
QString source_dir() { return build_path(ORVI_SOURCE_DIR); }

bool running_under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

void use_temp_dir(const QString& dir) {
#ifdef _WIN32
    // The C runtime passes these on to the process environment that GetTempPath reads.
    const std::wstring native = QDir::toNativeSeparators(dir).toStdWString();
    _wputenv_s(L"TMP", native.c_str());
    _wputenv_s(L"TEMP", native.c_str());
#else
    qputenv("TMPDIR", dir.toUtf8());
#endif
}

// A failed or late start does not throw: the port stays 0, so callers have to check ok() before
// using the URLs.
DevProxy::DevProxy(const ordered_json& scenario, const QString& base_dir) {
    _dir = std::make_unique<QTemporaryDir>();
    QString scenario_path = _dir->filePath("scenario.json");
    ordered_json sc = scenario;
    // A `base_dir` already in the scenario wins over the argument.
    if (!base_dir.isEmpty() && !sc.contains("base_dir")) sc["base_dir"] = base_dir.toStdString();
    write_json_indented(scenario_path, sc);
    _proc = std::make_unique<QProcess>();
    _proc->setProcessChannelMode(QProcess::SeparateChannels);
    // The server ends with the test process, also when CTest kills a test that ran too long.
#ifdef _WIN32
    _proc->start(QString(ORVI_BIN_DIR) + "/orvi-devproxy.exe", {"--scenario", scenario_path, "--port", "0"});
    if (!_proc->waitForStarted(5000)) return;
    // One job serves every server this process starts. Its handle is deliberately kept open:
    // Windows closes it when the process ends, however that happens, and this closing kills the
    // children.
    static const HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j) SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;
    }();
    if (HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(_proc->processId()))) {
        if (job) AssignProcessToJobObject(job, child);
        CloseHandle(child);
    }
#else
    // This must be set before start(), since it runs in the child between fork and exec; the
    // setting survives the exec.
    _proc->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _proc->start(QString(ORVI_BIN_DIR) + "/orvi-devproxy", {"--scenario", scenario_path, "--port", "0"});
    if (!_proc->waitForStarted(5000)) return;
#endif
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Only complete lines are taken, so a port number is never read half-written.
        if (_proc->canReadLine()) {
            const QString line = QString::fromUtf8(_proc->readLine()).trimmed();
            _out += line + "\n";
            const QString prefix = "listening on http://127.0.0.1:";
            if (line.startsWith(prefix)) {
                _port = line.mid(prefix.size()).toInt();
                return;
            }
        } else {
            _proc->waitForReadyRead(100);
        }
    }
}

DevProxy::~DevProxy() {
    if (_proc && _proc->state() != QProcess::NotRunning) {
        _proc->terminate();
        // terminate() is only a request, so a server that ignores it for 3 seconds is killed.
        if (!_proc->waitForFinished(3000)) {
            _proc->kill();
            _proc->waitForFinished(3000);
        }
    }
}

QString DevProxy::base_url() const { return QString("http://127.0.0.1:%1").arg(_port); }
QString DevProxy::proxy_url() const { return base_url() + "/prod"; }

ordered_json DevProxy::control(const std::string& method, const std::string& path, const ordered_json& body) {
    HttpRequest req;
    req.method = method;
    req.url = base_url().toStdString() + path;
    req.headers = {"Content-Type: application/json"};
    // A null body sends none, as the GET calls need; clear_faults() passes an empty object and so
    // sends `{}`.
    if (!body.is_null()) {
        req.body = body.dump();
        req.has_body = true;
    }
    const HttpResponse r = http_request_checked(req);
    if (r.body.empty()) return {};
    return ordered_json::parse(r.body);
}

void DevProxy::add_fault(const ordered_json& fault) { control("POST", "/__control/fault", fault); }
void DevProxy::clear_faults() { control("POST", "/__control/clear_faults", ordered_json::object()); }
ordered_json DevProxy::recorded() { return control("GET", "/__control/recorded"); }
ordered_json DevProxy::stats() { return control("GET", "/__control/stats"); }
void DevProxy::set_scenario(const ordered_json& scenario) { control("POST", "/__control/scenario", scenario); }

QString DevProxy::output() const {
    // Reading drains the process's buffer, so the text is appended to what came before and
    // repeated calls return all of it.
    if (_proc) _out += QString::fromUtf8(_proc->readAllStandardOutput());
    return _out;
}
