// The meta file, the local inventory and the size text.
#include "sync/format_size.h"
#include "sync/local_inventory.h"
#include "sync/sync_meta.h"
#include "sync_test_util.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Checks that sync records keep their exact bytes, order and content through saving and loading,
// that damaged records read as empty while failed saves throw, and which records the local
// inventory lists. The class has no fields: tests that touch the disk build entries, usually from
// sample_record(), and write them into a temporary folder of their own. Qt Test calls a slot
// ending in _data first, then runs the slot of the same name once per row. The default locale set
// in format_size_text() is the one state that carries over to later tests.
class TestSyncMeta : public QObject {
    Q_OBJECT
private slots:
    void format_size_text_data();
    void format_size_text();
    void meta_written_form();
    void meta_keeps_member_order_and_replaces_in_place();
    void meta_dump_matches_json_writer();
    void synced_at_has_microseconds();
    void unreadable_meta_counts_as_empty_data();
    void unreadable_meta_counts_as_empty();
    void save_replaces_atomically_data();
    void save_replaces_atomically();
    void save_failure_reaches_caller_data();
    void save_failure_reaches_caller();
    void inventory_filters_and_fallbacks();
    void inventory_entry_not_object_fails();
};

void TestSyncMeta::format_size_text_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QString("0 B");
    QTest::newRow("512") << qint64(512) << QString("512 B");
    QTest::newRow("1023") << qint64(1023) << QString("1023 B");
    QTest::newRow("1024") << qint64(1024) << QString("1.0 KB");
    QTest::newRow("1536") << qint64(1536) << QString("1.5 KB");
    // The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it is divided by
    // 1024, giving 1023.999, which one decimal place shows as 1024.0 KB and not 1.0 MB.
    QTest::newRow("just below MB") << qint64(1048575) << QString("1024.0 KB");
    QTest::newRow("1 MB") << qint64(1048576) << QString("1.0 MB");
    QTest::newRow("just below GB") << qint64(1073741823) << QString("1024.0 MB");
    QTest::newRow("5 GB") << qint64(5368709120) << QString("5.0 GB");
    // GB is the largest unit, so 3 TB becomes 3 * 1024 = 3072.0 GB. The leading qint64 makes the
    // whole product 64-bit; with plain int factors it would overflow.
    QTest::newRow("3 TB stays GB") << qint64(3) * 1024 * 1024 * 1024 * 1024 << QString("3072.0 GB");
}

void TestSyncMeta::format_size_text() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // A German locale writes 1,5 where the rows expect 1.5, so text formatted through the default
    // locale would fail here. The setting holds for the whole process and is not reset afterwards.
    QLocale::setDefault(QLocale(QLocale::German));  // the separator stays a point
    QCOMPARE(format_size(bytes), text);
}

// Shared fixture. The umlauts and the quotes inside the etag exercise JSON escaping, the signed
// URL gives the test something that must not reach the disk, and last_modified stays unset to show
// how an empty value is written.
static file_info sample_record() {
    file_info f;
    f.relative_path = QString::fromUtf8("Keynote_1/Bühne.jpg");
    f.filename = QString::fromUtf8("Bühne.jpg");
    f.size = 12;
    f.etag = "\"abc\"";
    f.program_folder = "Keynote_1";
    f.program_title = QString::fromUtf8("Eröffnung");
    f.program_type = "Keynote";
    f.program_types = {"Keynote", "Main"};
    f.download_url = "http://127.0.0.1:1/s3/secret?X-Orvi-Signature=zzz";
    return f;
}

void TestSyncMeta::meta_written_form() {
    QTemporaryDir dir;
    SyncMeta meta;
    meta.set(sample_record().relative_path.toStdString(),
             make_meta_entry(sample_record(), "2026-04-14T18:12:00.000123"));
    _save_meta(dir.path(), meta);
    const QByteArray expected =
        "{\n"
        "  \"Keynote_1/B\\u00fchne.jpg\": {\n"
        "    \"etag\": \"\\\"abc\\\"\",\n"
        "    \"size\": 12,\n"
        "    \"synced_at\": \"2026-04-14T18:12:00.000123\",\n"
        "    \"filename\": \"B\\u00fchne.jpg\",\n"
        "    \"program_folder\": \"Keynote_1\",\n"
        "    \"program_title\": \"Er\\u00f6ffnung\",\n"
        "    \"program_type\": \"Keynote\",\n"
        "    \"program_types\": [\n"
        "      \"Keynote\",\n"
        "      \"Main\"\n"
        "    ],\n"
        "    \"last_modified\": \"\"\n"
        "  }\n"
        "}";
    // The file name is spelled out here instead of using SYNC_META_FILE, so the name on disk is
    // checked along with the bytes.
    QCOMPARE(read_all(QDir(dir.path()).filePath(".orvi_sync_meta.json")), expected);
    // The download URL is never stored.
    QVERIFY(!read_all(QDir(dir.path()).filePath(SYNC_META_FILE)).contains("X-Orvi-Signature"));
}

void TestSyncMeta::meta_keeps_member_order_and_replaces_in_place() {
    QTemporaryDir dir;
    SyncMeta meta;
    file_info f = sample_record();
    // The keys are deliberately unsorted, so a container that sorts them would put a/1.txt first
    // and fail the order checks below.
    for (const char* rel : {"b/2.txt", "a/1.txt", "c/3.txt"}) {
        f.relative_path = rel;
        meta.set(rel, make_meta_entry(f, "2026-01-01T00:00:00"));
    }
    f.etag = "\"new\"";
    meta.set("a/1.txt", make_meta_entry(f, "2026-01-02T00:00:00"));
    _save_meta(dir.path(), meta);

    const SyncMeta back = _load_meta(dir.path());
    QCOMPARE(back.size(), size_t(3));
    QCOMPARE(back.entries()[0].first, std::string("b/2.txt"));
    QCOMPARE(back.entries()[1].first, std::string("a/1.txt"));
    QCOMPARE(back.entries()[2].first, std::string("c/3.txt"));
    QCOMPARE(back.find("a/1.txt")->at("etag").get<std::string>(), std::string("\"new\""));
    QCOMPARE(back.dump(), meta.dump());
}

void TestSyncMeta::meta_dump_matches_json_writer() {
    // The meta record's own writer gives the same bytes as the common JSON writer,
    // also for an empty record and for entries of unusual shape written by hand.
    const std::string text = R"({"x": {}, "y": [], "z": {"a": [1, {"b": []}], "c": "\u00e4\n"}, "w": 3})";
    const SyncMeta meta = SyncMeta::parse(text);
    QCOMPARE(meta.size(), size_t(4));
    QCOMPARE(meta.dump(), dump_indented(ordered_json::parse(text)));
    QCOMPARE(SyncMeta().dump(), dump_indented(ordered_json::object()));
    // Duplicate keys: the later value wins, at the first one's place.
    const SyncMeta dup = SyncMeta::parse(R"({"a": 1, "b": 2, "a": 3})");
    QCOMPARE(dup.size(), size_t(2));
    QCOMPARE(dup.entries()[0].second.get<int>(), 3);
}

void TestSyncMeta::synced_at_has_microseconds() {
    // The fraction is optional as a whole: either six digits or none. A time on an exact second
    // therefore has no fraction, which is why .000000 is refused below.
    static const QRegularExpression form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)");
    for (int i = 0; i < 20; ++i) {
        const QString s = synced_at_now();
        QVERIFY2(form.match(s).hasMatch(), qPrintable(s));
        QVERIFY(!s.endsWith(".000000"));
    }
    // The first 19 characters are the date and time without the fraction. The pattern alone would
    // accept month 99; parsing shows that it is a real date.
    QVERIFY(QDateTime::fromString(synced_at_now().left(19), Qt::ISODate).isValid());
}

void TestSyncMeta::unreadable_meta_counts_as_empty_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{\"a\": {\"etag\": ");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("array at top") << QByteArray("[1, 2]");
    QTest::newRow("string at top") << QByteArray("\"x\"");
    QTest::newRow("trailing garbage") << QByteArray("{\"a\": {}} x");
    // The length is given because the first byte is zero; without it the array would end there and
    // repeat the empty file row.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
    // Nested far deeper than any record: refused while reading, never walked.
    QTest::newRow("deep nesting") << "{\"a\": " + QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
}

void TestSyncMeta::unreadable_meta_counts_as_empty() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    write_file(dir.path(), SYNC_META_FILE, content);
    // A real file lies in the folder, so the empty inventory below also shows that files are not
    // listed from a disk scan when the record is unreadable.
    write_file(dir.path(), "P/a.txt", "x");
    QVERIFY(_load_meta(dir.path()).empty());
    QVERIFY(load_local_synced_files(dir.path()).isEmpty());
}

static void add_write_rows() {
    QTest::addColumn<MetaWrite>("how");
    QTest::newRow("durable") << MetaWrite::durable;
    QTest::newRow("replace") << MetaWrite::replace;
}

void TestSyncMeta::save_replaces_atomically_data() { add_write_rows(); }

void TestSyncMeta::save_replaces_atomically() {
    QFETCH(MetaWrite, how);
    QTemporaryDir dir;
    SyncMeta meta;
    for (int i = 0; i < 50; ++i) {
        meta.set("P/" + std::to_string(i), make_meta_entry(sample_record(), synced_at_now()));
        _save_meta(dir.path(), meta, how);
        // The file first exists after the first save, so its permissions are narrowed then, and
        // the 49 later saves have to carry them over to the new content.
        if (i == 0) QFile::setPermissions(sync_meta_path(dir.path()), QFile::ReadOwner | QFile::WriteOwner);
    }
    // Only the meta file itself is left: no temporary files beside it. Its
    // permissions survive the rewrites, and the bytes are the written form.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{SYNC_META_FILE});
#ifndef _WIN32  // Windows has access lists instead of permission bits
    QCOMPARE(QFile::permissions(sync_meta_path(dir.path())) & QFile::WriteOther, QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(sync_meta_path(dir.path())) & QFile::ReadOther, QFileDevice::Permissions());
#endif
    QCOMPARE(_load_meta(dir.path()).size(), size_t(50));
    QCOMPARE(read_all(sync_meta_path(dir.path())), QByteArray::fromStdString(dump_indented(meta.to_json())));
}

void TestSyncMeta::save_failure_reaches_caller_data() { add_write_rows(); }

void TestSyncMeta::save_failure_reaches_caller() {
    QFETCH(MetaWrite, how);
    QTemporaryDir dir;
    // A folder cannot be replaced by a file, so the save fails in both write modes. The Files
    // filter at the end leaves this folder out, hence the empty list expected there.
    QDir(dir.path()).mkpath(SYNC_META_FILE);  // a folder where the file should be
    SyncMeta meta;
    meta.set("a", make_meta_entry(sample_record(), synced_at_now()));
    QVERIFY_THROWS_EXCEPTION(FileError, _save_meta(dir.path(), meta, how));
    QVERIFY(_load_meta(dir.path()).empty());
    // Nothing is left behind beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A file is listed when it is both recorded and on disk, and its program_type is not blocker. So
// deleted.jpg (no file) and unrecorded.jpg (no entry) drop out.
void TestSyncMeta::inventory_filters_and_fallbacks() {
    QTemporaryDir dir;
    const QString d = dir.path();
    write_file(d, "P_1/full.jpg", "12345");
    write_file(d, "P_2/blocked.pdf", "x");
    write_file(d, "P_2/blocked2.pdf", "x");
    write_file(d, "P_3/types_only.pdf", "x");
    write_file(d, "Fallback_7/bare.txt", "123456789");
    write_file(d, "top.txt", "abc");
    write_file(d, "P_1/.full.jpg.orvi-part", "leftover");  // from a killed run: not listed
    write_file(d, "P_1/unrecorded.jpg", "no entry");
    write_json_indented(QDir(d).filePath(SYNC_META_FILE), ordered_json::parse(R"({
      "P_1/full.jpg": {"etag": "\"e1\"", "size": 5, "synced_at": "2026-01-01T10:00:00.5",
                       "filename": "Full Name.jpg", "program_folder": "P_1", "program_title": "Titel",
                       "program_type": "Keynote", "program_types": ["Keynote", "VIP"],
                       "last_modified": "2026-04-14T18:12:00+00:00"},
      "P_1/deleted.jpg": {"etag": "\"e2\"", "size": 1, "filename": "deleted.jpg"},
      "P_2/blocked.pdf": {"etag": "\"e3\"", "size": 1, "program_type": "  BlOcKeR "},
      "P_2/blocked2.pdf": {"etag": "\"e4\"", "size": 1, "program_type": "blocker"},
      "P_3/types_only.pdf": {"etag": "\"e5\"", "size": 1, "program_type": "Talk",
                             "program_types": ["blocker"]},
      "Fallback_7/bare.txt": {"etag": "\"e6\""},
      "top.txt": {"etag": "\"e7\"", "size": 3, "filename": ""}
    })"));

    const file_info_list files = load_local_synced_files(d);
    QStringList rels;
    for (const auto& f : files) rels << f.relative_path;
    // The order is that of the record, not alphabetical: Fallback_7 comes after P_3.
    QCOMPARE(rels, (QStringList{"P_1/full.jpg", "P_3/types_only.pdf", "Fallback_7/bare.txt", "top.txt"}));

    const file_info& full = files[0];
    QCOMPARE(full.filename, QString("Full Name.jpg"));
    QCOMPARE(full.size, qint64(5));
    QCOMPARE(full.etag, QString("\"e1\""));
    QCOMPARE(full.program_title, QString("Titel"));
    QCOMPARE(full.program_types, (QStringList{"Keynote", "VIP"}));
    QCOMPARE(full.last_modified, QString("2026-04-14T18:12:00+00:00"));
    QVERIFY(full.download_url.isEmpty());

    const file_info& bare = files[2];  // no filename, folder or size in the entry
    QCOMPARE(bare.filename, QString("bare.txt"));
    QCOMPARE(bare.program_folder, QString("Fallback_7"));
    QCOMPARE(bare.size, qint64(9));  // from the disk
    QVERIFY(bare.program_types.isEmpty());

    const file_info& top = files[3];  // one component: no programme folder
    // The entry's filename is an empty string, which is treated like a missing one and replaced by
    // the last part of the path.
    QCOMPARE(top.filename, QString("top.txt"));
    QCOMPARE(top.program_folder, QString());
}

// A whole record that cannot be read counts as empty, but a readable one with a non-object entry
// makes the inventory throw. The file a.txt exists so that the entry cannot be passed over as
// deleted.
void TestSyncMeta::inventory_entry_not_object_fails() {
    QTemporaryDir dir;
    write_file(dir.path(), SYNC_META_FILE, R"({"a.txt": 5})");
    write_file(dir.path(), "a.txt", "x");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, load_local_synced_files(dir.path()));
}

QTEST_GUILESS_MAIN(TestSyncMeta)
#include "test_sync_meta.moc"
