// SyncWorker against the stand-in server with real files: the loop, its pauses
// and triggers, the order of its signals, offline and error cycles, stopping.
#include "sync/part_files.h"
#include "sync/sync_meta.h"
#include "sync/sync_worker.h"
#include "sync/sync_worker_slot.h"
#include "sync_test_util.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Upper limit of each wait on the log; a QTRY wait returns as soon as its condition holds, so a
// passing test doesn't spend this time.
constexpr int WAIT_MS = 30000;

// Five files of one programme, 300 KB each, different content per file.
const QStringList FIVE = {"P_1/f1.bin", "P_1/f2.bin", "P_1/f3.bin", "P_1/f4.bin", "P_1/f5.bin"};
// 300000 bytes are 4 chunks of 65536 and a rest of 37856, which gives five progress signals per
// file. The byte counts at which the faults below drop the connection, 150000 and 200000, lie
// inside a file of this size, so the break comes in mid-transfer.
constexpr qint64 FILE_SIZE = 300000;

}  // namespace

class TestSyncWorker : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void first_cycle_downloads_and_reports_in_order();
    void second_cycle_finds_everything_current();
    void connection_lost_during_third_of_five();
    void changed_file_whose_download_breaks_keeps_previous_version();
    void failed_downloads_end_the_cycle_as_error();
    void refused_listing_is_error_not_offline_data();
    void refused_listing_is_error_not_offline();
    void listing_without_connection_is_offline();
    void expired_token_is_renewed_through_the_callback();
    void traversal_records_are_never_written();
    void unreadable_meta_downloads_everything_again();
    void pauses();
    void manual_mode_waits_for_trigger();
    void two_triggers_during_a_cycle_give_one_more();
    void stop_during_pause_ends_at_once();
    void stop_during_long_download_aborts_it();
    void stop_puts_the_files_in_place_on_record();
    void locked_target_is_skipped_not_failed();
    void lock_of_a_dead_process_is_taken_over();
    void replacement_starts_after_the_old_worker_has_let_go();
    void long_names_sync();
    void conflicting_listing_fails_once_per_cycle();
    void unreadable_meta_is_never_replaced();
    void kept_parts_are_cleaned_up();

private:
    // The interval is in seconds; 0 gives manual mode, where a cycle follows a trigger. The worker
    // comes back unstarted, so that a log can be attached first.
    std::unique_ptr<SyncWorker> make_worker(int interval, SyncClient::TokenRefresh refresh = {});
    void set_file(const QString& rel, const QByteArray& bytes);

    // The server reads its files from this folder, so the folder has to outlive _proxy.
    std::unique_ptr<QTemporaryDir> _server_dir;
    std::unique_ptr<QTemporaryDir> _sync_dir;
    std::unique_ptr<DevProxy> _proxy;
};

// Qt Test runs this before each test function and each data row. File i of FIVE gets the pattern
// with seed i + 1, which the tests use again to tell whether the right content arrived under the
// right name.
void TestSyncWorker::init() {
    _server_dir = std::make_unique<QTemporaryDir>();
    _sync_dir = std::make_unique<QTemporaryDir>();
    for (int i = 0; i < FIVE.size(); ++i) set_file(FIVE[i], pattern_bytes(FILE_SIZE, i + 1));
    // The event lists a whole folder, not single files: whatever set_file() puts below P_1 becomes
    // part of the listing. "store/P_1" is relative to the server folder.
    const ordered_json sync = {
        {"events",
         {{"evt-1",
           {{"folders",
             {{{"dir", "store/P_1"}, {"program_folder", "P_1"}, {"program_title", "Keynote"},
               {"program_type", "Talk"}}}}}}}}};
    _proxy = std::make_unique<DevProxy>(sync_scenario(sync, {"evt-1"}), _server_dir->path());
    QVERIFY(_proxy->ok());
}

// Runs after each test, also a failed one. The server goes first, because it still serves from
// _server_dir; resetting a QTemporaryDir deletes the folder with its contents.
void TestSyncWorker::cleanup() {
    _proxy.reset();
    _sync_dir.reset();
    _server_dir.reset();
}

// The path is relative to "store", so "P_1/f2.bin" is written to store/P_1/f2.bin. Calling this
// again for an existing name is how a test puts a new version on the server.
void TestSyncWorker::set_file(const QString& rel, const QByteArray& bytes) {
    write_file(QDir(_server_dir->path()).filePath("store"), rel, bytes);
}

// Fetches a valid token while the server runs and binds the worker to evt-1 and this test's sync
// folder. Without a refresh callback the client has no way to renew a refused token, so tests that
// provoke a 401 pass one.
std::unique_ptr<SyncWorker> TestSyncWorker::make_worker(int interval, SyncClient::TokenRefresh refresh) {
    auto client = std::make_shared<SyncClient>(_proxy->proxy_url().toStdString(), fetch_token(*_proxy),
                                               std::move(refresh));
    return std::make_unique<SyncWorker>(client, "evt-1", _sync_dir->path(), interval);
}

// Pins the exact sequence of signals of one cycle. The interval of 60 s keeps a second, timed
// cycle from adding entries to the log before stop().
void TestSyncWorker::first_cycle_downloads_and_reports_in_order() {
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    // "status current" is the last signal of a successful cycle; once it is in the log, all
    // entries compared below are there too.
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w->stop();
    QVERIFY(w->isFinished());

    // The order the window relies on.
    QStringList head = log.events.mid(0, 6);
    // "list 5 0" means five files to download and none current. It comes before the first
    // file_started, so a receiver knows all files before any of them reports.
    QCOMPARE(head, (QStringList{"status inactive", "started", "status syncing",
                                "log info Sync gestartet für Event evt-1...", "list 5 0",
                                "log info 5 neue/geänderte Dateien, 0 aktuell."}));
    // Six entries are checked above; each file then adds three, so the closing entries start at 6
    // + 5 * 3 = 21. The log keeps one "progress" entry for a run of progress signals, while
    // log.progress holds every one of them.
    int at = 6;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(log.events[at++], QString("file_started %1/5 f%1.bin P_1/f%1.bin").arg(i + 1));
        QCOMPARE(log.events[at++], QString("progress"));
        QCOMPARE(log.events[at++], QString("file_finished P_1/f%1.bin").arg(i + 1));
    }
    QCOMPARE(log.events.mid(at), (QStringList{"log success Sync abgeschlossen: 5 heruntergeladen, 0 bereits aktuell.",
                                              "finished 5 0", "status current"}));

    // Progress is per 64 KiB chunk with the file's total; paths say which file.
    QCOMPARE(log.progress.size(), 5 * 5);  // 300000 bytes: 4 full chunks and the rest
    // The first number is the running total of the file, not the size of the chunk: it starts at
    // 65536 and reaches 300000 with the fifth signal. Index 24 below is the fifth signal of the
    // fifth file.
    QCOMPARE(log.progress[0], qMakePair(qint64(65536), FILE_SIZE));
    QCOMPARE(log.progress[4], qMakePair(FILE_SIZE, FILE_SIZE));
    QCOMPARE(log.progress_paths[24], QString("P_1/f5.bin"));

    // The files and their entries.
    const ordered_json meta = read_json_file(sync_meta_path(_sync_dir->path()));
    QCOMPARE(meta.size(), size_t(5));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(read_all(QDir(_sync_dir->path()).filePath(FIVE[i])), pattern_bytes(FILE_SIZE, i + 1));
        const ordered_json& e = meta.at(FIVE[i].toStdString());
        std::vector<std::string> keys;
        for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
        // ordered_json keeps the order in which keys were written, so this pins their order in the
        // file as well as their names.
        QCOMPARE(keys, (std::vector<std::string>{"etag", "size", "synced_at", "filename", "program_folder",
                                                  "program_title", "program_type", "program_types",
                                                  "last_modified"}));
        QCOMPARE(e.at("size").get<qint64>(), FILE_SIZE);
        QCOMPARE(e.at("program_title").get<std::string>(), std::string("Keynote"));
    }
    QVERIFY(part_files_below(_sync_dir->path()).isEmpty());
}

void TestSyncWorker::second_cycle_finds_everything_current() {
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    // Marks where the first cycle ends in the log, so that the comparison below sees the second
    // cycle alone. The trigger cuts the 60 s pause short.
    const int first_end = log.events.size();
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    w->stop();
    QCOMPARE(log.events.mid(first_end),
             (QStringList{"started", "status syncing", "log info Sync gestartet für Event evt-1...", "list 0 5",
                          "log success Alle 5 Dateien aktuell.", "finished 0 5", "status current"}));
    // lists holds one pair per cycle: the files to download, then those already current. Index 1
    // is the second cycle, whose five files are all in the second half.
    QCOMPARE(log.lists[1].second[0].relative_path, QString("P_1/f1.bin"));
}

void TestSyncWorker::connection_lost_during_third_of_five() {
    // The connection breaks after half of f3.bin. The fault applies to one request, so the retry
    // further down gets the whole file.
    _proxy->add_fault({{"path", "/s3/events/evt-1/P_1/f3.bin"}, {"count", 1}, {"drop_after_bytes", 150000}});
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status offline") == 1, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(log.count("error ") == 1, WAIT_MS);

    // Two entries written, no trace of the third.
    const ordered_json meta = read_json_file(sync_meta_path(_sync_dir->path()));
    // f1 and f2 were complete before the break; f4 and f5 were not tried, because a lost
    // connection ends the cycle. The worker is still running here, in the 15 s pause before its
    // retry, so these checks have to come before the trigger.
    QCOMPARE(meta.size(), size_t(2));
    QVERIFY(meta.contains("P_1/f1.bin") && meta.contains("P_1/f2.bin"));
    QVERIFY(!QFileInfo::exists(QDir(_sync_dir->path()).filePath("P_1/f3.bin")));
    QVERIFY(part_files_below(_sync_dir->path()).isEmpty());
    const int off = log.index_of("status offline");
    // Comparing up to the end of the log also shows that nothing follows the error, neither a
    // further file nor a closing summary.
    QCOMPARE(log.events.mid(off), (QStringList{"status offline",
                                               "log warning Verbindung verloren — Sync pausiert bei f3.bin",
                                               "error Keine Internetverbindung"}));
    QCOMPARE(log.count("finished"), 0);
    // The card learns why its file is missing.
    QCOMPARE(log.events[off - 1], QString("file_failed P_1/f3.bin Verbindung unterbrochen"));
    QCOMPARE(SyncWorker::_pause_seconds(60, true), std::optional<int>(15));

    // The retry (15 s later, or at once on a trigger) lists the three missing files.
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w->stop();
    QVERIFY(log.events.contains("list 3 2"));
    QVERIFY(log.events.contains("finished 3 2"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(read_all(QDir(_sync_dir->path()).filePath(FIVE[i])), pattern_bytes(FILE_SIZE, i + 1));
}

void TestSyncWorker::changed_file_whose_download_breaks_keeps_previous_version() {
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    // The whole entry is kept as text, so the later comparison would also notice a changed
    // synced_at, not just a changed etag or size.
    const QByteArray old_entry = QByteArray::fromStdString(
        read_json_file(sync_meta_path(_sync_dir->path())).at("P_1/f2.bin").dump());

    // A new version on the server; its download breaks off half-way.
    QTest::qWait(10);
    // Both size and content differ from the old version: 301000 bytes with seed 99 instead of
    // 300000 with seed 2. The drop after 200000 bytes leaves a download that must not reach the
    // target.
    set_file("P_1/f2.bin", pattern_bytes(FILE_SIZE + 1000, 99));
    _proxy->add_fault({{"path", "/s3/events/evt-1/P_1/f2.bin"}, {"count", 1}, {"drop_after_bytes", 200000}});
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status offline") == 1, WAIT_MS);
    // The previous version stays readable under its name, and its entry still describes it. An
    // entry of the new version beside the old content would make the next cycle take the file for
    // current.
    QCOMPARE(read_all(QDir(_sync_dir->path()).filePath("P_1/f2.bin")), pattern_bytes(FILE_SIZE, 2));
    QCOMPARE(QByteArray::fromStdString(read_json_file(sync_meta_path(_sync_dir->path())).at("P_1/f2.bin").dump()),
             old_entry);
    QVERIFY(part_files_below(_sync_dir->path()).isEmpty());

    // The next cycle brings the new version.
    w->trigger_now();
    // The broken cycle ended as offline, so the count goes from one to two with the successful
    // retry.
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    w->stop();
    QCOMPARE(read_all(QDir(_sync_dir->path()).filePath("P_1/f2.bin")), pattern_bytes(FILE_SIZE + 1000, 99));
}

void TestSyncWorker::failed_downloads_end_the_cycle_as_error() {
    // Every download is refused by the file store (not a lost connection).
    _proxy->add_fault({{"path", "/s3/"}, {"status", 403}, {"body", "<Error><Code>AccessDenied</Code></Error>"}});
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("error ") == 1, WAIT_MS);
    w->stop();
    // A refused file does not end the cycle as a lost connection does: all five are tried, and
    // each reports its own failure.
    QCOMPARE(log.count("file_failed"), 5);
    QCOMPARE(log.count("file_failed P_1/f1.bin Link abgelaufen"), 1);  // the store refused the pre-signed URL
    QCOMPARE(log.count("log error Download fehlgeschlagen: f"), 5);
    const int done = log.index_of("log success Sync abgeschlossen");
    // The cycle still closes with its summary and "finished 0 0"; the failures show in the status
    // and the error after it. A receiver must therefore not take "finished" alone for success.
    QCOMPARE(log.events.mid(done), (QStringList{"log success Sync abgeschlossen: 0 heruntergeladen, 0 bereits aktuell.",
                                                "finished 0 0", "status error",
                                                "error 5 Download(s) fehlgeschlagen"}));
    QCOMPARE(log.count("status current"), 0);
    QCOMPARE(log.count("status offline"), 0);
    // With no file in place there is no record to write, so the meta file isn't even created.
    QVERIFY(!QFileInfo::exists(sync_meta_path(_sync_dir->path())));
}

// Each row holds a fault as JSON, to which the test adds the listing's path, and a text that the
// error message must contain.
void TestSyncWorker::refused_listing_is_error_not_offline_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("403") << R"({"status": 403})" << "HTTP 403";
    QTest::newRow("500") << R"({"status": 500})" << "HTTP 500";
    // The first 401 makes the client renew its token and ask again; it takes the second one to
    // turn the refusal into an error. With a count of 1 the renewal would succeed and the cycle
    // would go on.
    QTest::newRow("401 twice") << R"({"status": 401, "count": 2})" << "HTTP 401";
    QTest::newRow("malformed") << R"({"malformed": true})" << "not JSON";
    // The answer is valid JSON with status 200, but its record lacks a field. It has to fail the
    // listing as a whole.
    QTest::newRow("record without etag")
        << R"({"status": 200, "body": "{\"files\": [{\"relative_path\": \"a\", \"size\": 1}]}"})" << "etag";
}

void TestSyncWorker::refused_listing_is_error_not_offline() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    ordered_json f = ordered_json::parse(fault.toStdString());
    f["path"] = "/prod/sync/list/";
    // One failed request is enough for every row but "401 twice", which brings its own count.
    // Since the fault is then used up, the trigger at the end gets a normal listing.
    if (!f.contains("count")) f["count"] = 1;
    _proxy->add_fault(f);
    // Manual mode keeps the worker from starting another cycle by itself while the log is checked.
    // The callback serves the 401 row.
    auto w = make_worker(0, [this] { return fetch_token(*_proxy); });
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("log error Sync-Fehler") == 1, WAIT_MS);
    const int at = log.index_of("status error");
    QVERIFY(at > 0);
    QVERIFY2(log.events[at + 1].startsWith("error ") && log.events[at + 1].contains(message),
             qPrintable(log.events.join('\n')));
    QCOMPARE(log.count("status offline"), 0);
    // No list is reported for a failed listing; an empty one could be taken for an event without
    // files.
    QCOMPARE(log.count("list"), 0);
    // After "error" the worker goes on: here (manual mode) on the next trigger.
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w->stop();
}

void TestSyncWorker::listing_without_connection_is_offline() {
    std::unique_ptr<SyncWorker> w;
    {
        // This server lives only as long as the inner block. The token has to be fetched while it
        // still answers; afterwards the client points to an address where nothing listens.
        DevProxy gone(sync_scenario(ordered_json::object()));
        auto client = std::make_shared<SyncClient>(gone.proxy_url().toStdString(), fetch_token(gone));
        w = std::make_unique<SyncWorker>(client, "evt-1", _sync_dir->path(), 0);
    }
    SignalLog log(w.get());
    w->start();
    // The warning is the last of the three entries checked below, so waiting for it makes at + 1
    // and at + 2 valid indexes.
    QTRY_VERIFY_WITH_TIMEOUT(log.count("log warning Offline: ") == 1, WAIT_MS);
    w->stop();
    const int at = log.index_of("status offline");
    QCOMPARE(log.events[at + 1], QString("error Keine Internetverbindung"));
    QVERIFY(log.events[at + 2].startsWith("log warning Offline: "));
    // Offline also in manual mode retries after 15 s.
    QCOMPARE(SyncWorker::_pause_seconds(0, true), std::optional<int>(15));
}

void TestSyncWorker::expired_token_is_renewed_through_the_callback() {
    int renewals = 0;
    // Built by hand because make_worker() would fetch a valid token. The counter is a plain int:
    // the worker's thread writes it during the listing, and this thread reads it after the cycle
    // has ended and the worker was stopped.
    auto client = std::make_shared<SyncClient>(_proxy->proxy_url().toStdString(), "expired-token", [&] {
        ++renewals;  // runs on the worker's thread
        return fetch_token(*_proxy);
    });
    SyncWorker w(client, "evt-1", _sync_dir->path(), 60);
    SignalLog log(&w);
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w.stop();
    // One renewal has to do for the whole cycle: the new token replaces the expired one instead of
    // being fetched again for each request.
    QCOMPARE(renewals, 1);
    QVERIFY(log.events.contains("finished 5 0"));
}

void TestSyncWorker::traversal_records_are_never_written() {
    QTemporaryDir base;
    // The sync folder lies one level below the temporary folder, so whatever escapes it through
    // "../" lands in base, where the test can find it.
    const QString folder = QDir(base.path()).filePath("sync");
    // Three ways out of the folder and one proper record. "../sync-evil/x.bin" resolves to a
    // sibling whose path begins with the same characters as the sync folder's; a check that
    // compares the beginnings of paths without the separator would let it through.
    const ordered_json sync = {
        {"events",
         {{"evt-1",
           {{"files",
             {{{"relative_path", "../outside.bin"}, {"file", "store/P_1/f1.bin"}},
              {{"relative_path", "../sync-evil/x.bin"}, {"file", "store/P_1/f1.bin"}},
              {{"relative_path", QDir(base.path()).filePath("abs.bin").toStdString()}, {"file", "store/P_1/f1.bin"}},
              {{"relative_path", "P_1/ok.bin"}, {"filename", "ok.bin"}, {"file", "store/P_1/f2.bin"}}}}}}}}};
    _proxy->set_scenario(sync_scenario(sync, {"evt-1"}));
    auto client = std::make_shared<SyncClient>(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    SyncWorker w(client, "evt-1", folder, 60);
    SignalLog log(&w);
    OutputCapture out;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w.stop();
    const QString printed = out.text();
    // Blocked records are dropped before the list is reported. They count neither as files to
    // download nor as failures, so the cycle still ends as current.
    QVERIFY(log.events.contains("list 1 0"));
    QVERIFY(log.events.contains("finished 1 0"));
    QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"sync"});
    QCOMPARE(printed.count("  SECURITY: Path traversal blocked: "), 3);
}

void TestSyncWorker::unreadable_meta_downloads_everything_again() {
    auto w = make_worker(0);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    // The file can be opened but holds no complete JSON. It is treated as having no records, so
    // all five files are loaded again and the meta file is written anew. A file that cannot even
    // be opened is handled differently, see unreadable_meta_is_never_replaced.
    write_file(_sync_dir->path(), SYNC_META_FILE, "{\"P_1/f1.bin\": {\"etag\": ");  // cut short
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    w->stop();
    QCOMPARE(log.count("list 5 0"), 2);
    QCOMPARE(log.count("finished 5 0"), 2);
    QCOMPARE(log.count("error"), 0);
    QCOMPARE(read_json_file(sync_meta_path(_sync_dir->path())).size(), size_t(5));
}

// The first argument is the interval, the second whether the last cycle ended offline. An empty
// result means there is no timed cycle, just the wait for a trigger.
void TestSyncWorker::pauses() {
    QCOMPARE(SyncWorker::_pause_seconds(60, false), std::optional<int>(60));
    QCOMPARE(SyncWorker::_pause_seconds(3, false), std::optional<int>(5));   // never under 5 s
    QCOMPARE(SyncWorker::_pause_seconds(3, true), std::optional<int>(15));
    QCOMPARE(SyncWorker::_pause_seconds(120, true), std::optional<int>(15));  // 15 s after offline
    QCOMPARE(SyncWorker::_pause_seconds(0, false), std::optional<int>());     // until triggered
    QCOMPARE(SyncWorker::_pause_seconds(-1, false), std::optional<int>());

    // Interval 3 on a real worker: the next cycle follows by itself after the pause.
    auto w = make_worker(3);
    SignalLog log(w.get());
    QElapsedTimer t;
    t.start();
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    w->stop();
    // The interval of 3 is raised to the minimum of 5 s, so two complete cycles cannot take less
    // than 5000 ms.
    QVERIFY(t.elapsed() >= 5000);
}

void TestSyncWorker::manual_mode_waits_for_trigger() {
    auto w = make_worker(0);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    QTest::qWait(1500);
    // The second and a half waited above would have shown a cycle that starts without a pause.
    QCOMPARE(log.count("started"), 1);  // no timed cycle
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    w->stop();
    QVERIFY(w->isFinished());
}

void TestSyncWorker::two_triggers_during_a_cycle_give_one_more() {
    // A slow cycle: every download is throttled.
    _proxy->add_fault({{"path", "/s3/"}, {"throttle_bps", 1000000}});
    // At 1000000 bytes per second a file takes about 0.3 s and the cycle about 1.5 s, which leaves
    // time to trigger twice while it runs.
    auto w = make_worker(0);
    SignalLog log(w.get());
    w->start();
    // The triggers must fall into the running cycle. After its end the first of them would start a
    // cycle by itself, and merging would not be tested.
    QTRY_VERIFY_WITH_TIMEOUT(log.count("file_started 2/5") == 1, WAIT_MS);
    w->trigger_now();
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    QTest::qWait(1500);
    w->stop();
    // Two and not three: triggers are remembered as a wish for another cycle, not counted. The
    // wait before stop() gives a third cycle the time to show up.
    QCOMPARE(log.count("started"), 2);
    QVERIFY(w->isFinished());
}

void TestSyncWorker::stop_during_pause_ends_at_once() {
    // A pause of 600 s is far beyond any wait in this test, so only stop() can end the thread in
    // time.
    auto w = make_worker(600);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    QElapsedTimer t;
    t.start();
    w->stop();
    QVERIFY(w->isFinished());  // ended within stop(), not after its 5000 ms limit
    QVERIFY(t.elapsed() < 5000);
}

void TestSyncWorker::stop_during_long_download_aborts_it() {
    // The first file would take about 7 s to arrive.
    _proxy->add_fault({{"path", "/s3/events/evt-1/P_1/f1.bin"}, {"throttle_bps", 40000}});
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    // The first progress signal proves that the transfer is running. It comes after 65536 bytes,
    // about 1.6 s at this rate, with almost 6 s of the download still to go.
    QTRY_VERIFY_WITH_TIMEOUT(log.count("progress") == 1, WAIT_MS);
    w->stop();  // aborts the transfer: the thread has ended when stop() returns
    QVERIFY(w->isFinished());
    // Signals emitted before the stop may still be queued for this thread. processEvents()
    // delivers them, and everything after this index but "progress" fails the test: an aborted
    // file must not be reported as failed or finished.
    const int events_at_stop = log.events.size();
    QCoreApplication::processEvents();
    // Nothing published, nothing recorded, nothing left behind, nothing said.
    const QDir dir(_sync_dir->path());
    QVERIFY(!QFileInfo::exists(dir.filePath("P_1/f1.bin")));
    QVERIFY(part_files_below(_sync_dir->path()).isEmpty());
    QVERIFY(!QFileInfo::exists(download_lock_path_for(dir.filePath("P_1/f1.bin"))));
    QVERIFY(!QFileInfo::exists(sync_meta_path(_sync_dir->path())));
    QStringList after = log.events.mid(events_at_stop);
    after.removeAll("progress");
    QVERIFY2(after.isEmpty(), qPrintable(after.join('\n')));
    QCOMPARE(log.count("file_failed"), 0);
    QCOMPARE(log.count("error"), 0);
}

// Records reach the meta file at most once a second while files arrive; a stop
// writes those of the files already in place at once, and nothing of the file
// whose transfer it aborted.
void TestSyncWorker::stop_puts_the_files_in_place_on_record() {
    // f1 and f2 arrive at full speed, then f3 needs about 7.5 s. This holds the worker in a
    // transfer while the records of the first two may still be waiting to be written.
    _proxy->add_fault({{"path", "/s3/events/evt-1/P_1/f3.bin"}, {"throttle_bps", 40000}});
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.events.contains("file_finished P_1/f2.bin"), WAIT_MS);
    w->stop();
    QVERIFY(w->isFinished());
    const ordered_json meta = read_json_file(sync_meta_path(_sync_dir->path()));
    QCOMPARE(meta.size(), size_t(2));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(meta.contains(FIVE[i].toStdString()));
        QCOMPARE(read_all(QDir(_sync_dir->path()).filePath(FIVE[i])), pattern_bytes(FILE_SIZE, i + 1));
    }
    QVERIFY(!QFileInfo::exists(QDir(_sync_dir->path()).filePath(FIVE[2])));
    QVERIFY(part_files_below(_sync_dir->path()).isEmpty());
    // Records not yet written are held in memory by the writer; one left here would be lost with
    // the worker, and its file would be downloaded again.
    QCOMPARE(w->meta_writer().pending(), size_t(0));
    QCOMPARE(log.count("error"), 0);
}

void TestSyncWorker::locked_target_is_skipped_not_failed() {
    // Another writer (another window) holds the first file's lock.
    const QString f1 = QDir(_sync_dir->path()).filePath("P_1/f1.bin");
    // The lock file lies beside its target, so the programme folder has to exist before the lock
    // can be taken.
    QDir().mkpath(QFileInfo(f1).path());
    // The holder is this test's own process, which is alive, so the worker cannot treat the lock
    // as left behind. It fails to get it just as it would against another process.
    auto other = std::make_unique<QLockFile>(download_lock_path_for(f1));
    QVERIFY(other->tryLock(0));

    // In manual mode no timed cycle follows, so the counts below describe one cycle until the
    // trigger.
    auto w = make_worker(0);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status error") == 1, WAIT_MS);
    QVERIFY(log.events.contains("file_skipped P_1/f1.bin"));
    QCOMPARE(log.count("file_failed"), 0);
    // The locked file does not hold up the others: the remaining four are downloaded and recorded
    // in the same cycle.
    QCOMPARE(log.count("file_finished"), 4);
    QVERIFY(log.events.contains("finished 4 0"));
    // The skipped file is not synced: the cycle does not end as "current".
    QCOMPARE(log.count("status current"), 0);
    QCOMPARE(log.count("error"), 1);
    QVERIFY(log.events.contains("error 1 Datei(en) übersprungen (werden anderswo geladen)"));
    QVERIFY(log.events.contains("log info Übersprungen (wird gerade anderswo geladen): f1.bin"));
    QVERIFY(!QFileInfo::exists(f1));
    QVERIFY(!read_json_file(sync_meta_path(_sync_dir->path())).contains("P_1/f1.bin"));

    // Once the other writer has let go, the next cycle fetches it.
    other.reset();
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("finished") == 2, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w->stop();
    // One file fetched, four found current. The error count stays at one, so the second cycle
    // raised none.
    QVERIFY(log.events.contains("finished 1 4"));
    QCOMPARE(log.count("error"), 1);
    QCOMPARE(read_all(f1), pattern_bytes(FILE_SIZE, 1));
}

void TestSyncWorker::lock_of_a_dead_process_is_taken_over() {
    // A process that held the lock has died without removing it.
    const qint64 dead_pid = ended_process_id();
    QVERIFY(dead_pid > 0);
    const QString f1 = QDir(_sync_dir->path()).filePath("P_1/f1.bin");
    write_file(_sync_dir->path(), "P_1/.f1.bin.orvi-part.lock",
               lock_file_text(dead_pid));
    write_file(_sync_dir->path(), "P_1/.f1.bin.orvi-part", QByteArray(1000, 'z'));  // its half-written file

    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w->stop();
    QCOMPARE(log.count("file_finished"), 5);
    QCOMPARE(read_all(f1), pattern_bytes(FILE_SIZE, 1));
    QVERIFY(part_files_below(_sync_dir->path()).isEmpty());
    QVERIFY(!QFileInfo::exists(download_lock_path_for(f1)));
}

void TestSyncWorker::replacement_starts_after_the_old_worker_has_let_go() {
    // The old worker is held up where no transfer can be aborted: its token
    // renewal takes 7 s, longer than stop() waits.
    _proxy->add_fault({{"path", "/prod/sync/list/"}, {"count", 1}, {"status", 401}});
    DevProxy* server = _proxy.get();
    // Set on the old worker's thread and polled on this one, hence atomic. The shared pointer
    // keeps the flag alive as long as the callback that holds it.
    auto renewing = std::make_shared<std::atomic<bool>>(false);
    auto slow_renewal = [server, renewing] {
        *renewing = true;
        QThread::msleep(7000);
        return fetch_token(*server);
    };
    // release() hands the worker to the slot, which deletes it later. The QPointer turns null at
    // that moment, so the test can see the deletion without touching a freed object.
    auto* old_worker = make_worker(60, slow_renewal).release();
    QPointer<SyncWorker> old = old_worker;
    SyncWorkerSlot slot;
    QList<SyncWorker*> started;
    connect(&slot, &SyncWorkerSlot::worker_started, this, [&](SyncWorker* w) { started << w; });
    slot.replace(old_worker);
    QCOMPARE(started.size(), 1);
    // Replacing the worker before the renewal has begun would let stop() end it quickly, and there
    // would be no overlap to test.
    QTRY_VERIFY_WITH_TIMEOUT(renewing->load(), WAIT_MS);

    auto* next = make_worker(60).release();
    SignalLog log(next);
    // Recorded at the moment the new worker reports its start; a check at the end of the test
    // would pass even if both had worked in the folder at once.
    bool old_gone_at_start = false;
    connect(next, &SyncWorker::sync_started, this, [&] { old_gone_at_start = !old || old->isFinished(); });
    slot.replace(next);  // stops the old one: its bounded wait ends before it does
    // stop() gives up after 5000 ms, while the renewal takes 7000 ms: about 2 s remain in which
    // the old thread still runs. During them current() already names the new worker, but
    // worker_started has not been emitted for it.
    QVERIFY(old && old->isRunning());
    QVERIFY(slot.waiting());
    QCOMPARE(slot.current(), next);
    QCOMPARE(started.size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    // The second start follows by itself when the old thread ends; nothing in the test calls the
    // slot again.
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.last(), next);
    QVERIFY(old_gone_at_start);
    QTRY_VERIFY(!old);  // deleted once its thread had ended
    QCOMPARE(log.count("error"), 0);
    QCOMPARE(log.count("file_finished"), 5);
    for (int i = 0; i < FIVE.size(); ++i)
        QCOMPARE(read_all(QDir(_sync_dir->path()).filePath(FIVE[i])), pattern_bytes(FILE_SIZE, i + 1));
    slot.stop();
    QVERIFY(!slot.current());
}

// The test functions defined below this line run as well: Qt Test finds them through the class's
// meta-object, in the order of their declaration.
QTEST_GUILESS_MAIN(TestSyncWorker)
#include "test_sync_worker.moc"

// Names up to what the file system takes sync like any other: their temporary
// file, description and lock get short names of their own.
void TestSyncWorker::long_names_sync() {
    QStringList names = {QString(236, 'b') + ".mp4", QString(251, 'c') + ".mov", QString(120, QChar(0xe4))};
    // Wine keeps names on the host's file system, at most 255 bytes of UTF-8 each,
    // where NTFS takes 255 UTF-16 units: the umlaut name's lock (256 bytes) cannot
    // be made there.
    const bool wine_name_limit = running_under_wine();
    if (wine_name_limit) names.removeLast();
    for (int i = 0; i < names.size(); ++i) set_file("P_1/" + names[i], pattern_bytes(FILE_SIZE, 10 + i));
    auto w = make_worker(60);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") + log.count("status error") == 1, WAIT_MS);
    w->stop();
    QVERIFY2(log.events.contains("status current"), qPrintable(log.events.join('\n')));
    QVERIFY(log.events.contains(QString("finished %1 0").arg(FIVE.size() + names.size())));
    const ordered_json meta = read_json_file(sync_meta_path(_sync_dir->path()));
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(read_all(QDir(_sync_dir->path()).filePath("P_1/" + names[i])), pattern_bytes(FILE_SIZE, 10 + i));
        QVERIFY(meta.contains(("P_1/" + names[i]).toStdString()));
    }
    const QStringList left = QDir(_sync_dir->path() + "/P_1").entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left.size(), FIVE.size() + names.size());
    if (wine_name_limit)
        QSKIP("Wine: names are stored on the host's file system, at most 255 bytes of UTF-8 each (NTFS takes "
              "255 UTF-16 units), so the name of 120 umlauts was left out");
}

// A file listed beside a folder of its name, or twice in different case, is
// refused before any download: one line per cycle, never a download that fails
// at its rename.
void TestSyncWorker::conflicting_listing_fails_once_per_cycle() {
    // "P_1/a" would have to be a file and a folder at once, and Readme.bin and README.BIN are one
    // name where case is ignored. Three of the four records are refused: the file "P_1/a" and both
    // spellings. "P_1/a/b.bin" remains.
    const ordered_json sync = {
        {"events",
         {{"evt-2",
           {{"files",
             {{{"relative_path", "P_1/a"}, {"filename", "a"}, {"file", "store/P_1/f1.bin"}},
              {{"relative_path", "P_1/a/b.bin"}, {"filename", "b.bin"}, {"file", "store/P_1/f2.bin"}},
              {{"relative_path", "P_1/Readme.bin"}, {"filename", "Readme.bin"}, {"file", "store/P_1/f3.bin"}},
              {{"relative_path", "P_1/README.BIN"}, {"filename", "README.BIN"}, {"file", "store/P_1/f4.bin"}}}}}}}}};
    // Replaces the server from init(), since this scenario needs evt-2 and a token that is valid
    // for it. The files in the server folder are used again under the new names.
    _proxy = std::make_unique<DevProxy>(sync_scenario(sync, {"evt-2"}), _server_dir->path());
    QVERIFY(_proxy->ok());
    auto client = std::make_shared<SyncClient>(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    auto w = std::make_unique<SyncWorker>(client, "evt-2", _sync_dir->path(), 0);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    w->stop();
    QCOMPARE(log.count("list 1 0"), 1);
    // The second cycle finds the one accepted file current. Refused records stay out of both
    // numbers, so they don't keep the cycle from ending as current.
    QCOMPARE(log.count("list 0 1"), 1);
    QCOMPARE(log.count("file_started"), 1);
    QVERIFY(log.events.contains("file_started 1/1 b.bin P_1/a/b.bin"));
    QCOMPARE(log.count("file_failed"), 0);
    // One line in each of the two cycles, naming the number of refused paths; the next check shows
    // that no other error line was written.
    QCOMPARE(log.count("log error SECURITY: 3 Pfad(e) der Dateiliste abgelehnt: "), 2);
    QCOMPARE(log.count("log error"), 2);
    QCOMPARE(read_all(QDir(_sync_dir->path()).filePath("P_1/a/b.bin")), pattern_bytes(FILE_SIZE, 2));
    QVERIFY(!QFileInfo::exists(QDir(_sync_dir->path()).filePath("P_1/Readme.bin")));
}

// A meta file that is there but cannot be read is never replaced by this
// worker's records alone: the files still sync, the cycle says why it is not
// current, and the records follow once the file can be read.
void TestSyncWorker::unreadable_meta_is_never_replaced() {
    const QString meta = sync_meta_path(_sync_dir->path());
    // A link to itself: there, but every attempt to open it fails.
    MAKE_SYMLINK(SYNC_META_FILE, meta, false);
    auto w = make_worker(0);
    SignalLog log(w.get());
    OutputCapture out;
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status error") == 1, WAIT_MS);
    const QString printed = out.text();
    QCOMPARE(log.count("file_finished"), 5);
    QCOMPARE(log.count("status current"), 0);
    for (int i = 0; i < FIVE.size(); ++i)
        QCOMPARE(read_all(QDir(_sync_dir->path()).filePath(FIVE[i])), pattern_bytes(FILE_SIZE, i + 1));
    QVERIFY(QFileInfo(meta).isSymLink());
    QCOMPARE(log.count("error "), 1);
    QVERIFY2(log.events.filter(QRegularExpression("^error .*meta file cannot be read")).size() == 1,
             qPrintable(log.events.join('\n')));
    // Said once, not once per attempt.
    QCOMPARE(printed.count("records kept for the next"), 1);

    // Readable again: the next cycle ends current with every record written.
    QVERIFY(QFile::remove(meta));
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    w->stop();
    QCOMPARE(read_json_file(meta).size(), size_t(5));
}

void TestSyncWorker::kept_parts_are_cleaned_up() {
    const QString root = _sync_dir->path();
    auto desc = [](const char* etag, qint64 size, const char* event) {
        ordered_json d{{"etag", etag}, {"size", size}, {"last_modified", ""}};
        if (*event) d["event_id"] = event;
        return QByteArray::fromStdString(d.dump());
    };
    auto exists = [&](const QString& rel) { return QFileInfo::exists(QDir(root).filePath(rel)); };
    const QString hashed = "Old/" + part_name_for(QString(240, 'o'));
    // Left by this event: kept beginnings of files that are no longer listed,
    // one in a folder the listing no longer has, one of a long name.
    write_file(root, "P_1/.gone.bin.orvi-part", QByteArray(1000, 'g'));
    write_file(root, "P_1/.gone.bin.orvi-part.json", desc("\"g\"", 5000000, "evt-1"));
    write_file(root, hashed, QByteArray(1000, 'o'));
    write_file(root, hashed + ".json", desc("\"o\"", 5000000, "evt-1"));
    // Another event's kept beginning, which its own worker will continue.
    write_file(root, "Q_9/.other.bin.orvi-part", QByteArray(1000, 'q'));
    write_file(root, "Q_9/.other.bin.orvi-part.json", desc("\"q\"", 5000000, "evt-2"));
    // What no download continues, whoever left it: a description without its
    // temporary file, a temporary file without description, a dead process's lock.
    write_file(root, "Q_9/.lost.bin.orvi-part.json", desc("\"l\"", 5000000, ""));
    write_file(root, "Q_9/.small.bin.orvi-part", "s");
    const qint64 dead_pid = ended_process_id();
    QVERIFY(dead_pid > 0);
    write_file(root, "Q_9/.dead.bin.orvi-part.lock",
               lock_file_text(dead_pid));
    // One that a running download of this event holds right now.
    write_file(root, "P_1/.held.bin.orvi-part", QByteArray(1000, 'h'));
    write_file(root, "P_1/.held.bin.orvi-part.json", desc("\"h\"", 5000000, "evt-1"));
    QLockFile held(QDir(root).filePath("P_1/.held.bin.orvi-part.lock"));
    QVERIFY(held.tryLock(0));

    auto w = make_worker(0);
    SignalLog log(w.get());
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
    for (const QString& rel : {QString("P_1/.gone.bin.orvi-part"), QString("P_1/.gone.bin.orvi-part.json"), hashed,
                               hashed + ".json", QString("Q_9/.lost.bin.orvi-part.json"),
                               QString("Q_9/.small.bin.orvi-part"), QString("Q_9/.dead.bin.orvi-part.lock")})
        QVERIFY2(!exists(rel), qPrintable(rel));
    for (const char* rel : {"Q_9/.other.bin.orvi-part", "Q_9/.other.bin.orvi-part.json", "P_1/.held.bin.orvi-part",
                            "P_1/.held.bin.orvi-part.json", "P_1/.held.bin.orvi-part.lock"})
        QVERIFY2(exists(rel), rel);
    for (const QString& rel : FIVE) QVERIFY(exists(rel));

    // A listed file's kept beginning of a version that has changed goes as well.
    write_file(root, "P_1/.f2.bin.orvi-part", QByteArray(1000, 'v'));
    write_file(root, "P_1/.f2.bin.orvi-part.json", desc("\"old\"", FILE_SIZE, "evt-1"));
    w->trigger_now();
    QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
    w->stop();
    QVERIFY(!exists("P_1/.f2.bin.orvi-part"));
    QVERIFY(!exists("P_1/.f2.bin.orvi-part.json"));
    QVERIFY(exists("Q_9/.other.bin.orvi-part"));
}
