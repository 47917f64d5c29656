// MetaWriter on its own: writers that share one folder's meta file keep each
// other's records, whatever the order of their writes; the file keeps its written
// form; the flusher writes at most once per interval; a failed write keeps its
// entries for the next one.
#include "core/file_lock.h"
#include "core/json_io.h"
#include "sync/sync_meta.h"
#include "sync/sync_meta_writer.h"
#include "sync/sync_paths.h"
#include "sync_test_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <sys/fsuid.h>
#endif
#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <functional>
#include <map>
#include <memory>
#include <thread>

class TestSyncMetaWriter : public QObject {
    Q_OBJECT
private slots:
    void interleaved_writers_keep_each_others_records_data();
    void interleaved_writers_keep_each_others_records();
    void written_form_is_kept();
    void concurrent_writers_lose_nothing();
    void flusher_writes_at_most_once_per_interval();
    void failed_write_keeps_its_entries();
    void nothing_pending_writes_nothing();
    void unreadable_file_is_never_replaced_data();
    void unreadable_file_is_never_replaced();
};

namespace {

ordered_json entry(const std::string& etag) {
    return ordered_json{{"etag", etag}, {"size", 1}, {"synced_at", "2026-04-14T18:12:00"}, {"filename", "f"}};
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file as "key=etag" in file order.
QStringList meta_as_list(const QString& folder) {
    QStringList out;
    const ordered_json j = read_json_file(sync_meta_path(folder));
    for (auto it = j.begin(); it != j.end(); ++it)
        out << QString::fromStdString(it.key() + "=" + it->at("etag").get<std::string>());
    return out;
}

}  // namespace

// Steps: "A+k" writer A sets key k (its etag names the writer), "A!" writer A
// writes, "W:k" another program writes the whole file as it read it plus k,
// "X" the file is replaced by text that is no JSON.
void TestSyncMetaWriter::interleaved_writers_keep_each_others_records_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("alternating") << QStringList{"A+a1", "A!", "B+b1", "B!", "A+a2", "A!", "B+b2", "B!"}
                                 << QStringList{"a1=A", "b1=B", "a2=A", "b2=B"};
    QTest::newRow("both set before either writes")
        << QStringList{"A+a1", "B+b1", "A+a2", "B+b2", "B!", "A!"} << QStringList{"b1=B", "b2=B", "a1=A", "a2=A"};
    QTest::newRow("same path: last writer wins, place kept")
        << QStringList{"A+x", "A+a", "A!", "B+x", "B!", "A+y", "A!"} << QStringList{"x=B", "a=A", "y=A"};
    QTest::newRow("set twice before a write: the later entry")
        << QStringList{"A+a", "B+a", "A+a", "B!", "A!"} << QStringList{"a=A"};
    QTest::newRow("a whole-file writer between two writes")
        << QStringList{"A+a1", "A!", "W:w", "A+a2", "A!"} << QStringList{"a1=A", "w=W", "a2=A"};
    QTest::newRow("three writers")
        << QStringList{"A+a", "B+b", "C+c", "C!", "A!", "B!", "C+c2", "C!"} << QStringList{"c=C", "a=A", "b=B", "c2=C"};
    QTest::newRow("no JSON on disk counts as empty")
        << QStringList{"A+a1", "A!", "X", "B+b1", "B!", "A+a2", "A!"} << QStringList{"b1=B", "a2=A"};
}

void TestSyncMetaWriter::interleaved_writers_keep_each_others_records() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    std::map<QChar, std::unique_ptr<MetaWriter>> writers;
    auto writer = [&](QChar name) -> MetaWriter& {
        auto& w = writers[name];
        if (!w) w = std::make_unique<MetaWriter>(dir.path());
        return *w;
    };
    for (const QString& step : steps) {
        if (step.startsWith("W:")) {
            SyncMeta whole = _load_meta(dir.path());
            whole.set(step.mid(2).toStdString(), entry("W"));
            _save_meta(dir.path(), whole);
        } else if (step == "X") {
            QFile f(sync_meta_path(dir.path()));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("{\"cut\": ");
        } else if (step.endsWith('!')) {
            writer(step[0]).write();
        } else {
            writer(step[0]).set(step.mid(2).toStdString(), entry(QString(step[0]).toStdString()));
        }
    }
    QCOMPARE(meta_as_list(dir.path()), expected);
    for (auto& [name, w] : writers) QCOMPARE(w->pending(), size_t(0));
    // The lock is let go after each write.
    QVERIFY(!QFileInfo::exists(FileUpdateLock::lock_path_for(sync_meta_path(dir.path()))));
}

// The merged file is byte for byte what the whole-file writer makes of the same
// record: member order, two-blank indentation, \u escapes.
void TestSyncMetaWriter::written_form_is_kept() {
    QTemporaryDir dir;
    MetaWriter a(dir.path());
    MetaWriter b(dir.path());
    ordered_json expected = ordered_json::object();
    for (int i = 0; i < 40; ++i) {
        const std::string key = "Prog_" + std::to_string(i % 3) + "/Bühne ✓ " + std::to_string(i) + ".jpg";
        ordered_json e = entry("\"e" + std::to_string(i) + "\"");
        e["program_types"] = ordered_json::array({"Vortrag", "Präsentation"});
        expected[key] = e;
        MetaWriter& w = i % 2 ? b : a;
        w.set(key, e);
        if (i % 5 == 4) w.write();
        if (i % 7 == 6) (i % 2 ? a : b).write();
    }
    a.write();
    b.write();
    // Both wrote their entries in the order they set them; the expected order is
    // the order in which the file received them.
    const ordered_json on_disk = read_json_file(sync_meta_path(dir.path()));
    QCOMPARE(on_disk.size(), expected.size());
    for (auto it = expected.begin(); it != expected.end(); ++it) QCOMPARE(on_disk.at(it.key()), it.value());
    const QByteArray bytes = file_bytes(sync_meta_path(dir.path()));
    QCOMPARE(bytes, QByteArray::fromStdString(dump_indented(on_disk)));
    for (char c : bytes) QVERIFY(static_cast<unsigned char>(c) < 0x80);
}

// Two threads, each with its own writer (as two windows of one process), one
// writing every record at once, the other through the flusher: every record of
// both is in the file afterwards.
void TestSyncMetaWriter::concurrent_writers_lose_nothing() {
    QTemporaryDir dir;
    constexpr int PER_WRITER = 400;
    auto run = [&](char name, bool soon) {
        MetaWriter w(dir.path());
        for (int i = 0; i < PER_WRITER; ++i) {
            w.set(std::string(1, name) + "/" + std::to_string(i), entry(std::string(1, name)));
            if (soon) w.write_soon();
            else w.write(MetaWrite::replace);
        }
        w.write();
    };
    std::thread a(run, 'A', false);
    std::thread b(run, 'B', true);
    a.join();
    b.join();
    const ordered_json j = read_json_file(sync_meta_path(dir.path()));
    QCOMPARE(j.size(), size_t(2 * PER_WRITER));
    for (char name : {'A', 'B'})
        for (int i = 0; i < PER_WRITER; ++i)
            QCOMPARE(j.at(std::string(1, name) + "/" + std::to_string(i)).at("etag").get<std::string>(),
                     std::string(1, name));
}

// Many records handed to the flusher in a row: one write per interval at most,
// and the records reach the file without a further call.
void TestSyncMetaWriter::flusher_writes_at_most_once_per_interval() {
    QTemporaryDir dir;
    MetaWriter w(dir.path());
    QElapsedTimer clock;
    clock.start();
    constexpr int N = 3000;
    for (int i = 0; i < N; ++i) {
        w.set("P/" + std::to_string(i), entry("e"));
        w.write_soon();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.pending(), size_t(0), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(_load_meta(dir.path()).size(), size_t(N), 10000);
    const qint64 intervals = clock.elapsed() / MetaWriter::WRITE_INTERVAL_MS;
    QVERIFY2(w.writes() >= 1 && w.writes() <= intervals + 1,
             qPrintable(QString("%1 writes in %2 ms").arg(w.writes()).arg(clock.elapsed())));
    QVERIFY(w.bytes_written() >= QFileInfo(sync_meta_path(dir.path())).size());
}

// A write that cannot take the lock (another writer holds it) throws and keeps
// its entries; the next write after the lock is free writes them.
void TestSyncMetaWriter::failed_write_keeps_its_entries() {
    QTemporaryDir dir;
    MetaWriter w(dir.path());
    w.set("a", entry("1"));
    w.write();
    w.set("b", entry("2"));
    w.set("c", entry("3"));
    {
        FileUpdateLock other(sync_meta_path(dir.path()));
        QVERIFY_THROWS_EXCEPTION(FileError, w.write());
        QCOMPARE(w.pending(), size_t(2));
        w.set("b", entry("2b"));  // set while the write failed: the newer entry counts
    }
    QCOMPARE(meta_as_list(dir.path()), QStringList{"a=1"});
    w.write();
    QCOMPARE(meta_as_list(dir.path()), (QStringList{"a=1", "b=2b", "c=3"}));
    QCOMPARE(w.writes(), int64_t(2));
}

void TestSyncMetaWriter::nothing_pending_writes_nothing() {
    QTemporaryDir dir;
    MetaWriter w(dir.path());
    w.write();
    w.write_soon();
    QCOMPARE(w.writes(), int64_t(0));
    QVERIFY(!QFileInfo::exists(sync_meta_path(dir.path())));
}

// A meta file that is there but cannot be read holds records nobody knows:
// it is never replaced with this writer's alone. The entries stay pending and
// are merged in once it can be read.
void TestSyncMetaWriter::unreadable_file_is_never_replaced_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("another user's file, owner-only") << "other user";
    QTest::newRow("a link in a loop") << "link loop";
}

void TestSyncMetaWriter::unreadable_file_is_never_replaced() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString path = sync_meta_path(dir.path());
    MetaWriter theirs(dir.path());
    theirs.set("P/theirs", entry("t"));
    theirs.write();
    const QByteArray before = file_bytes(path);

    MetaWriter mine(dir.path());
    mine.set("P/mine", entry("m"));
    // Makes the file unreadable for this writer; undoes it.
    std::function<void()> lift;
    if (how == "other user") {
#ifdef _WIN32
        QSKIP("Windows: file permissions are access lists, which this test does not set");
#else
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        if (::geteuid() == 0) {
            // The file stays root's; this thread acts as another user, who may
            // write in the folder but not read the file.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
            ::setfsuid(65534);
            lift = [] { ::setfsuid(0); };
        } else {
            QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
            lift = [path] { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner); };
        }
#endif
    } else {
        QVERIFY(QFile::rename(path, path + ".aside"));
        MAKE_SYMLINK(SYNC_META_FILE, path, false);
        lift = [path] {
            QFile::remove(path);
            QFile::rename(path + ".aside", path);
        };
    }
    bool refused = false;
    try {
        mine.write();
    } catch (const FileError& e) {
        refused = QString(e.what()).contains("cannot be read");
    }
    lift();
    QVERIFY(refused);
    QCOMPARE(mine.pending(), size_t(1));
    QCOMPARE(file_bytes(path), before);

    mine.write();
    QCOMPARE(meta_as_list(dir.path()), (QStringList{"P/theirs=t", "P/mine=m"}));
}

QTEST_GUILESS_MAIN(TestSyncMetaWriter)
#include "test_sync_meta_writer.moc"
