// DataSyncSession against the stand-in server with real files, without widgets:
// sign-in and the token renewed once, an event changed while a file downloads,
// stop, wind-down, offline, a failed file, and a start without a token.
#include "datasync/data_sync_session.h"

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

    std::unique_ptr<QTemporaryDir> server_dir_;
    std::unique_ptr<QTemporaryDir> sync_dir_;
    std::unique_ptr<DevProxy> proxy_;

    SyncTarget target(const char* event, int interval = 60) const {
        return {proxy_->proxy_url().toStdString(), QString(event), sync_dir_->path(), interval};
    }
    qint64 key_exchanges() { return proxy_->stats()["counters"].value("requests POST /prod/auth/token", 0LL); }
    bool exists(const QString& rel) const { return QFileInfo::exists(QDir(sync_dir_->path()).filePath(rel)); }

private slots:
    void init() {
        server_dir_ = std::make_unique<QTemporaryDir>();
        sync_dir_ = std::make_unique<QTemporaryDir>();
        const QString store = QDir(server_dir_->path()).filePath("store");
        for (int i = 1; i <= 3; ++i) write_file(store, QString("A_1/a%1.bin").arg(i), pattern_bytes(FILE_SIZE, i));
        write_file(store, "A_1/slow.bin", pattern_bytes(SLOW_SIZE, 9));
        write_file(store, "B_2/b1.bin", pattern_bytes(FILE_SIZE, 21));
        const auto folder = [](const char* dir, const char* name) {
            return ordered_json{{"dir", dir}, {"program_folder", name}, {"program_title", name}, {"program_type", "Talk"}};
        };
        const ordered_json sync = {{"events",
                                    {{"evt-a", {{"folders", {folder("store/A_1", "A_1")}}}},
                                     {"evt-b", {{"folders", {folder("store/B_2", "B_2")}}}}}}};
        proxy_ = std::make_unique<DevProxy>(sync_scenario(sync, {"evt-a", "evt-b"}), server_dir_->path());
        QVERIFY(proxy_->ok());
    }
    void cleanup() {
        proxy_.reset();
        sync_dir_.reset();
        server_dir_.reset();
    }

    // Signed in once; a token the proxy refuses later is renewed by one key exchange
    // and the cycle goes on.
    void syncs_and_renews_a_refused_token_once() {
        DataSyncSession s;
        s.sign_in(proxy_->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        QVERIFY(s.signed_in());
        QCOMPARE(key_exchanges(), 1LL);
        SignalLog log(&s);
        QSignalSpy started(&s, &DataSyncSession::worker_started);
        QVERIFY(s.start(target("evt-a", 0)));
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status current") == 1, WAIT_MS);
        QCOMPARE(started.count(), 1);
        QVERIFY(log.events.contains("finished 4 0"));
        QCOMPARE(read_all(QDir(sync_dir_->path()).filePath("A_1/a2.bin")), pattern_bytes(FILE_SIZE, 2));

        proxy_->add_fault({{"path", "/prod/sync/list/"}, {"status", 401}, {"count", 1}});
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
        s.sign_in(proxy_->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        proxy_->add_fault({{"path", "/s3/"}, {"throttle_bps", 1000000}});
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
        s.sign_in(proxy_->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        proxy_->add_fault({{"path", "/s3/"}, {"throttle_bps", 1000000}});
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
        s.sign_in(proxy_->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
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
        s.sign_in(proxy_->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        const SyncTarget t = target("evt-a");
        proxy_.reset();
        SignalLog log(&s);
        QVERIFY(s.start(t));
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status offline") == 1, WAIT_MS);
        QCOMPARE(log.count("file_started"), 0);
        QVERIFY(!exists("A_1"));
        s.stop();
    }

    // One file the store refuses: its failure and reason, the others in place, the
    // cycle an error.
    void failed_file() {
        DataSyncSession s;
        s.sign_in(proxy_->proxy_url().toStdString(), TEST_ACCOUNT_KEY);
        proxy_->add_fault({{"path", "/s3/events/evt-a/A_1/a2.bin"}, {"status", 403}});
        SignalLog log(&s);
        QVERIFY(s.start(target("evt-a")));
        QTRY_VERIFY_WITH_TIMEOUT(log.count("status error") == 1, WAIT_MS);
        QCOMPARE(log.count("file_failed A_1/a2.bin Link abgelaufen"), 1);
        QCOMPARE(log.count("file_finished"), 3);
        QVERIFY(!exists("A_1/a2.bin"));
        QVERIFY(exists("A_1/a3.bin"));
    }

    // Without sign-in, or with a refused key, nothing starts.
    void no_token_starts_nothing() {
        DataSyncSession s;
        QVERIFY(!s.signed_in());
        QVERIFY(!s.start(target("evt-a")));
        QVERIFY(!s.worker());
        QVERIFY_THROWS_EXCEPTION(InvalidKeyError, s.sign_in(proxy_->proxy_url().toStdString(), "wrong-key"));
        QVERIFY(!s.signed_in());
        QVERIFY(!s.start(target("evt-a")));
        QVERIFY(!s.worker());
    }
};

QTEST_GUILESS_MAIN(TestDataSyncSession)
#include "test_data_sync_session.moc"
