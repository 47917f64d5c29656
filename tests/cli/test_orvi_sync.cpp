// orvi-sync as the operator runs it: the program against the stand-in server,
// in a home folder of its own, read back through its exit code, its output and
// the files it leaves.
#include "backend/token_store.h"
#include "core/paths.h"
#include "core/version.h"
#include "sync/part_files.h"
#include "sync/sync_meta.h"
#include "sync_test_util.h"

#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QDeadlineTimer>

#include <csignal>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace {

const QString DEMO_EVENT = QStringLiteral("1765400000001x100000000000000001");

// The defaults describe a run that never started: exit code -1 and not finished, so no test can
// mistake it for success. A run that timed out also has `finished` false, but keeps in `out` and
// `err` what it printed before it was killed.
struct Run {
    int exit_code = -1;
    bool finished = false;
    QString out, err;
};

// A home folder with ~/.orvi/config.json and, unless `key` is empty, the key file.
// Windows takes the home folder from the user's profile, never from an environment
// variable: there the programs find ~/.orvi in the profile that the test shares with
// them (the test's own Wine prefix), and a Home puts its .orvi there while it lives,
// with a .orvi found there set aside and put back afterwards. The user's credential
// store is shared the same way: a Home starts without a key in it.
struct Home {
    QTemporaryDir dir;
    explicit Home(const ordered_json& config, const std::string& key) {
#ifdef _WIN32
        _set_aside = QDir(orvi_dir()).exists() && QDir().rename(orvi_dir(), aside_path());
        QDir(orvi_dir()).removeRecursively();
        _stored_key = _keychain_get();
        _keychain_delete();
#endif
        QDir().mkpath(config_dir());
        QDir().mkpath(dir.filePath(".run"));
        QFile(dir.filePath(".run")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(config_dir(), "config.json", QByteArray::fromStdString(config.dump(2)));
        if (!key.empty()) {
            const QString p = write_file(config_dir(), "account_key", QByteArray::fromStdString(key));
            QFile(p).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    ~Home() {
#ifdef _WIN32
        QDir(orvi_dir()).removeRecursively();
        if (_set_aside) QDir().rename(aside_path(), orvi_dir());
        _keychain_delete();
        if (_stored_key) _keychain_store(*_stored_key);
#endif
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    QString path() const { return dir.path(); }
    QString folder() const { return dir.filePath("synced"); }
    // The ~/.orvi that the programs run with this home read.
    QString config_dir() const {
#ifdef _WIN32
        return orvi_dir();
#else
        return dir.filePath(".orvi");
#endif
    }

private:
#ifdef _WIN32
    static QString aside_path() { return orvi_dir() + ".before-test_orvi_sync"; }
    bool _set_aside = false;
    std::optional<std::string> _stored_key;
#endif
};

QString program() {
#ifdef _WIN32
    return QString(ORVI_BIN_DIR) + "/orvi-sync.exe";
#else
    return QString(ORVI_BIN_DIR) + "/orvi-sync";
#endif
}

// `keyring`: the program reaches the test's credential store (a private D-Bus
// session); otherwise it has none and the key file serves.
void prepare(QProcess& p, const Home& home, bool keyring = false) {
    // Starts from the environment of the test and changes only what ties the program to the user's
    // own account, so that it finds the prepared configuration and leaves the real home folder
    // alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path() + "/.run");
    // With the address gone and the runtime directory pointing to the fresh .run folder, the usual
    // fallback socket `bus` in that directory is not found either. The desktop session of whoever
    // runs the tests therefore stays out of reach.
    if (!keyring) env.remove("DBUS_SESSION_BUS_ADDRESS");
    p.setProcessEnvironment(env);
}

// Runs the program to its end and blocks meanwhile, so it suits tests that need nothing from a
// running process. Tests that send a signal or need a terminal set up their own QProcess with
// prepare().
Run run_sync(const Home& home, const QStringList& args, int timeout_ms = 120000, bool keyring = false) {
    QProcess p;
    prepare(p, home, keyring);
    p.start(program(), args);
    Run r;
    if (!p.waitForStarted(10000)) return r;
    r.finished = p.waitForFinished(timeout_ms);
    // The second wait lets the killed process end before its output is read and before the
    // QProcess is destroyed. What it printed until then still reaches the failure message.
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // exitCode() means nothing after a crash or a kill, so such ends become -1, which is none of
    // the codes the tests expect (0, 1, 2, 130).
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A null string leaves its key out of the configuration altogether, whereas an empty string that
// is not null would be written as "". Tests pass QString() to get a missing setting, for instance
// the folder when --folder supplies it.
ordered_json config_for(const QString& proxy_url, const QString& event, const QString& folder) {
    ordered_json c = ordered_json::object();
    if (!proxy_url.isNull()) c["proxy_url"] = proxy_url.toStdString();
    if (!event.isNull()) c["event_id"] = event.toStdString();
    if (!folder.isNull()) c["sync_folder"] = folder.toStdString();
    return c;
}

// Every line of a --json run as an object; fails the test on a line that is not one.
QList<ordered_json> json_lines(const QString& out) {
    QList<ordered_json> list;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        // The `false` turns off exceptions: text that is not JSON gives a discarded value, for
        // which is_object() is false, so the check below catches it like any other wrong line.
        ordered_json j = ordered_json::parse(line.toStdString(), nullptr, false);
        if (!j.is_object() || !j.contains("event")) {
            qWarning("not a JSON event line: %s", qPrintable(line));
            // One bad line discards the lines already collected too. The callers then fail on
            // their own checks, since each expects at least one event in the list.
            return {};
        }
        list << j;
    }
    return list;
}

// Keeps the order of the run. The lookup by "event" relies on json_lines() having rejected objects
// without that key, because reading a missing key of a const object is undefined.
QList<ordered_json> events_named(const QList<ordered_json>& all, const std::string& name) {
    QList<ordered_json> out;
    for (const auto& j : all)
        if (j["event"] == name) out << j;
    return out;
}

// Control codes other than the line ends ("\r\n" on Windows, "\n" elsewhere).
bool has_control_codes(QString s) {
#ifdef _WIN32
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    for (QChar c : s)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) || c.unicode() == 0x7f) return true;
    return false;
}

// Things that must never be printed: the account key, bearer tokens, pre-signed URLs.
QStringList secrets_in(const QString& text, const std::string& key) {
    // Collects the patterns that occur in the text, so an empty list means nothing was found. An
    // empty key is passed over, because every text contains the empty string and the check would
    // always fail.
    QStringList found;
    for (const QString& s : {QString::fromStdString(key), QStringLiteral("devtoken."), QStringLiteral("X-Orvi-"),
                             QStringLiteral("/s3/"), QStringLiteral("Bearer")})
        if (!s.isEmpty() && text.contains(s)) found << s;
    return found;
}

// Files served by a small scenario of one event "evt-1" below server/store/P_1.
ordered_json one_folder_event() {
    return sync_scenario(
        {{"events", {{"evt-1", {{"folders", {{{"dir", "store/P_1"}, {"program_folder", "P_1"}}}}}}}}});
}

#ifdef _WIN32
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// Presses Ctrl+C or Ctrl+Break in the console of process `pid`, as its operator
// would: this process joins that console for the moment and sends the event to
// every process on it, itself ignoring it (from now on, so that a late delivery
// cannot end the test).
bool press_in_console_of(qint64 pid, DWORD event) {
    SetConsoleCtrlHandler(ignore_console_event, TRUE);
    FreeConsole();
    const bool sent = AttachConsole(DWORD(pid)) && GenerateConsoleCtrlEvent(event, 0);
    FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);
    return sent;
}
#endif

}  // namespace

// Drives the built program as a separate process. Qt Test calls initTestCase() first, the test
// slots in the order declared, and cleanupTestCase() last. The tests on the demo event share one
// server, so a fault set on it must be cleared again. The other tests that sync start a server of
// their own with a small event. The output of the runs gathers in `all_output`, which the last
// step searches for secrets.
class TestOrviSync : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    // The generated originals, against which once_syncs_demo_event() compares the synced files.
    // demo_files.json in the same folder lists them and gives the expected counts.
    QString demo_files_dir;
    // A pointer because the server can start only after initTestCase() has made the files.
    // Declared after `root`, it is destroyed before it, so the server is gone when its folder is
    // removed.
    std::unique_ptr<DevProxy> demo;
    QString all_output;  // every run's output, checked for secrets at the end
    std::string demo_key;

    // The usual way to run the program here, as it feeds the final search for secrets. A test that
    // calls run_sync() or starts a QProcess itself has to append its output to `all_output` by
    // hand.
    Run run_and_keep(const Home& home, const QStringList& args) {
        Run r = run_sync(home, args);
        all_output += r.out + r.err;
        return r;
    }

private slots:
    void initTestCase();
    void help_and_version();
    void once_syncs_demo_event();
    void json_lines_carry_counts();
    void terminal_redraws_progress_line();
    void refused_download_fails_with_reason_data();
    void refused_download_fails_with_reason();
    void refused_listing_paths_are_reported();
    void file_held_by_another_sync_is_not_synced();
    void key_from_credential_store();
    void configuration_missing_data();
    void configuration_missing();
    void stop_signal_aborts_running_download_data();
    void stop_signal_aborts_running_download();
    void cleanupTestCase();
};

void TestOrviSync::initTestCase() {
    // A failure in initTestCase() makes Qt Test skip all the tests, so a program that was not
    // built shows up as one clear failure here.
    QVERIFY(QFileInfo::exists(program()));
    // The demo event's files, where the demo scenario expects them.
    const QString demo_dir = root.filePath("demo");
    // Next to `demo_dir`, not inside it. As `demo_dir` becomes the scenario's base_dir below, the
    // two locations belong together and have to be moved together.
    demo_files_dir = root.filePath(".demo-home/demo-files");
    QDir().mkpath(demo_dir);
    QProcess make;
    make.start(QString(ORVI_BIN_DIR) + "/orvi-make-demo-files", {demo_files_dir, "--samples", samples_dir()});
    QVERIFY(make.waitForFinished(120000));
    QCOMPARE(make.exitCode(), 0);
    const QString src = source_dir() + "/demo/";
    demo = std::make_unique<DevProxy>(ordered_json{
        {"include", {(src + "backend.json").toStdString(), (src + "sync.json").toStdString()}},
        {"base_dir", demo_dir.toStdString()}});
    QVERIFY(demo->ok());
    QFile key_file(src + "demo_key.txt");
    QVERIFY(key_file.open(QIODevice::ReadOnly));
    // Trimmed because a line break at the end of the file would become part of the key, both in
    // the key file of each Home and in the search for the key in the output.
    demo_key = key_file.readAll().trimmed().toStdString();
}

void TestOrviSync::help_and_version() {
    // Neither a configuration nor a key is set up, which shows that --help and --version work
    // before anything is configured.
    Home home(ordered_json::object(), {});
    const Run help = run_and_keep(home, {"--help"});
    QCOMPARE(help.exit_code, 0);
    for (const char* word : {"--event", "--folder", "--interval", "--once", "--json", "--quiet", "Exit codes", "130"})
        QVERIFY2(help.out.contains(QLatin1String(word)), word);
    const Run version = run_and_keep(home, {"--version"});
    QCOMPARE(version.exit_code, 0);
    QCOMPARE(version.out.trimmed(), QStringLiteral("orvi-sync ") + APP_VERSION);
    // --once ends after one cycle, so an interval between cycles contradicts it. The program
    // refuses the command line with exit code 2, the same code as for a missing configuration.
    const Run wrong = run_and_keep(home, {"--once", "--interval", "30"});
    QCOMPARE(wrong.exit_code, 2);
    QVERIFY(wrong.err.contains("exclude each other"));
}

void TestOrviSync::once_syncs_demo_event() {
    Home home(config_for(demo->proxy_url(), DEMO_EVENT, QString()), demo_key);
    const QString folder = home.folder();
    // The folder from the command line, the rest from config.json.
    const Run r = run_and_keep(home, {"--once", "--folder", folder});
    QVERIFY2(r.finished, qPrintable(r.out + r.err));
    QCOMPARE(r.exit_code, 0);
    QVERIFY2(!has_control_codes(r.out), "control codes on a standard output that is not a terminal");

    const ordered_json records = read_json_file(demo_files_dir + "/demo_files.json");
    // Guards the loop below, which would pass without comparing anything if the list were empty.
    QVERIFY(records.size() > 10);
    for (const auto& rec : records) {
        const QString rel = QString::fromStdString(rec["relative_path"].get<std::string>());
        QVERIFY2(read_all(QDir(folder).filePath(rel)) == read_all(QDir(demo_files_dir).filePath(rel)), qPrintable(rel));
        QVERIFY2(r.out.contains(rel), qPrintable(rel));
    }
    QVERIFY(r.out.contains(QString("Cycle 1 complete: %1 downloaded, 0 up to date, 0 failed").arg(records.size())));
    // The meta file holds one entry for each synced file. The second run, in the same folder, is
    // then expected to download nothing.
    QCOMPARE(read_json_file(sync_meta_path(folder)).size(), records.size());
    QVERIFY(part_files_below(folder).isEmpty());

    // A second run finds everything current.
    const Run again = run_and_keep(home, {"--once", "--folder", folder});
    QCOMPARE(again.exit_code, 0);
    QVERIFY(again.out.contains(QString("0 downloaded, %1 up to date, 0 failed").arg(records.size())));
}

void TestOrviSync::json_lines_carry_counts() {
    Home home(config_for(demo->proxy_url(), DEMO_EVENT, QString()), demo_key);
    const int n = int(read_json_file(demo_files_dir + "/demo_files.json").size());
    struct Case {
        int downloaded, up_to_date;
    };
    // Both cases use the same home folder, so their order matters: the first run downloads all n
    // files, and the second finds those n up to date. Swapped, both would fail.
    for (const Case c : {Case{n, 0}, Case{0, n}}) {
        // Slowed down, so that a download takes long enough for several progress events.
        if (c.downloaded > 0) demo->add_fault({{"path", "/s3/"}, {"throttle_bps", 3000000}});
        const Run r = run_and_keep(home, {"--once", "--json", "--folder", home.folder()});
        // Cleared before the first check, because a failing QCOMPARE returns from the function at
        // once and would leave the shared demo server slow for the tests that follow.
        demo->clear_faults();
        QCOMPARE(r.exit_code, 0);
        const QList<ordered_json> events = json_lines(r.out);
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.first()["event"], "run_started");
        QCOMPARE(events.last()["event"], "stopped");
        QCOMPARE(events.last()["exit_code"], 0);
        const auto cycles = events_named(events, "cycle_finished");
        QCOMPARE(cycles.size(), 1);
        // "current" describes the state after the cycle, so it is expected both when all files
        // were downloaded and when none had to be.
        QCOMPARE(cycles[0]["status"], "current");
        QCOMPARE(cycles[0]["downloaded"].get<int>(), c.downloaded);
        QCOMPARE(cycles[0]["up_to_date"].get<int>(), c.up_to_date);
        QCOMPARE(cycles[0]["failed"].get<int>(), 0);
        QCOMPARE(events_named(events, "cycle_started").size(), 1);
        QCOMPARE(events_named(events, "file_started").size(), c.downloaded);
        QCOMPARE(events_named(events, "file_finished").size(), c.downloaded);
        QVERIFY(!events_named(events, "status").isEmpty());
        const auto progress = events_named(events, "progress");
        if (c.downloaded > 0) QVERIFY(progress.size() >= 2);
        // The list runs across all files of the cycle, so the spacing checked below also holds
        // between the last event of one file and the first of the next.
        for (int i = 0; i < progress.size(); ++i) {
            const auto& p = progress[i];
            QVERIFY(p["bytes"].get<qint64>() <= p["total"].get<qint64>());
            QVERIFY(p.contains("path") && p.contains("bytes_per_s") && p.contains("seconds_left"));
            // At most four per second: each one at least 250 ms after the one before.
            if (i > 0) QVERIFY(p["t_ms"].get<qint64>() - progress[i - 1]["t_ms"].get<qint64>() >= 250);
        }
        // Equal times are allowed, since several events can fall within the same millisecond. Only
        // a step back fails.
        for (int i = 1; i < events.size(); ++i)
            QVERIFY(events[i]["t_ms"].get<qint64>() >= events[i - 1]["t_ms"].get<qint64>());
    }
}

// On a terminal (here the pseudo-terminal of script(1)), the progress line is
// redrawn in place and the cycle's line stays.
void TestOrviSync::terminal_redraws_progress_line() {
    if (QStandardPaths::findExecutable("script").isEmpty()) QSKIP("script(1) is missing: no terminal to run in");
    Home home(config_for(demo->proxy_url(), DEMO_EVENT, QString()), demo_key);
    demo->add_fault({{"path", "/s3/"}, {"throttle_bps", 4000000}});
    QProcess p;
    prepare(p, home);
    // The pseudo-terminal may start without a usable width, so stty sets one that leaves room for
    // the progress line. `exec` replaces the shell with the program, and the quotes keep paths
    // with spaces in one piece.
    const QString command = QString("stty cols 120; exec '%1' --once --folder '%2'").arg(program(), home.folder());
    // -e passes on the exit code of the command, without which the check below would see only that
    // of script(1). -q drops script's own start and end messages, -f flushes after each write, and
    // the transcript goes to /dev/null because the output is read from the pipe.
    p.start("script", {"-qfec", command, "/dev/null"});
    QVERIFY(p.waitForFinished(120000));
    demo->clear_faults();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    all_output += out;
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(out.contains("\r  [1/"));                     // the progress line, drawn from the line's start
    QVERIFY(out.contains("\x1b[K"));                      // and cleared to its end
    QVERIFY(out.contains(" left"));
    QVERIFY(out.contains("Cycle 1 complete:"));
    QVERIFY(!out.contains("\x1b[3"));                     // no colours or cursor moves beyond that
}

void TestOrviSync::refused_download_fails_with_reason_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("plain") << false;
    QTest::newRow("json") << true;
}

void TestOrviSync::refused_download_fails_with_reason() {
    QFETCH(bool, json);
    QTemporaryDir server;
    write_file(server.path(), "store/P_1/a.bin", pattern_bytes(100000, 1));
    write_file(server.path(), "store/P_1/b.bin", pattern_bytes(120000, 2));
    DevProxy proxy(one_folder_event(), server.path());
    QVERIFY(proxy.ok());
    // No count is given, so the refusal is not used up by the first file: both downloads are
    // expected to fail.
    proxy.add_fault({{"path", "/s3/"}, {"status", 403}, {"body", "<Error>AccessDenied</Error>"}});
    Home home(config_for(proxy.proxy_url(), "evt-1", QString()), TEST_ACCOUNT_KEY);
    QStringList args{"--once", "--folder", home.folder()};
    if (json) args << "--json";
    const Run r = run_and_keep(home, args);
    // Code 1 stands for a cycle that ran but left files unsynced, as opposed to 2 for a run that
    // could not begin.
    QCOMPARE(r.exit_code, 1);
    if (json) {
        const auto events = json_lines(r.out);
        const auto failed = events_named(events, "file_failed");
        QCOMPARE(failed.size(), 2);
        for (const auto& f : failed)
            QVERIFY2(QString::fromStdString(f["reason"].get<std::string>()).contains("HTTP 403"), f.dump().c_str());
        const auto cycles = events_named(events, "cycle_finished");
        QCOMPARE(cycles.size(), 1);
        QCOMPARE(cycles[0]["failed"].get<int>(), 2);
        QCOMPARE(cycles[0]["downloaded"].get<int>(), 0);
        QCOMPARE(cycles[0]["status"], "error");
    } else {
        for (const char* rel : {"P_1/a.bin", "P_1/b.bin"}) {
            // `[^\n]*` cannot cross a line end, so the reason has to stand on the same line as the
            // file it belongs to. A "HTTP 403" reported for the other file does not count.
            const QRegularExpression failed_line(QString("FAILED %1: [^\n]*HTTP 403").arg(rel));
            QVERIFY2(r.out.contains(failed_line), qPrintable(r.out));
        }
        QVERIFY(r.out.contains("0 downloaded, 0 up to date, 2 failed"));
        QVERIFY(!has_control_codes(r.out));
    }
    QVERIFY(!r.out.contains("AccessDenied"));  // the server's text is not repeated
    QVERIFY(!QFileInfo::exists(QDir(home.folder()).filePath("P_1/a.bin")));
    // A refused download must leave no partial file behind either. An interrupted one does keep
    // its part, as stop_signal_aborts_running_download() checks.
    QVERIFY(part_files_below(home.folder()).isEmpty());
}

// A file that another sync writes at the time is left alone, and the run says
// that not everything is synced: the cycle fails, --once exits 1.
void TestOrviSync::file_held_by_another_sync_is_not_synced() {
    QTemporaryDir server;
    write_file(server.path(), "store/P_1/a.bin", pattern_bytes(100000, 1));
    write_file(server.path(), "store/P_1/b.bin", pattern_bytes(120000, 2));
    DevProxy proxy(one_folder_event(), server.path());
    QVERIFY(proxy.ok());
    Home home(config_for(proxy.proxy_url(), "evt-1", QString()), TEST_ACCOUNT_KEY);
    const QString held = QDir(home.folder()).filePath("P_1/b.bin");
    // QLockFile does not create missing folders, and no sync has run here yet, so the folder has
    // to exist before the lock can be taken.
    QDir().mkpath(QFileInfo(held).path());
    // The lock file's path comes from the project's own helper instead of being spelled out here.
    // The test process plays the other sync and holds the lock while the program runs.
    QLockFile other(download_lock_path_for(held));
    QVERIFY(other.tryLock(0));
    const Run r = run_and_keep(home, {"--once", "--folder", home.folder(), "--json"});
    QCOMPARE(r.exit_code, 1);
    const auto cycles = events_named(json_lines(r.out), "cycle_finished");
    QCOMPARE(cycles.size(), 1);
    // The free file is downloaded although the other one is held. The held file counts as skipped,
    // not failed, and still turns the status of the cycle to "error".
    QCOMPARE(cycles[0]["downloaded"].get<int>(), 1);
    QCOMPARE(cycles[0]["skipped"].get<int>(), 1);
    QCOMPARE(cycles[0]["status"], "error");
    QVERIFY(!QFileInfo::exists(held));

    // Once the other sync has let go, the next run completes it.
    other.unlock();
    const Run again = run_and_keep(home, {"--once", "--folder", home.folder()});
    QCOMPARE(again.exit_code, 0);
    QCOMPARE(read_all(held), pattern_bytes(120000, 2));
}

// Listing entries that would leave the folder or name its own files are skipped,
// said once in the report, and the rest of the event syncs.
void TestOrviSync::refused_listing_paths_are_reported() {
    QTemporaryDir server;
    write_file(server.path(), "store/P_1/f1.bin", pattern_bytes(50000, 3));
    // All three entries point to the same server file, so only their paths differ. The first leads
    // out of the sync folder, the second would overwrite the sync's own meta file, and the third
    // is ordinary.
    const ordered_json sync = {
        {"events",
         {{"evt-1",
           {{"files",
             {{{"relative_path", "../outside.bin"}, {"file", "store/P_1/f1.bin"}},
              {{"relative_path", ".orvi_sync_meta.json"}, {"file", "store/P_1/f1.bin"}},
              {{"relative_path", "P_1/ok.bin"}, {"filename", "ok.bin"}, {"file", "store/P_1/f1.bin"}}}}}}}}};
    DevProxy proxy(sync_scenario(sync, {"evt-1"}), server.path());
    QVERIFY(proxy.ok());
    Home home(config_for(proxy.proxy_url(), "evt-1", QString()), TEST_ACCOUNT_KEY);
    // The plain run comes first and downloads the one accepted file. The JSON run then finds it up
    // to date, which is why "1 downloaded" is checked in the plain branch only.
    for (const bool json : {false, true}) {
        QStringList args{"--once", "--folder", home.folder()};
        if (json) args << "--json";
        const Run r = run_and_keep(home, args);
        // Refused paths are reported but do not count as failures, so the exit code stays 0 and
        // the cycle is not an error.
        QCOMPARE(r.exit_code, 0);
        if (json) {
            const auto notices = events_named(json_lines(r.out), "notice");
            QCOMPARE(notices.size(), 1);
            QVERIFY(QString::fromStdString(notices[0]["message"].get<std::string>()).contains("2 Pfad(e)"));
        } else {
            QCOMPARE(r.out.count("Pfad(e) der Dateiliste abgelehnt"), 1);
            QVERIFY(r.out.contains("1 downloaded, 0 up to date, 0 failed"));
        }
    }
    QCOMPARE(read_all(QDir(home.folder()).filePath("P_1/ok.bin")), pattern_bytes(50000, 3));
    QVERIFY(!QFileInfo::exists(home.path() + "/outside.bin"));
    QVERIFY(read_json_file(sync_meta_path(home.folder())).contains("P_1/ok.bin"));
}

// As the Data Sync window: the key from the operating system's credential store
// (on Linux a real Secret Service: run by the test test_orvi_sync_keyring; on
// Windows the Credential Manager of the user the test runs as).
void TestOrviSync::key_from_credential_store() {
#ifndef _WIN32
    if (qgetenv("ORVI_TEST_KEYRING") != "1") QSKIP("needs a Secret Service: see test_orvi_sync_keyring");
#endif
    QTemporaryDir server;
    write_file(server.path(), "store/P_1/a.bin", pattern_bytes(70000, 7));
    DevProxy proxy(one_folder_event(), server.path());
    QVERIFY(proxy.ok());
    Home home(config_for(proxy.proxy_url(), "evt-1", QString()), {});
    QVERIFY(_keychain_store(TEST_ACCOUNT_KEY));
    const Run r = run_sync(home, {"--once", "--folder", home.folder()}, 120000, true);
    all_output += r.out + r.err;
    QCOMPARE(r.exit_code, 0);
    QVERIFY(!QFileInfo::exists(home.config_dir() + "/account_key"));
    QCOMPARE(read_all(QDir(home.folder()).filePath("P_1/a.bin")), pattern_bytes(70000, 7));
    _keychain_delete();
}

void TestOrviSync::configuration_missing_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("key");
    QTest::addColumn<QStringList>("messages");
    const QString placeholder = "https://DEINE-API-ID.execute-api.eu-central-1.amazonaws.com/prod";
    // "@" stands for the stand-in server's address.
    QTest::newRow("no key") << "@" << "evt-1" << true << false << QStringList{"no account key"};
    // The null event makes config_for() leave out "event_id", so the program sees a missing
    // setting and not an empty one.
    QTest::newRow("no event") << "@" << QString() << true << true << QStringList{"no event"};
    QTest::newRow("no folder") << "@" << "evt-1" << false << true << QStringList{"no folder"};
    QTest::newRow("placeholder proxy") << placeholder << "evt-1" << true << true << QStringList{"proxy not configured"};
    QTest::newRow("no proxy") << QString() << "evt-1" << true << true << QStringList{"proxy not configured"};
    // The program has to name all four gaps in one run instead of stopping at the first.
    QTest::newRow("nothing") << QString() << QString() << false << false
                             << QStringList{"proxy not configured", "no event", "no folder", "no account key"};
    // Here the configuration is complete and only the server's answer is negative. The outcome is
    // still exit code 2, as for a missing setting.
    QTest::newRow("key refused") << "@" << "evt-1" << true << true << QStringList{"refused the account key"};
}

void TestOrviSync::configuration_missing() {
    QFETCH(QString, proxy);
    QFETCH(QString, event);
    QFETCH(bool, folder);
    QFETCH(bool, key);
    QFETCH(QStringList, messages);
    QTemporaryDir server;
    DevProxy stand_in(one_folder_event(), server.path());
    QVERIFY(stand_in.ok());
    // The columns of this row equal those of a complete configuration, so the row's name decides
    // that a wrong key is written.
    const bool refused = QString(QTest::currentDataTag()) == "key refused";
    // The server's address is known only once it runs, which is after the data rows were built, so
    // "@" is replaced here.
    Home home(config_for(proxy == "@" ? stand_in.proxy_url() : proxy, event, QString()),
              key ? (refused ? std::string("not-the-key") : TEST_ACCOUNT_KEY) : std::string());
    QStringList args{"--once"};
    if (folder) args << "--folder" << home.folder();
    for (const bool json : {false, true}) {
        const Run r = run_and_keep(home, json ? args + QStringList{"--json"} : args);
        QCOMPARE(r.exit_code, 2);
        // The messages go to the error output in both modes, so the JSON lines on standard output
        // stay free of plain text.
        for (const QString& m : messages) QVERIFY2(r.err.contains(m), qPrintable(r.err));
        if (json) {
            const auto events = json_lines(r.out);
            // A run that cannot begin prints config_failed and nothing else: no run_started before
            // it and no stopped after it.
            QCOMPARE(events.size(), 1);
            QCOMPARE(events[0]["event"], "config_failed");
            QCOMPARE(events[0]["problems"].size(), size_t(messages.size()));
        }
    }
    QVERIFY(!QFileInfo::exists(home.folder()) || QDir(home.folder()).isEmpty());
}

void TestOrviSync::stop_signal_aborts_running_download_data() {
    QTest::addColumn<int>("signal_number");
#ifdef _WIN32
    // Ctrl+C and Ctrl+Break in orvi-sync's console window; Ctrl+Break is reported
    // as SIGTERM (it stands for closing the window and shutting down as well).
    QTest::newRow("CTRL_C") << int(SIGINT);
    QTest::newRow("CTRL_BREAK") << int(SIGTERM);
#else
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

void TestOrviSync::stop_signal_aborts_running_download() {
    QFETCH(int, signal_number);
    QTemporaryDir server;
    write_file(server.path(), "store/P_1/a.bin", pattern_bytes(50000, 1));
    write_file(server.path(), "store/P_1/z_large.bin", pattern_bytes(8 * 1024 * 1024, 2));
    DevProxy proxy(one_folder_event(), server.path());
    QVERIFY(proxy.ok());
    proxy.add_fault({{"path", "/s3/"}, {"throttle_bps", 300000}});
    Home home(config_for(proxy.proxy_url(), "evt-1", QString()), TEST_ACCOUNT_KEY);
    const QString folder = home.folder();
    QProcess p;
    prepare(p, home);
#ifdef _WIN32
    // A console of its own (its window hidden), as when the operator starts it in a
    // window: the key presses reach the processes of that console only.
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags = (a->flags & ~DWORD(CREATE_NO_WINDOW)) | CREATE_NEW_CONSOLE;
        a->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        a->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    p.start(program(), {"--once", "--json", "--folder", folder});
    QVERIFY(p.waitForStarted(10000));

    // Wait until the large file is on its way.
    auto large_in_progress = [](const QString& out) {
        for (const QString& line : out.split('\n'))
            if (line.contains("\"event\":\"progress\"") && line.contains("\"path\":\"P_1/z_large.bin\"")) return true;
        return false;
    };
    QString out;
    QDeadlineTimer deadline(60000);
    while (!large_in_progress(out) && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(500);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    QVERIFY2(large_in_progress(out), qPrintable(out));
    QVERIFY(!part_files_below(folder).isEmpty());

#ifdef _WIN32
    const DWORD event = signal_number == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    const bool pressed = press_in_console_of(p.processId(), event);
    if (!pressed && event == CTRL_BREAK_EVENT && running_under_wine()) {
        p.kill();
        p.waitForFinished(10000);
        all_output += out + QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QSKIP("Wine: its console server does not deliver CTRL_BREAK_EVENT (Wine 8 answers "
              "IOCTL_CONDRV_CTRL_EVENT with NOT_IMPLEMENTED; only Ctrl+C is passed on)");
    }
    QVERIFY(pressed);
#else
    ::kill(pid_t(p.processId()), signal_number);
#endif
    const bool ended = p.waitForFinished(2000);  // the bound, not a speed
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    out += QString::fromUtf8(p.readAllStandardOutput());
    all_output += out + QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(ended, "orvi-sync did not end within 2 s of the signal");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);

    // Nothing half-written is visible; the meta file is whole and promises only
    // whole files. What arrived of the large file is kept, hidden, with the
    // version it belongs to, for the next run to continue.
    const QString large = QDir(folder).filePath("P_1/z_large.bin");
    QCOMPARE(part_files_below(folder), QStringList{part_path_for(large)});
    QVERIFY(QFileInfo(part_path_for(large)).size() < 8 * 1024 * 1024);
    QVERIFY(QFileInfo::exists(part_info_path_for(large)));
    QVERIFY(!QFileInfo::exists(large));
    if (QFileInfo::exists(sync_meta_path(folder))) {
        const ordered_json meta = read_json_file(sync_meta_path(folder));
        QVERIFY(meta.is_object());
        QVERIFY(!meta.contains("P_1/z_large.bin"));
        if (meta.contains("P_1/a.bin")) QCOMPARE(read_all(QDir(folder).filePath("P_1/a.bin")), pattern_bytes(50000, 1));
    }
    const auto events = json_lines(out);
    QVERIFY(!events.isEmpty());
    QCOMPARE(events_named(events, "stopping").size(), 1);
    QCOMPARE(events_named(events, "stopping")[0]["signal"], signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    QCOMPARE(events.last()["event"], "stopped");
    QCOMPARE(events.last()["exit_code"], 130);
}

void TestOrviSync::cleanupTestCase() {
    // Two keys are searched for because the demo tests use the one from the demo and most others
    // TEST_ACCOUNT_KEY. The fixed patterns are covered by both calls.
    const QStringList found = secrets_in(all_output, demo_key) + secrets_in(all_output, TEST_ACCOUNT_KEY);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(", ")));
    QVERIFY(!all_output.isEmpty());  // the check above saw what the runs printed
}

// The guiless variant creates a QCoreApplication, which is enough for processes and files, so the
// test runs without a display.
QTEST_GUILESS_MAIN(TestOrviSync)
#include "test_orvi_sync.moc"
