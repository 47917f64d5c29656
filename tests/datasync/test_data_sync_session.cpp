// DataSyncSession against the stand-in server with real files, without widgets:
// sign-in and the token renewed once, an event changed while a file downloads,
// stop, wind-down, offline, a failed file and its retry, a start without a token;
// and the state of each file as reports arrive (a table of report sequences).
#include "datasync/data_sync_session.h"

#include "datasync/vip_marks.h"
#include "support/data_sync_session_test_access.h"
#include "support/temp_home.h"

#include "backend/bubble_client.h"
#include "sync/sync_client.h"
#include "sync/sync_worker.h"
#include "sync_test_util.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int WAIT_MS = 30000;
constexpr qint64 FILE_SIZE = 300000;
constexpr qint64 SLOW_SIZE = 4 * 1024 * 1024;  // streamed at 1 MB/s: under way for seconds

}  // namespace

class TestDataSyncSession : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _server_dir;
    std::unique_ptr<QTemporaryDir> _sync_dir;
    std::unique_ptr<DevProxy> _proxy;

    SyncTarget target(const char* event, int interval = 60) const {
        return {_proxy->proxy_url().toStdString(), QString(event), _sync_dir->path(), interval};
    }
    qint64 key_exchanges() { return _proxy->stats()["counters"].value("requests POST /prod/auth/token", 0LL); }
    bool exists(const QString& rel) const { return QFileInfo::exists(QDir(_sync_dir->path()).filePath(rel)); }
    static QStringList statuses(const SyncFileStates& files) {
        QStringList out;
        for (const SyncFileStates::Entry& e : files.entries()) out << e.file.relative_path + " " + e.status;
        return out;
    }

private slots:
    void init() {
        _server_dir = std::make_unique<QTemporaryDir>();
        _sync_dir = std::make_unique<QTemporaryDir>();
        const QString store = QDir(_server_dir->path()).filePath("store");
        for (int i = 1; i <= 3; ++i) write_file(store, QString("A_1/a%1.bin").arg(i), pattern_bytes(FILE_SIZE, i));
        write_file(store, "A_1/slow.bin", pattern_bytes(SLOW_SIZE, 9));
        write_file(store, "B_2/b1.bin", pattern_bytes(FILE_SIZE, 21));
        const auto folder = [](const char* dir, const char* name) {
            return ordered_json{{"dir", dir}, {"program_folder", name}, {"program_title", name}, {"program_type", "Talk"}};
        };
        const ordered_json sync = {{"events",
                                    {{"evt-a", {{"folders", {folder("store/A_1", "A_1")}}}},
                                     {"evt-b", {{"folders", {folder("store/B_2", "B_2")}}}}}}};
        _proxy = std::make_unique<DevProxy>(sync_scenario(sync, {"evt-a", "evt-b"}), _server_dir->path());
        QVERIFY(_proxy->ok());
    }
    void cleanup() {
        _proxy.reset();
        _sync_dir.reset();
        _server_dir.reset();
    }

    // Signed in once; a token the proxy refuses later is renewed by one key exchange
    // and the cycle goes on.
    void syncs_and_renews_a_refused_token_once() {
        DataSyncSession s;
        s.sign_in(_proxy->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        QVERIFY(s.signed_in());
        QCOMPARE(key_exchanges(), 1LL);
        SignalLog log(&s);
        QSignalSpy started(&s, &DataSyncSession::worker_started);
        QVERIFY(s.start(target("evt-a", 0)));
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
        QCOMPARE(started.count(), 1);
        QVERIFY(log.events.contains("finished 4 0"));
        QCOMPARE(read_all(QDir(_sync_dir->path()).filePath("A_1/a2.bin")), pattern_bytes(FILE_SIZE, 2));

        _proxy->add_fault({{"path", "/prod/sync/list/"}, {"status", 401}, {"count", 1}});
        s.trigger_now();
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 2, WAIT_MS);
        QCOMPARE(key_exchanges(), 2LL);
        QCOMPARE(log.count("status error"), 0);
        QVERIFY(s.client()->current_token() == s.backend()->jwt());
    }

    // The event changes while a file downloads: the old worker is let go and says
    // nothing more, the new one starts only after it has ended, and syncs the new event.
    void event_changed_during_a_download() {
        DataSyncSession s;
        s.sign_in(_proxy->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        _proxy->add_fault({{"path", "/s3/"}, {"throttle_bps", 1000000}});
        SignalLog log(&s);
        QVERIFY(s.start(target("evt-a")));
        QPointer<SyncWorker> first = s.worker();
        QTRY_VERIFY_WITH_TIMEOUT(log.count("file_started") >= 1, WAIT_MS);

        QSignalSpy started(&s, &DataSyncSession::worker_started);
        QVERIFY(s.start(target("evt-b")));
        QVERIFY(s.worker() != first.data());
        QCOMPARE(s.worker()->event_id, QString("evt-b"));
        const int cut = int(log.events.size());
        QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, WAIT_MS);
        QVERIFY(!first || first->isFinished());  // let go before its successor began
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
        QVERIFY(exists("B_2/b1.bin"));
        for (const QString& e : log.events.mid(cut)) QVERIFY2(!e.contains("A_1/"), qPrintable(e));
        QVERIFY(!exists("A_1/slow.bin"));
    }

    // Stop during a download: the worker goes, nothing more is reported.
    void stop_during_a_download_says_nothing_more() {
        DataSyncSession s;
        s.sign_in(_proxy->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        _proxy->add_fault({{"path", "/s3/"}, {"throttle_bps", 1000000}});
        SignalLog log(&s);
        QSignalSpy ended(&s, &DataSyncSession::worker_ended);
        QVERIFY(s.start(target("evt-a")));
        QPointer<SyncWorker> worker = s.worker();
        QTRY_VERIFY_WITH_TIMEOUT(log.count("file_started") >= 1, WAIT_MS);
        s.stop();
        const int cut = int(log.events.size());
        QVERIFY(!s.worker());
        QVERIFY(!s.client());
        QVERIFY(!s.running());
        QTRY_VERIFY_WITH_TIMEOUT(!worker, 10000);  // deleted once its thread has ended
        QTest::qWait(200);
        QCOMPARE(log.events.mid(cut), QStringList());
        QCOMPARE(ended.count(), 0);
    }

    // Wind-down after the first cycle (orvi-sync --once): what the worker still says
    // arrives, then worker_ended.
    void wind_down_after_a_cycle() {
        DataSyncSession s;
        s.sign_in(_proxy->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        SignalLog log(&s);
        QSignalSpy ended(&s, &DataSyncSession::worker_ended);
        connect(&s, &DataSyncSession::status_changed, this, [&s](const QString& status) {
            if (status == "current") s.wind_down();
        });
        QVERIFY(s.start(target("evt-a")));
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, WAIT_MS);
        QVERIFY(!s.running());
        QCOMPARE(log.count("finished 4 0"), 1);
        QCOMPARE(log.events.last(), QString("status current"));
    }

    // The proxy goes away after sign-in: the cycle ends offline, nothing is written.
    void proxy_gone_is_offline() {
        DataSyncSession s;
        s.sign_in(_proxy->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        const SyncTarget t = target("evt-a");
        _proxy.reset();
        SignalLog log(&s);
        QVERIFY(s.start(t));
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status offline") == 1, WAIT_MS);
        QCOMPARE(log.count("file_started"), 0);
        QVERIFY(!exists("A_1"));
        s.stop();
    }

    // One file the store refuses: its failure and reason, the others in place, the
    // cycle an error; the session keeps the failure (listing included) until the next
    // attempt, which succeeds.
    void failed_file() {
        DataSyncSession s;
        s.sign_in(_proxy->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        _proxy->add_fault({{"path", "/s3/events/evt-a/A_1/a2.bin"}, {"status", 403}});
        SignalLog log(&s);
        QVERIFY(s.start(target("evt-a", 0)));
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status error") == 1, WAIT_MS);
        QCOMPARE(log.count("file_failed A_1/a2.bin Link abgelaufen"), 1);
        QCOMPARE(log.count("file_finished"), 3);
        QVERIFY(!exists("A_1/a2.bin"));
        QVERIFY(exists("A_1/a3.bin"));
        QStringList states = statuses(s.files());
        states.sort();
        QCOMPARE(states, QStringList({"A_1/a1.bin synced", "A_1/a2.bin failed", "A_1/a3.bin synced",
                                      "A_1/slow.bin synced"}));
        QCOMPARE(s.files().failed_reason("A_1/a2.bin"), QString("Link abgelaufen"));

        _proxy->clear_faults();
        const int cut = int(log.events.size());
        s.trigger_now();
        QTRY_VERIFY_WITH_TIMEOUT(log.events.mid(cut).contains("finished 1 3"), WAIT_MS);
        // The second listing: a2 still to load and still failed until its attempt.
        QCOMPARE(s.files().counts().total, 4);
        QCOMPARE(s.files().counts().failed, 0);
        QVERIFY(s.files().failed_reasons().isEmpty());
        QVERIFY(exists("A_1/a2.bin"));
        for (const SyncFileStates::Entry& e : s.files().entries())
            if (e.file.relative_path == "A_1/a2.bin") QCOMPARE(e.status, QString("synced"));
        s.stop();
    }

    // What the session makes of report sequences, without a worker. Each step is one
    // report: "list P1,P2|S1" (to load | up to date), "start P", "done P", "fail P",
    // "skip P"; the expected statuses after the last one, and the failure reasons.
    void file_states_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("reasons");
        QTest::newRow("listing, then downloads")
            << QStringList{"list a,b|c", "start a", "done a", "start b", "done b"}
            << QStringList{"c synced", "a synced", "b synced"} << QStringList{};
        QTest::newRow("a failure lasts across listings until the next attempt")
            << QStringList{"list a,b|", "start a", "fail a", "list a,b|", "list b,a|"}
            << QStringList{"b pending", "a failed"} << QStringList{"a"};
        QTest::newRow("a new attempt is pending again")
            << QStringList{"list a|", "start a", "fail a", "list a|", "start a"}
            << QStringList{"a pending"} << QStringList{};
        QTest::newRow("a file that arrived is no longer failed")
            << QStringList{"list a|", "fail a", "done a"} << QStringList{"a synced"} << QStringList{};
        QTest::newRow("a skipped file waits, not failed")
            << QStringList{"list a|", "fail a", "skip a"} << QStringList{"a pending"} << QStringList{};
        QTest::newRow("an empty listing keeps the files")
            << QStringList{"list a|b", "list |"} << QStringList{"b synced", "a pending"} << QStringList{};
        QTest::newRow("a failure of a file no longer listed is forgotten")
            << QStringList{"list a,b|", "fail a", "list b|", "list a,b|"}
            << QStringList{"a pending", "b pending"} << QStringList{};
    }
    void file_states() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, reasons);
        using In = DataSyncSessionTestAccess;
        const auto records = [](const QString& names) {
            QList<file_info> list;
            for (const QString& n : names.split(',', Qt::SkipEmptyParts)) {
                file_info f;
                f.filename = f.relative_path = n;
                f.etag = "\"" + n + "\"";
                list << f;
            }
            return list;
        };
        DataSyncSession s;
        for (const QString& step : steps) {
            const QString verb = step.section(' ', 0, 0), arg = step.section(' ', 1);
            if (verb == "list") In::listing(s, records(arg.section('|', 0, 0)), records(arg.section('|', 1)));
            else if (verb == "start") In::file_started(s, 1, 1, arg, arg);
            else if (verb == "done") In::file_finished(s, arg, arg);
            else if (verb == "fail") In::file_failed(s, arg, arg, "Link abgelaufen");
            else if (verb == "skip") In::file_skipped(s, arg, arg);
        }
        QCOMPARE(statuses(s.files()), expected);
        QStringList failed = s.files().failed_reasons().keys();
        failed.sort();
        QCOMPARE(failed, reasons);
        const SyncFileStates::Counts c = s.files().counts();
        QCOMPARE(c.failed, int(reasons.size()));
        QCOMPARE(c.total, int(expected.size()));
    }

    // A listing the window must show: first ever (even empty), or different files or
    // statuses; the same listing again is not, and a file to load that was not
    // waiting before is reported as such.
    void listings_report_changes() {
        using In = DataSyncSessionTestAccess;
        DataSyncSession s;
        QList<SyncFileStates::Listing> seen;
        connect(&s, &DataSyncSession::files_listed, this, [&seen](const SyncFileStates::Listing& l) { seen << l; });
        file_info a, b;
        a.relative_path = "P_1/a.mp4";
        b.relative_path = "P_1/b.mp4";
        In::listing(s, {}, {});
        In::listing(s, {a}, {});
        In::listing(s, {a}, {});
        In::listing(s, {}, {a});
        In::listing(s, {b}, {a});
        const QList<std::pair<bool, bool>> want = {{true, false}, {true, true}, {false, false}, {true, false}, {true, true}};
        QCOMPARE(seen.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            QCOMPARE(seen[i].changed, want[i].first);
            QCOMPARE(seen[i].newly_pending, want[i].second);
        }
    }

    // VIP marks: set in the session and the shared file at once, the entries follow,
    // and marks another window wrote meanwhile are taken over.
    void vip_marks_follow_the_shared_file() {
        TemporaryHome home;
        DataSyncSession s;
        file_info a, b;
        a.relative_path = "P_1/a.mp4";
        b.relative_path = "P_1/b.mp4";
        DataSyncSessionTestAccess::listing(s, {}, {a, b});
        update_vip_mark("P_1/b.mp4", true);  // another window
        s.mark_vip("P_1/a.mp4", true);
        QCOMPARE(load_vip_marks(), QSet<QString>({"P_1/a.mp4", "P_1/b.mp4"}));
        for (const SyncFileStates::Entry& e : s.files().entries()) QVERIFY2(e.file._vip, qPrintable(e.file.relative_path));
        s.mark_vip("P_1/b.mp4", false);
        QCOMPARE(load_vip_marks(), QSet<QString>({"P_1/a.mp4"}));
        QVERIFY(!s.files().entries()[1].file._vip);
    }

    // Without sign-in, or with a refused key, nothing starts.
    void no_token_starts_nothing() {
        DataSyncSession s;
        QVERIFY(!s.signed_in());
        QVERIFY(!s.start(target("evt-a")));
        QVERIFY(!s.worker());
        QVERIFY_THROWS_EXCEPTION(InvalidKeyError, s.sign_in(_proxy->proxy_url().toStdString(), "wrong-key"));
        QVERIFY(!s.signed_in());
        QVERIFY(!s.start(target("evt-a")));
        QVERIFY(!s.worker());
    }
};

QTEST_GUILESS_MAIN(TestDataSyncSession)
#include "test_data_sync_session.moc"
