#pragma once
// Helpers of the sync engine tests: a token from the stand-in server, files in
// temporary folders, captured standard output, a log of a worker's signals.
#include "support/output_capture.h"
#include "core/file_lock.h"
#include "core/http.h"
#include "core/json_io.h"
#include "sync/sync_paths.h"
#include "sync/sync_worker.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

inline const std::string TEST_ACCOUNT_KEY = "acct-key-sync-test";

// A scenario with one account allowed to open `events`, plus the "sync" member.
inline ordered_json sync_scenario(const ordered_json& sync, const ordered_json& events = {"evt-1"},
                                  double token_lifetime = 3600) {
    return ordered_json{
        {"accounts", ordered_json::array({{{"account_key", TEST_ACCOUNT_KEY},
                                           {"token_lifetime", token_lifetime},
                                           {"events", events}}})},
        {"sync", sync}};
}

// A fresh bearer token from the server's key exchange.
inline std::string fetch_token(const DevProxy& proxy, const std::string& key = TEST_ACCOUNT_KEY) {
    HttpRequest req;
    req.method = "POST";
    req.url = proxy.proxy_url().toStdString() + "/auth/token";
    req.headers = {"Content-Type: application/json"};
    req.body = ordered_json{{"account_key", key}}.dump();
    req.has_body = true;
    const HttpResponse r = http_request_checked(req);
    return ordered_json::parse(r.body).at("token").get<std::string>();
}

// Writes `bytes` to dir/rel (creating folders) and returns the path.
inline QString write_file(const QString& dir, const QString& rel, const QByteArray& bytes) {
    const QString path = QDir(dir).filePath(rel);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    return path;
}

inline QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Content that differs per seed, so a wrong or mixed-up file shows.
inline QByteArray pattern_bytes(qint64 size, int seed) {
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed) * 7919u;
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x & 0xff);
    }
    return b;
}

// Every file below `dir` whose name is a downloader's temporary file.
inline QStringList part_files_below(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (QFileInfo(p).fileName().endsWith(".orvi-part")) out << p;
    }
    return out;
}

// Makes `link` a symbolic link to `target` (as written: a relative target counts
// from the link's folder); `folder`: a link to a folder. Returns why it could not
// be made, or an empty string. On Windows through CreateSymbolicLinkW (MinGW's
// std::filesystem cannot make links), which needs Developer Mode or the
// privilege to create symbolic links; what it made is checked to be a link.
inline QString make_symlink(const QString& target, const QString& link, bool folder) {
#ifdef _WIN32
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    const std::wstring at = QDir::toNativeSeparators(link).toStdWString();
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(at.c_str(), to.c_str(), flags))
        return QStringLiteral("CreateSymbolicLinkW failed (error %1)").arg(GetLastError());
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return QStringLiteral("CreateSymbolicLinkW reported success but made no link");
    return {};
#else
    std::error_code ec;
    if (folder)
        std::filesystem::create_directory_symlink(fs_path(target), fs_path(link), ec);
    else
        std::filesystem::create_symlink(fs_path(target), fs_path(link), ec);
    return ec ? QString::fromStdString(ec.message()) : QString();
#endif
}

// Makes a symbolic link for a test case (make_symlink) or ends the case: under
// Wine, which cannot make one, it is skipped; anywhere else it fails.
#define MAKE_SYMLINK(target, link, folder)                                                                  \
    do {                                                                                                    \
        const QString why_no_link = make_symlink((target), (link), (folder));                              \
        if (!why_no_link.isEmpty()) {                                                                       \
            if (running_under_wine())                                                                       \
                QSKIP("Wine: CreateSymbolicLinkW is a stub that makes no link, and reparse points cannot "  \
                      "be set (FSCTL_SET_REPARSE_POINT is not supported)");                                 \
            QFAIL(qPrintable("cannot make a symbolic link: " + why_no_link));                               \
        }                                                                                                   \
    } while (false)

// The id of a process of this computer that has ended: a short-lived child (this
// test program listing its test functions) run to its end.
inline qint64 ended_process_id() {
    QProcess gone;
    qint64 pid = 0;
    QObject::connect(&gone, &QProcess::started, [&] { pid = gone.processId(); });
    gone.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    if (!gone.waitForFinished()) return 0;
    return pid;
}

// What QLockFile writes into a lock file, for a holder `pid` on this computer.
inline QByteArray lock_file_text(qint64 pid, const QByteArray& app = "orvi-tools") {
    return QByteArray::number(pid) + "\n" + app + "\n" + lock_file_host_name().toUtf8() + "\n";
}


// The worker's signals as they arrive on the GUI thread, in order.
// The signals of a SyncWorker, or of anything that reports under the same names
// (DataSyncSession), as lines.
class SignalLog : public QObject {
public:
    template <class Source>
    explicit SignalLog(Source* w) {
        auto add = [this](const QString& s) { events << s; };
        connect(w, &Source::sync_started, this, [add] { add("started"); });
        connect(w, &Source::sync_file_started, this,
                [add](int i, int n, const QString& name, const QString& rel) {
                    add(QString("file_started %1/%2 %3 %4").arg(i).arg(n).arg(name, rel));
                });
        connect(w, &Source::file_progress, this, [this](qint64 done, qint64 total, const QString& rel) {
            progress << qMakePair(done, total);
            progress_paths << rel;
            if (events.isEmpty() || !events.last().startsWith("progress")) events << "progress";
        });
        connect(w, &Source::sync_finished, this,
                [add](int d, int n) { add(QString("finished %1 %2").arg(d).arg(n)); });
        connect(w, &Source::sync_error, this, [add](const QString& m) { add("error " + m); });
        connect(w, &Source::status_changed, this, [add](const QString& s) { add("status " + s); });
        connect(w, &Source::file_list_ready, this,
                [this, add](const QList<file_info>& down, const QList<file_info>& cur) {
                    lists << qMakePair(down, cur);
                    add(QString("list %1 %2").arg(down.size()).arg(cur.size()));
                });
        connect(w, &Source::log_msg, this,
                [add](const QString& m, const QString& level) { add("log " + level + " " + m); });
        connect(w, &Source::sync_file_finished, this,
                [add](const QString& rel, const QString& name) { add("file_finished " + rel); });
        connect(w, &Source::sync_file_failed, this,
                [add](const QString& rel, const QString&, const QString& reason) {
                    add("file_failed " + rel + " " + reason);
                });
        connect(w, &Source::sync_file_skipped, this,
                [add](const QString& rel, const QString&) { add("file_skipped " + rel); });
    }
    int count(const QString& prefix) const {
        int n = 0;
        for (const auto& e : events)
            if (e.startsWith(prefix)) ++n;
        return n;
    }
    int index_of(const QString& prefix, int from = 0) const {
        for (int i = from; i < events.size(); ++i)
            if (events[i].startsWith(prefix)) return i;
        return -1;
    }
    QStringList events;
    QList<QPair<qint64, qint64>> progress;
    QStringList progress_paths;
    QList<QPair<QList<file_info>, QList<file_info>>> lists;
};
