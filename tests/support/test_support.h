#pragma once
// Helpers shared by all tests, engine and window tests alike (no widgets): the
// stand-in server as a child process, the sample photos, the models and the
// source tree. Window tests add support/screenshots.h and the dialog drivers.
#include "core/json_io.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Folder of the sample photos installed by scripts/setup (sample1.jpg ... sample6.jpg).
QString samples_dir();
// Folder with the dlib model files beside the programs.
QString models_dir();
// The source tree (for fixtures and the demo scenario).
QString source_dir();

// True when this Windows program runs under Wine rather than on Windows (ntdll
// exports wine_get_version). For the few cases that need what Wine lacks: such a
// case skips with QSKIP naming what is missing, never silently.
bool running_under_wine();

// Makes `dir` this process's temporary directory (QDir::tempPath()): TMPDIR on
// Unix, TMP and TEMP on Windows (what GetTempPath reads).
void use_temp_dir(const QString& dir);

// orvi-devproxy started as a child process on a free port of 127.0.0.1.
class DevProxy {
public:
    // Starts the server with the scenario (written to a temporary file whose folder
    // also serves as the base for relative paths unless base_dir is given).
    explicit DevProxy(const ordered_json& scenario, const QString& base_dir = {});
    // A server already running on `port` of 127.0.0.1, started by someone else (who
    // also stops it); its scenario is set through set_scenario.
    explicit DevProxy(int port) : _port(port) {}
    ~DevProxy();
    bool ok() const { return _port > 0; }
    int port() const { return _port; }
    QString base_url() const;   // http://127.0.0.1:PORT
    QString proxy_url() const;  // base_url() + "/prod"

    // Control interface of the server (see tools/devproxy/README.md).
    // A fault applies to requests whose path starts with fault["path"].
    void add_fault(const ordered_json& fault);
    void clear_faults();
    ordered_json recorded();  // PATCH/DELETE and other recorded requests
    ordered_json stats();     // counters per path, e.g. key exchanges
    void set_scenario(const ordered_json& scenario);
    QString output() const;   // what the server printed so far

private:
    ordered_json control(const std::string& method, const std::string& path, const ordered_json& body = {});
    std::unique_ptr<QProcess> _proc;
    std::unique_ptr<QTemporaryDir> _dir;
    int _port = 0;
    mutable QString _out;
};
