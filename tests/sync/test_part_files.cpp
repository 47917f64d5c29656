// A download's own files beside its target: their names for every name a file
// system takes, and when a download lock held by somebody else may be taken over.
#include "core/json_io.h"
#include "sync/part_files.h"
#include "sync_test_util.h"

#include <QDateTime>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A name's length as the file system counts it: bytes, or UTF-16 units on Windows.
qsizetype units_of(const QString& name) {
#ifdef _WIN32
    return name.size();
#else
    return QFile::encodeName(name).size();
#endif
}

// Sets the file's modification time `ms` milliseconds into the past, also while
// another holder has it open (on Windows a held QLockFile shares reading only;
// changing attributes needs no share).
void age_file(const QString& path, qint64 ms) {
    const QDateTime when = QDateTime::currentDateTime().addMSecs(-ms);
#ifdef _WIN32
    const HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY2(h != INVALID_HANDLE_VALUE, qPrintable(QString("error %1").arg(GetLastError())));
    // FILETIME counts 100 ns steps since 1601-01-01.
    const quint64 ticks = quint64(when.toMSecsSinceEpoch() + 11644473600000LL) * 10000;
    const FILETIME ft{DWORD(ticks & 0xffffffff), DWORD(ticks >> 32)};
    const bool set = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    QVERIFY(set);
#else
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
#endif
}

}  // namespace

// Qt Test calls each `_data` function first and then runs the test of the same name once per row.
class TestPartFiles : public QObject {
    Q_OBJECT
private slots:
    void every_accepted_name_gets_its_files_data();
    void every_accepted_name_gets_its_files();
    void kinds_of_names_data();
    void kinds_of_names();
    void lock_taken_over_only_when_nobody_can_be_alive_data();
    void lock_taken_over_only_when_nobody_can_be_alive();
};

void TestPartFiles::every_accepted_name_gets_its_files_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");  // the form earlier versions used
    QTest::newRow("ordinary") << "report.pdf" << true;
    QTest::newRow("232 bytes") << QString(232, 'a') << true;
    QTest::newRow("233 bytes") << QString(233, 'a') << false;
    QTest::newRow("240 bytes") << QString(236, 'b') + ".mp4" << false;
    QTest::newRow("255 bytes") << QString(251, 'c') + ".mov" << false;
    // 240 bytes in UTF-8, but 120 units where names are UTF-16 (Windows).
#ifdef _WIN32
    QTest::newRow("120 umlauts, 240 bytes") << QString(120, QChar(0xe4)) << true;
#else
    QTest::newRow("120 umlauts, 240 bytes") << QString(120, QChar(0xe4)) << false;
#endif
    QTest::newRow("hidden, long") << "." + QString(250, 'd') << false;
}

void TestPartFiles::every_accepted_name_gets_its_files() {
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath(name);
    write_file(dir.path(), name, "the previous version");  // the name itself is accepted

    const QString part = part_path_for(target);
    const QString info = part_info_path_for(target);
    const QString lock_path = download_lock_path_for(target);
    const QString part_name = QFileInfo(part).fileName();
    QCOMPARE(part_name == "." + name + ".orvi-part", plain);
    QCOMPARE(part_name, part_name_for(name));
    QCOMPARE(QFileInfo(part).path(), dir.path());
    QCOMPARE(info, part + ".json");
    QCOMPARE(lock_path, part + ".lock");
    // Room for what is added to them on their way (".XXXXXX", ".rmlock").
    for (const QString& p : {info, lock_path}) QVERIFY2(units_of(QFileInfo(p).fileName()) + 7 <= 255, qPrintable(p));
    QCOMPARE(part_file_kind(QFileInfo(part).fileName()), PartFileKind::part);
    QCOMPARE(part_file_kind(QFileInfo(info).fileName()), PartFileKind::description);
    QCOMPARE(part_file_kind(QFileInfo(lock_path).fileName()), PartFileKind::lock);
    QCOMPARE(part_file_kind(name), PartFileKind::none);

    if (running_under_wine()) {
        for (const QString& p : {part, info, lock_path})
            if (QFileInfo(p).fileName().toUtf8().size() > 255)
                QSKIP("Wine: names are stored on the host's file system, at most 255 bytes of UTF-8 each "
                      "(NTFS takes 255 UTF-16 units)");
    }
    // The files themselves can be made: the lock, the description (through a
    // temporary file of its own) and the temporary file.
    QLockFile lock(lock_path);
    QCOMPARE(take_download_lock(lock), DownloadLockTake::taken);
    write_file_atomic(info, "{}");
    QCOMPARE(read_all(info), QByteArray("{}"));
    write_file(dir.path(), QFileInfo(part).fileName(), "new");
    QCOMPARE(read_all(part), QByteArray("new"));
    lock.unlock();
    QVERIFY(!QFileInfo::exists(lock_path));
}

void TestPartFiles::kinds_of_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    // The short form has a fixed length of 11 + 32 = 43 characters, so `.json` or `.lock` and 7
    // more bytes bring it to just 55.
    const QString hashed = ".orvi-part-" + QString(32, 'e');
    QTest::newRow("plain part") << ".a.orvi-part" << int(PartFileKind::part);
    // Capitals and a trailing dot can name the same file on Windows, so these spellings have to be
    // recognised too.
    QTest::newRow("plain part, capitals") << ".a.ORVI-PART" << int(PartFileKind::part);
    QTest::newRow("plain part, trailing dot") << ".a.orvi-part." << int(PartFileKind::part);
    QTest::newRow("description, capitals") << ".big.bin.ORVI-PART.JSON" << int(PartFileKind::description);
    QTest::newRow("lock") << ".a.orvi-part.lock" << int(PartFileKind::lock);
    QTest::newRow("hashed part") << hashed << int(PartFileKind::part);
    QTest::newRow("hashed description") << hashed + ".json" << int(PartFileKind::description);
    QTest::newRow("hashed lock") << hashed + ".lock" << int(PartFileKind::lock);
    // A helper file's own temporary file is none of the three kinds, yet it still counts as a
    // download's file, which `other` expresses.
    QTest::newRow("description on its way") << ".a.orvi-part.json.Xa1b2C" << int(PartFileKind::other);
    QTest::newRow("lock on its way") << ".a.orvi-part.lock.rmlock" << int(PartFileKind::other);
    // A plain comparison of characters would miss this spelling.
    QTest::newRow("full-width letters") << QString::fromUtf8(".a.\xef\xbd\x8frvi-part") << int(PartFileKind::part);
    // The leading dot is part of the pattern: without it the file is treated as the user's own.
    QTest::newRow("not hidden") << "a.orvi-part" << int(PartFileKind::none);
    QTest::newRow("ordinary") << ".hidden" << int(PartFileKind::none);
}

void TestPartFiles::kinds_of_names() {
    QFETCH(QString, name);
    QFETCH(int, kind);
    QCOMPARE(int(part_file_kind(name)), kind);
    // Every kind except `none` counts as temporary, `other` included, so the two functions cannot
    // drift apart.
    QCOMPARE(is_download_temp_name(name), kind != int(PartFileKind::none));
}

void TestPartFiles::lock_taken_over_only_when_nobody_can_be_alive_data() {
    QTest::addColumn<QString>("holder");  // "empty", "elsewhere", "running", "dead"
    QTest::addColumn<qint64>("age_ms");
    QTest::addColumn<bool>("taken");
    // One minute beyond the limit, so coarse file times or a slow run cannot tip the result.
    const qint64 old = DOWNLOAD_LOCK_STALE_MS + 60000;
    // Age decides only where the holder cannot be checked, that is for an empty file or another
    // computer's. A process on this machine can be looked up: a running one keeps its lock however
    // old it is, and a dead one loses it at once.
    QTest::newRow("empty lock file, new") << "empty" << qint64(0) << false;
    QTest::newRow("empty lock file, old") << "empty" << old << true;
    QTest::newRow("another computer's, new") << "elsewhere" << qint64(0) << false;
    QTest::newRow("another computer's, old") << "elsewhere" << old << true;
    QTest::newRow("running here, old") << "running" << old << false;
    QTest::newRow("died here, new") << "dead" << qint64(0) << true;
}

void TestPartFiles::lock_taken_over_only_when_nobody_can_be_alive() {
    QFETCH(QString, holder);
    QFETCH(qint64, age_ms);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath("P/big.bin");
    QDir().mkpath(QFileInfo(target).path());
    const QString path = download_lock_path_for(target);
    std::unique_ptr<QLockFile> running;
    if (holder == "running") {
        running = std::make_unique<QLockFile>(path);
        QVERIFY(running->tryLock(0));
    } else if (holder == "empty") {
        write_file(QFileInfo(path).path(), QFileInfo(path).fileName(), QByteArray());
    } else {
        qint64 pid = QCoreApplication::applicationPid();
        QString host = "another-computer.example";
        if (holder == "dead") {
            pid = ended_process_id();
            QVERIFY(pid > 0);
            host = lock_file_host_name();
        }
        write_file(QFileInfo(path).path(), QFileInfo(path).fileName(),
                   QByteArray::number(pid) + "\norvi-tools\n" + host.toUtf8() + "\n");
    }
    if (age_ms > 0) age_file(path, age_ms);

    QLockFile lock(path);
    QCOMPARE(take_download_lock(lock) == DownloadLockTake::taken, taken);
    if (taken) {
        // Ours now: it names this process.
        qint64 pid = 0;
        QString host, app;
        QVERIFY(lock.getLockInfo(&pid, &host, &app));
        QCOMPARE(pid, QCoreApplication::applicationPid());
    } else {
        QVERIFY(QFileInfo::exists(path));
    }
}

QTEST_GUILESS_MAIN(TestPartFiles)
#include "test_part_files.moc"
