// A sync process killed with SIGKILL in the middle of a download leaves a valid
// meta file, and the next run completes the folder.
#include "sync/local_inventory.h"
#include "sync/sync_meta.h"
#include "sync_test_util.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSyncKill : public QObject {
    Q_OBJECT
private slots:
    void killed_mid_sync_then_next_run_completes();
    void killed_among_many_small_files_leaves_whole_records();
    void killed_during_a_resumable_transfer_then_next_run_resumes();
};

namespace {

// Programme folders P_1 ... P_count, served from store/P_i.
ordered_json programme_folders(int count) {
    ordered_json folders = ordered_json::array();
    for (int i = 1; i <= count; ++i)
        folders.push_back({{"dir", QString("store/P_%1").arg(i).toStdString()},
                           {"program_folder", QString("P_%1").arg(i).toStdString()}});
    return folders;
}

// The child's arguments for syncing event evt-1 of the server into `folder`.
QStringList child_args(const DevProxy& proxy, const QString& folder) {
    return {proxy.proxy_url(), QString::fromStdString(fetch_token(proxy)), "evt-1", folder};
}

void start_child(QProcess& p, const QStringList& args) {
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString(ORVI_BIN_DIR) + "/orvi-sync-child", args);
}

}  // namespace

void TestSyncKill::killed_mid_sync_then_next_run_completes() {
    QTemporaryDir server_dir;
    QTemporaryDir sync_dir;
    const int n = 8;
    for (int i = 1; i <= n; ++i)
        write_file(server_dir.path(), QString("store/P_%1/file%1.bin").arg(i), pattern_bytes(200000, i));
    DevProxy proxy(sync_scenario({{"events", {{"evt-1", {{"folders", programme_folders(n)}}}}}}), server_dir.path());
    QVERIFY(proxy.ok());
    // Slow downloads, so the kill meets a file in transfer: two seconds a file, longer
    // than the meta file lags behind (one write a second) and than a poll under load.
    proxy.add_fault({{"path", "/s3/"}, {"throttle_bps", 100000}});

    const QStringList args = child_args(proxy, sync_dir.path());
    QProcess p;
    start_child(p, args);
    QVERIFY(p.waitForStarted(10000));

    // Wait until three files are on record and the fourth is being written.
    const QString meta_path = sync_meta_path(sync_dir.path());
    QTRY_VERIFY_WITH_TIMEOUT(_load_meta(sync_dir.path()).size() >= 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!part_files_below(sync_dir.path()).isEmpty(), 60000);
    p.kill();  // SIGKILL
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);

    // The meta file is whole and valid JSON; the leftover temporary file is not
    // part of the inventory.
    const ordered_json meta = read_json_file(meta_path);
    QVERIFY(meta.is_object());
    const size_t recorded = meta.size();
    QVERIFY(recorded >= 3 && recorded < size_t(n));
    const file_info_list local = load_local_synced_files(sync_dir.path());
    QCOMPARE(size_t(local.size()), recorded);
    for (const auto& f : local) QVERIFY(!f.filename.endsWith(".orvi-part"));

    // The next run completes the folder and leaves no temporary file behind.
    proxy.clear_faults();
    QProcess again;
    start_child(again, args + QStringList{"--once"});
    QVERIFY(again.waitForFinished(60000));
    QCOMPARE(again.exitCode(), 0);
    QVERIFY(QString::fromUtf8(again.readAllStandardOutput()).contains("status current"));
    QCOMPARE(read_json_file(meta_path).size(), size_t(n));
    for (int i = 1; i <= n; ++i)
        QCOMPARE(read_all(QDir(sync_dir.path()).filePath(QString("P_%1/file%1.bin").arg(i))), pattern_bytes(200000, i));
    QVERIFY(part_files_below(sync_dir.path()).isEmpty());
}

// Many small files: the meta file is rewritten after each one, so a kill at an
// arbitrary moment very likely meets such a rewrite. The file is whole and valid
// all the same, every file it records is whole on disk, and the next run
// completes the folder.
void TestSyncKill::killed_among_many_small_files_leaves_whole_records() {
    QTemporaryDir server_dir;
    QTemporaryDir sync_dir;
    const int n = 600;
    for (int i = 0; i < n; ++i)
        write_file(server_dir.path(), QString("store/P_%1/f%2.bin").arg(i / 100 + 1).arg(i), pattern_bytes(3000, i));
    DevProxy proxy(sync_scenario({{"events", {{"evt-1", {{"folders", programme_folders(n / 100)}}}}}}),
                   server_dir.path());
    QVERIFY(proxy.ok());

    const QStringList args = child_args(proxy, sync_dir.path());
    QProcess p;
    start_child(p, args);
    QVERIFY(p.waitForStarted(10000));
    const QString meta_path = sync_meta_path(sync_dir.path());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(meta_path).size() > 0, 60000);
    p.kill();  // SIGKILL
    QVERIFY(p.waitForFinished(10000));

    const ordered_json meta = read_json_file(meta_path);
    QVERIFY(meta.is_object());
    QVERIFY(meta.size() >= 1 && meta.size() < size_t(n));
    for (auto it = meta.begin(); it != meta.end(); ++it) {
        const QString rel = QString::fromStdString(it.key());
        const int i = rel.section("/f", 1).section(".", 0, 0).toInt();
        QCOMPARE(read_all(QDir(sync_dir.path()).filePath(rel)), pattern_bytes(3000, i));
        QCOMPARE(it->at("size").get<qint64>(), qint64(3000));
    }

    QProcess again;
    start_child(again, args + QStringList{"--once"});
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(read_json_file(meta_path).size(), size_t(n));
    QCOMPARE(load_local_synced_files(sync_dir.path()).size(), n);
    QVERIFY(part_files_below(sync_dir.path()).isEmpty());
}

// A file large enough to be resumed: what arrived before the kill stays, with
// its version beside it, and the next run (another server process, the same
// store) asks only for the rest and ends byte-identical.
void TestSyncKill::killed_during_a_resumable_transfer_then_next_run_resumes() {
    QTemporaryDir server_dir;
    QTemporaryDir sync_dir;
    const qint64 size = 8 * 1024 * 1024 + 777;
    const QByteArray content = pattern_bytes(size, 5);
    write_file(server_dir.path(), "store/P_1/film.bin", content);
    const ordered_json scenario = sync_scenario({{"events", {{"evt-1", {{"folders", programme_folders(1)}}}}}});
    const QString target = QDir(sync_dir.path()).filePath("P_1/film.bin");
    const QString part = part_path_for(target);
    {
        DevProxy proxy(scenario, server_dir.path());
        QVERIFY(proxy.ok());
        proxy.add_fault({{"path", "/s3/"}, {"throttle_bps", 2000000}});  // a few seconds for the file
        QProcess p;
        start_child(p, child_args(proxy, sync_dir.path()));
        QVERIFY(p.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() >= 1024 * 1024, 60000);
        p.kill();  // SIGKILL
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    }
    const qint64 kept = QFileInfo(part).size();
    QVERIFY(kept >= 1024 * 1024 && kept < size);
    QCOMPARE(read_all(part), content.left(kept));  // a correct beginning
    QVERIFY(QFileInfo::exists(part_info_path_for(target)));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(load_local_synced_files(sync_dir.path()).isEmpty());  // nothing on record

    DevProxy proxy(scenario, server_dir.path());
    QVERIFY(proxy.ok());
    QProcess again;
    start_child(again, child_args(proxy, sync_dir.path()) + QStringList{"--once"});
    QVERIFY(again.waitForFinished(60000));
    QCOMPARE(again.exitCode(), 0);
    QVERIFY(QString::fromUtf8(again.readAllStandardOutput()).contains("status current"));
    QCOMPARE(read_all(target), content);
    // One request for the rest, and only the rest was sent.
    QStringList ranges;
    for (const auto& r : proxy.recorded())
        if (r.value("path", std::string()).rfind("/s3/", 0) == 0)
            ranges << QString::fromStdString(r.value("range", std::string()));
    QCOMPARE(ranges, QStringList{QString("bytes=%1-").arg(kept)});
    QCOMPARE(proxy.stats()["counters"].value("s3_body_bytes", 0LL), size - kept);
    QVERIFY(read_json_file(sync_meta_path(sync_dir.path())).contains("P_1/film.bin"));
    QVERIFY(part_files_below(sync_dir.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(part_info_path_for(target)));
    QVERIFY(!QFileInfo::exists(download_lock_path_for(target)));
}

QTEST_GUILESS_MAIN(TestSyncKill)
#include "test_sync_kill.moc"
