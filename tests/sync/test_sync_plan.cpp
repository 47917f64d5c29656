// The sync plan: what is downloaded, what is up to date, what is refused.
#include "sync/sync_meta.h"
#include "sync/sync_paths.h"
#include "sync/sync_plan.h"
#include "sync_test_util.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>

namespace {

// Builds one listing record as the server would send it. The filename is what follows the last
// slash; without a slash, find_last_of gives npos and npos + 1 wraps to 0, so "com1" keeps its
// whole name and an empty path gives an empty filename.
ordered_json record(const std::string& rel, const std::string& etag, long long size,
                    const ordered_json& more = ordered_json::object()) {
    ordered_json r = {{"relative_path", rel}, {"filename", rel.substr(rel.find_last_of('/') + 1)},
                      {"size", size}, {"etag", etag}, {"download_url", "http://127.0.0.1:9/s3/x"}};
    // Members of `more` replace those of the same name and are appended otherwise, so a test can
    // add to the fixed members or override them.
    r.update(more);
    return r;
}

// Keeps the order of the list, so comparing the result checks the sequence of the records as well
// as which ones are there.
QStringList rels(const file_info_list& l) {
    QStringList out;
    for (const auto& f : l) out << f.relative_path;
    return out;
}

// Loads, changes and saves the whole record, so entries put earlier stay. Each call writes the
// meta file, so an inode or byte snapshot has to be taken after the last call.
void put_entry(const QString& folder, const std::string& rel, const ordered_json& entry) {
    SyncMeta meta = _load_meta(folder);
    meta.set(rel, entry);
    _save_meta(folder, meta);
}

// Which file the path names (a file replaced by another one gets a new number).
quint64 inode_of(const QString& path) {
#ifdef _WIN32
    // Access 0 asks for the file's attributes only, and the three share flags let others read,
    // write, rename or delete the file while this handle is open.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    // The result is held in a variable so that the handle is closed whether or not the query
    // succeeded.
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    // The two 32-bit halves make one 64-bit number: high 1 and low 2 give 4294967298. The cast has
    // to come before the shift, because shifting a 32-bit value by 32 is undefined.
    return ok ? (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
#else
    // Zeroed first because the result of stat is not looked at: for a path that does not exist the
    // number is 0.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
#endif
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data slot once per row.
// Slots that need a folder make their own temporary one, so no test depends on what another left
// behind or on their order.
class TestSyncPlan : public QObject {
    Q_OBJECT
private slots:
    void up_to_date_or_download_data();
    void up_to_date_or_download();
    void keeps_listing_order_and_records();
    void descriptive_values_refreshed_once();
    void unchanged_listing_does_not_write_meta();
    void path_traversal_refused_data();
    void path_traversal_refused();
    void reserved_and_non_canonical_paths_refused_data();
    void reserved_and_non_canonical_paths_refused();
    void canonical_names_pass();
    void conflicting_paths_refused_data();
    void conflicting_paths_refused();
    void windows_names_data();
    void windows_names();
    void missing_required_member_fails();
    void size_out_of_range_skips_record_data();
    void size_out_of_range_skips_record();
    void empty_listing();
};

// The listing side is the same in every row, etag "e" in quotes and size 4; the rows vary the disk
// and the meta entry. A record is current only when etag and size both match and the file exists.
void TestSyncPlan::up_to_date_or_download_data() {
    QTest::addColumn<bool>("file_on_disk");
    QTest::addColumn<QString>("entry");  // JSON of the meta entry, "" for none
    QTest::addColumn<bool>("up_to_date");
    QTest::newRow("entry matches, file there") << true << R"({"etag": "\"e\"", "size": 4})" << true;
    QTest::newRow("same etag, other size") << true << R"({"etag": "\"e\"", "size": 5})" << false;
    QTest::newRow("other etag, same size") << true << R"({"etag": "\"f\"", "size": 4})" << false;
    QTest::newRow("entry matches, file deleted") << false << R"({"etag": "\"e\"", "size": 4})" << false;
    QTest::newRow("file there, no entry") << true << "" << false;
    QTest::newRow("empty entry") << true << "{}" << false;
    QTest::newRow("entry without size") << true << R"({"etag": "\"e\""})" << false;
    // A meta file is outside input too: a size that is no byte count never matches.
    QTest::newRow("entry size 4.0") << true << R"({"etag": "\"e\"", "size": 4.0})" << true;
    // Far beyond any 64-bit integer, so the value has to be checked before it is converted:
    // casting such a double to an integer is undefined.
    QTest::newRow("entry size 1e300") << true << R"({"etag": "\"e\"", "size": 1e300})" << false;
    QTest::newRow("entry size -4") << true << R"({"etag": "\"e\"", "size": -4})" << false;
    QTest::newRow("entry size 4.5") << true << R"({"etag": "\"e\"", "size": 4.5})" << false;
    QTest::newRow("entry size as text") << true << R"({"etag": "\"e\"", "size": "4"})" << false;
}

void TestSyncPlan::up_to_date_or_download() {
    QFETCH(bool, file_on_disk);
    QFETCH(QString, entry);
    QFETCH(bool, up_to_date);
    QTemporaryDir dir;
    // The local file's own size and content do not count, only the entry.
    if (file_on_disk) write_file(dir.path(), "P_1/a.bin", "edited by the user, longer");
    // An empty text leaves the folder without a meta file, while "{}" stores an entry without
    // members; both must lead to a download. Parsing the text also keeps the kind of number, so
    // 4.0 arrives as floating point and not as an integer.
    if (!entry.isEmpty()) put_entry(dir.path(), "P_1/a.bin", ordered_json::parse(entry.toStdString()));

    const SyncPlan plan = compute_sync_plan(ordered_json::array({record("P_1/a.bin", "\"e\"", 4)}), dir.path());
    QCOMPARE(plan.up_to_date.size(), up_to_date ? 1 : 0);
    QCOMPARE(plan.to_download.size(), up_to_date ? 0 : 1);
    // The 4 is the size in the listing, not the 26 characters lying on disk.
    QCOMPARE(plan.total_download_size, up_to_date ? 0 : 4);
}

// The listing runs C, B, A, so a plan that sorted by path would fail. B has its file and a
// matching entry and drops out of the downloads without disturbing the order of the other two.
void TestSyncPlan::keeps_listing_order_and_records() {
    QTemporaryDir dir;
    write_file(dir.path(), "B/2.txt", "x");
    put_entry(dir.path(), "B/2.txt", {{"etag", "\"2\""}, {"size", 20}});
    ordered_json listing = ordered_json::array({
        record("C/3.txt", "\"3\"", 30, {{"key", "events/e/C/3.txt"}}),
        record("B/2.txt", "\"2\"", 20),
        record("A/1.txt", "\"1\"", 10, {{"program_types", {"Talk", "Panel"}}}),
    });
    const SyncPlan plan = compute_sync_plan(listing, dir.path());
    QCOMPARE(rels(plan.to_download), (QStringList{"C/3.txt", "A/1.txt"}));
    QCOMPARE(rels(plan.up_to_date), QStringList{"B/2.txt"});
    // 30 for C and 10 for A; the 20 of B is not counted because that file is not downloaded.
    QCOMPARE(plan.total_download_size, qint64(40));
    // The records are the listing's own: download URL and unread members kept.
    QCOMPARE(plan.to_download[0].download_url, QString("http://127.0.0.1:9/s3/x"));
    // `key` has no field of its own in the record and is found in `extra`, while `program_types`
    // below is read into a list.
    QCOMPARE(plan.to_download[0].extra.at("key").get<std::string>(), std::string("events/e/C/3.txt"));
    QCOMPARE(plan.to_download[1].program_types, (QStringList{"Talk", "Panel"}));
}

// Both files match by etag and size, so nothing is downloaded, yet computing the plan updates the
// descriptive members of their entries in the meta file. Who relies on the plan being read-only
// would be wrong: it can write.
void TestSyncPlan::descriptive_values_refreshed_once() {
    QTemporaryDir dir;
    write_file(dir.path(), "P_1/a.txt", "x");
    write_file(dir.path(), "P_1/b.txt", "x");
    // An older entry: no program_types or last_modified yet.
    put_entry(dir.path(), "P_1/a.txt",
              {{"etag", "\"a\""}, {"size", 1}, {"synced_at", "2026-01-01T00:00:00"}, {"filename", "a.txt"},
               {"program_folder", "P_1"}, {"program_title", "Alt"}, {"program_type", "Talk"}});
    // This entry has no filename, which gives the plan something to append even though the
    // listing's title is empty.
    put_entry(dir.path(), "P_1/b.txt",
              {{"etag", "\"b\""}, {"size", 1}, {"program_title", "Bleibt"}});
    // Taken after both put_entry calls, since each of them saves the file and would change the
    // number.
    const auto inode_before = inode_of(sync_meta_path(dir.path()));

    ordered_json listing = ordered_json::array({
        record("P_1/a.txt", "\"a\"", 1,
               {{"program_folder", "P_1"}, {"program_title", "Neu"}, {"program_type", "Talk"},
                {"program_types", {"Talk", "Keynote"}}, {"last_modified", "2026-04-14T18:12:00+00:00"}}),
        record("P_1/b.txt", "\"b\"", 1, {{"program_title", ""}}),  // empty never clears
    });
    const SyncPlan plan = compute_sync_plan(listing, dir.path());
    // A new title alone does not make a file outdated.
    QCOMPARE(plan.up_to_date.size(), 2);

    const ordered_json meta = read_json_file(sync_meta_path(dir.path()));
    const ordered_json& a = meta.at("P_1/a.txt");
    QCOMPARE(a.at("program_title").get<std::string>(), std::string("Neu"));
    // The etag and the sync time describe the download that took place, so a refresh of
    // descriptive values leaves both alone.
    QCOMPARE(a.at("etag").get<std::string>(), std::string("\"a\""));
    QCOMPARE(a.at("synced_at").get<std::string>(), std::string("2026-01-01T00:00:00"));
    // Missing members are appended at the end, in their order.
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    // The first seven names are the entry's old members in their old places; the title was changed
    // in place, not removed and added again. Only the last two are new.
    QCOMPARE(keys, (std::vector<std::string>{"etag", "size", "synced_at", "filename", "program_folder",
                                              "program_title", "program_type", "program_types",
                                              "last_modified"}));
    QCOMPARE(a.at("program_types"), ordered_json({"Talk", "Keynote"}));
    const ordered_json& b = meta.at("P_1/b.txt");
    // The listing sent an empty title for this file, and the stored one outlives it.
    QCOMPARE(b.at("program_title").get<std::string>(), std::string("Bleibt"));
    QCOMPARE(b.at("filename").get<std::string>(), std::string("b.txt"));  // appended
    QVERIFY(inode_of(sync_meta_path(dir.path())) != inode_before);  // written
}

// The counterpart of the refresh: when the listing brings nothing new, the plan must leave the
// meta file untouched, or every sync cycle would rewrite it.
void TestSyncPlan::unchanged_listing_does_not_write_meta() {
    QTemporaryDir dir;
    write_file(dir.path(), "P/a.txt", "x");
    file_info f;
    f.relative_path = "P/a.txt";
    f.filename = "a.txt";
    f.etag = "\"a\"";
    f.size = 1;
    f.program_folder = "P";
    SyncMeta meta;
    // make_meta_entry builds the entry, so it has the members a finished sync would store. A
    // handwritten entry lacking one of them would be completed by the plan, and that would be a
    // write.
    meta.set("P/a.txt", make_meta_entry(f, "2026-01-01T00:00:00"));
    _save_meta(dir.path(), meta);
    // Every write replaces the file by a new one (atomic rename): its inode tells.
    const auto inode_before = inode_of(sync_meta_path(dir.path()));
    const QByteArray bytes_before = read_all(sync_meta_path(dir.path()));
    const SyncPlan plan = compute_sync_plan(
        ordered_json::array({record("P/a.txt", "\"a\"", 1, {{"program_folder", "P"}, {"program_title", ""}})}),
        dir.path());
    QCOMPARE(plan.up_to_date.size(), 1);
    // The inode shows a rewrite even when the new content is identical; the bytes compared next
    // would show a change made within the same file.
    QCOMPARE(inode_of(sync_meta_path(dir.path())), inode_before);
    QCOMPARE(read_all(sync_meta_path(dir.path())), bytes_before);
}

void TestSyncPlan::path_traversal_refused_data() {
    QTest::addColumn<QString>("rel");
    QTest::newRow("climbs out") << "../outside.txt";
    QTest::newRow("climbs out deeper") << "P_1/../../outside.txt";
    QTest::newRow("absolute") << "/tmp/orvi-absolute.txt";
    // Seen from base/sync this is base/sync-evil/x.txt, which begins with the text "base/sync". A
    // bare prefix comparison would accept it; the comparison has to end at a path separator.
    QTest::newRow("sibling with shared prefix") << "../sync-evil/x.txt";
    QTest::newRow("the folder itself") << ".";
    // The text has no dot segment and looks harmless; only following the link on disk shows that
    // the file would land in "elsewhere".
    QTest::newRow("through a link out") << "link_out/x.txt";
}

void TestSyncPlan::path_traversal_refused() {
    QFETCH(QString, rel);
    QTemporaryDir base;
    const QString folder = QDir(base.path()).filePath("sync");  // sibling "sync-evil" shares the prefix
    QDir().mkpath(folder);
    QDir().mkpath(QDir(base.path()).filePath("sync-evil"));
    QDir().mkpath(QDir(base.path()).filePath("elsewhere"));
    // The link exists only in the row that goes through it, so the other rows are refused for
    // their text alone.
    if (rel.startsWith("link_out/"))
        MAKE_SYMLINK(QDir(base.path()).filePath("elsewhere"), QDir(folder).filePath("link_out"), true);

    OutputCapture out;
    // The refused record comes first, so the two after it show that one bad path does not end the
    // planning.
    const SyncPlan plan = compute_sync_plan(
        ordered_json::array({record(rel.toStdString(), "\"x\"", 1), record("P_1/ok.txt", "\"o\"", 2),
                             record("P_1/inner/fine.txt", "\"f\"", 3)}),
        folder);
    const QString printed = out.text();
    QCOMPARE(rels(plan.to_download), (QStringList{"P_1/ok.txt", "P_1/inner/fine.txt"}));
    QCOMPARE(plan.refused.size(), 1);
    QVERIFY(plan.up_to_date.isEmpty());
    // 2 + 3 for the two accepted files; the refused record's 1 is left out.
    QCOMPARE(plan.total_download_size, qint64(5));
    QVERIFY2(printed.contains("  SECURITY: Path traversal blocked: " + rel + "\n"), qPrintable(printed));
}

// `why` is the exact reason listing_path_refusal returns, and it is compared as a whole, so
// rewording a reason means changing these rows too.
void TestSyncPlan::reserved_and_non_canonical_paths_refused_data() {
    QTest::addColumn<QString>("rel");
    QTest::addColumn<QString>("why");
    QTest::newRow("the meta file") << ".orvi_sync_meta.json" << "reserved name";
    QTest::newRow("the meta file's lock") << ".orvi_sync_meta.json.lock" << "reserved name";
    QTest::newRow("the thumbnail cache") << ".orvi_thumbs/x.png" << "reserved name";
    QTest::newRow("a thumbnail cache deeper") << "P/.orvi_thumbs/x.png" << "reserved name";
    QTest::newRow("a temporary file") << "a/.b.orvi-part" << "reserved name";
    QTest::newRow("a temporary file's lock") << "a/.b.orvi-part.lock" << "reserved name";
    QTest::newRow("a temporary file's version") << "a/.b.orvi-part.json" << "reserved name";
    QTest::newRow("a temporary file's version on its way") << "a/.b.orvi-part.json.Xa1b2C" << "reserved name";
    QTest::newRow("a temporary file at the top") << ".b.orvi-part" << "reserved name";
    // What a volume that ignores case or normalisation takes for the folder's own files.
    QTest::newRow("the meta file in capitals") << ".ORVI_SYNC_META.JSON" << "reserved name";
    QTest::newRow("the meta file with a trailing dot") << ".orvi_sync_meta.json." << "reserved name";
    QTest::newRow("the thumbnail cache in capitals") << ".ORVI_THUMBS/x.jpg" << "reserved name";
    QTest::newRow("the thumbnail cache, mixed case") << "P/.Orvi_Thumbs/x.jpg" << "reserved name";
    // The bytes EF BD 8F are U+FF4F, a full-width o. Only compatibility normalisation turns it
    // into a plain o; canonical normalisation keeps it apart. The hex escape ends before the r,
    // which is no hex digit.
    QTest::newRow("the thumbnail cache, full-width o") << QString::fromUtf8("P/.\xef\xbd\x8frvi_thumbs/x") << "reserved name";
    QTest::newRow("a description in capitals") << "P/.big.bin.ORVI-PART.JSON" << "reserved name";
    QTest::newRow("a temporary file in capitals") << "P/.big.bin.Orvi-Part" << "reserved name";
    QTest::newRow("a lock in capitals") << "P/.big.bin.ORVI-PART.LOCK" << "reserved name";
    QTest::newRow("a hashed temporary file") << "P/.orvi-part-0123456789abcdef0123456789abcdef" << "reserved name";
    QTest::newRow("dot segment") << "P/./f" << "dot segment";
    QTest::newRow("dot and dot-dot") << "P/./a/../f" << "dot segment";
    // This resolves to P/f and never leaves the folder. It is refused all the same, because one
    // file would otherwise have several spellings.
    QTest::newRow("dot-dot inside") << "P/a/../f" << "dot segment";
    QTest::newRow("empty segment") << "P//f" << "empty segment";
    // Splitting at the slashes gives "P", "f" and an empty last part.
    QTest::newRow("trailing slash") << "P/f/" << "empty segment";
    QTest::newRow("empty") << "" << "empty path";
    QTest::newRow("backslash") << "P\\..\\f" << "backslash";
    QTest::newRow("newline") << "P/f\nx" << "control character";
    QTest::newRow("escape") << "P/f\x1b[31m" << "control character";
    // Splitting this path also gives an empty first part, so the check for an absolute path has to
    // win over the one for empty segments to give this reason.
    QTest::newRow("absolute") << "/P/f" << "absolute path";
}

void TestSyncPlan::reserved_and_non_canonical_paths_refused() {
    QFETCH(QString, rel);
    QFETCH(QString, why);
    // Asks the path check directly first; the plan below then has to refuse the same path for the
    // same reason.
    QCOMPARE(listing_path_refusal(rel), why);
    QTemporaryDir dir;
    // A meta file with known content is put in place, so the last check can tell whether a listing
    // that names it, or its lock, changed it.
    write_file(dir.path(), ".orvi_sync_meta.json", "{}");
    OutputCapture out;
    const SyncPlan plan = compute_sync_plan(
        ordered_json::array({record(rel.toStdString(), "\"x\"", 1), record("P/ok.txt", "\"o\"", 2)}), dir.path());
    const QString printed = out.text();
    // The rest of the listing syncs; the refused record is in neither list.
    QCOMPARE(rels(plan.to_download), QStringList{"P/ok.txt"});
    QVERIFY(plan.up_to_date.isEmpty());
    QCOMPARE(plan.refused.size(), 1);
    // Each refusal is stored as the path followed by the reason in brackets.
    QVERIFY2(plan.refused[0].endsWith("(" + why + ")"), qPrintable(plan.refused[0]));
    QVERIFY2(printed.contains("  SECURITY: Path "), qPrintable(printed));
    // What is printed carries no raw control character.
    QVERIFY(!printed.contains(QChar(0x1b)));
    // A raw line break in a name would split the message and let a listing print a line of its own
    // making.
    QVERIFY(!printed.contains("f\nx"));
    QCOMPARE(read_all(sync_meta_path(dir.path())), QByteArray("{}"));
}

// Near misses of the reserved names: "x.orvi-part" and "orvi_thumbs" lack the leading dot, "..x"
// is a name and not a dot segment, and the meta file's name is reserved at the top of the folder
// but not inside P.
void TestSyncPlan::canonical_names_pass() {
    for (const QString rel : {"P_1/a.txt", "a.txt", "P/.hidden", "P/x.orvi-part", "P/..x", "P/orvi_thumbs/a",
                              "P/.orvi_sync_meta.json", "Ä/ö ü.pdf"})
        QVERIFY2(listing_path_refusal(rel).isEmpty(), qPrintable(rel));
}

// Two rules show in the rows. A path cannot be both a file and a folder, so the file is refused
// and what lies in the folder stays. Two spellings that some volume would take for one file are
// both refused, since neither has a better claim.
void TestSyncPlan::conflicting_paths_refused_data() {
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("folder_on_disk");  // "" for none
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("to_download");
    const QString nfc = QString::fromUtf8("P/\xc3\x84.pdf");   // Ä as one character
    const QString nfd = QString::fromUtf8("P/A\xcc\x88.pdf");  // A and a combining diaeresis
    QTest::newRow("file beside a folder of its name")
        << QStringList{"P/a", "P/a/b.txt"} << "" << QStringList{"P/a"} << QStringList{"P/a/b.txt"};
    // The same pair in the other order with the same outcome, so the decision cannot depend on
    // which record is seen first.
    QTest::newRow("folder listed first")
        << QStringList{"P/a/b.txt", "P/a"} << "" << QStringList{"P/a"} << QStringList{"P/a/b.txt"};
    QTest::newRow("file beside a folder in other case")
        << QStringList{"P/a", "p/A/b.txt"} << "" << QStringList{"P/a"} << QStringList{"p/A/b.txt"};
    QTest::newRow("names differing in case")
        << QStringList{"P/Readme.txt", "P/README.TXT", "P/ok.txt"} << "" << QStringList{"P/Readme.txt", "P/README.TXT"}
        << QStringList{"P/ok.txt"};
    // Only the two files that would meet are refused. P/ok.txt passes although its folder is also
    // listed as "p".
    QTest::newRow("folders differing in case")
        << QStringList{"P/x.txt", "p/x.txt", "P/ok.txt"} << "" << QStringList{"P/x.txt", "p/x.txt"}
        << QStringList{"P/ok.txt"};
    QTest::newRow("names differing in normalisation")
        << QStringList{nfc, nfd, "P/ok.txt"} << "" << QStringList{nfc, nfd} << QStringList{"P/ok.txt"};
#ifdef _WIN32
    // Windows cannot store "a.txt." at all (it would be "a.txt"): that one is
    // refused for its name, and "a.txt" no longer meets another spelling.
    QTest::newRow("names differing by a trailing dot")
        << QStringList{"P/a.txt", "P/a.txt."} << "" << QStringList{"P/a.txt."} << QStringList{"P/a.txt"};
#else
    // Here the name itself is allowed, but without its dot it equals the other one, so both go and
    // nothing is left to download.
    QTest::newRow("names differing by a trailing dot")
        << QStringList{"P/a.txt", "P/a.txt."} << "" << QStringList{"P/a.txt", "P/a.txt."} << QStringList{};
#endif
    // The listing has no conflict in itself; the clash is with a folder already on disk at the
    // file's path.
    QTest::newRow("a folder on disk where a file goes")
        << QStringList{"P/a", "P/ok.txt"} << "P/a" << QStringList{"P/a"} << QStringList{"P/ok.txt"};
    QTest::newRow("no conflict") << QStringList{"P/a.txt", "P/b/a.txt", "Q/a.txt"} << "" << QStringList{}
                                 << QStringList{"P/a.txt", "P/b/a.txt", "Q/a.txt"};
}

void TestSyncPlan::conflicting_paths_refused() {
    QFETCH(QStringList, listed);
    QFETCH(QString, folder_on_disk);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, to_download);
    QTemporaryDir dir;
    if (!folder_on_disk.isEmpty()) QVERIFY(QDir(dir.path()).mkpath(folder_on_disk));
    ordered_json listing = ordered_json::array();
    for (const QString& rel : listed) listing.push_back(record(rel.toStdString(), "\"e\"", 1));
    // Every cycle the same: refused before any download, never tried.
    for (int cycle = 0; cycle < 2; ++cycle) {
        // A new capture for each cycle, so the count of 1 below holds for one cycle and not for
        // both together.
        OutputCapture out;
        const SyncPlan plan = compute_sync_plan(listing, dir.path());
        const QString printed = out.text();
        QCOMPARE(rels(plan.to_download), to_download);
        QVERIFY(plan.up_to_date.isEmpty());
        QCOMPARE(plan.refused.size(), refused.size());
        for (const QString& rel : refused) {
            // The blank and bracket mark the end of the path: a search for "P/a" alone would also
            // be satisfied by "P/a/b.txt (...)".
            QVERIFY2(std::any_of(plan.refused.begin(), plan.refused.end(),
                                 [&](const QString& r) { return r.startsWith(rel + " ("); }),
                     qPrintable(plan.refused.join("; ")));
            QCOMPARE(printed.count(": " + rel + "\n"), 1);
        }
    }
}

// The rows follow how Windows reads names: device names count in any case and with any extension,
// as a file or as a folder.
void TestSyncPlan::windows_names_data() {
    QTest::addColumn<QString>("rel");
    QTest::addColumn<QString>("why");  // empty: Windows stores it as a file of its own
    QTest::newRow("console") << "P/CON" << "device name";
    QTest::newRow("null device with extension") << "P/NUL.txt" << "device name";
    QTest::newRow("serial port, lower case") << "com1" << "device name";
    // The blank before the extension does not help: "LPT9 " is still taken as LPT9.
    QTest::newRow("printer port with blank and extension") << "P/LPT9 .pdf" << "device name";
    QTest::newRow("device name as a folder") << "aux/a.txt" << "device name";
    QTest::newRow("trailing dot") << "P/a." << "trailing dot or blank";
    // The blank ends the folder's name, not the file's, so every part of the path has to be
    // checked.
    QTest::newRow("trailing blank") << "P /a.txt" << "trailing dot or blank";
    QTest::newRow("colon (a stream name)") << "P/a.txt:hidden" << "character not allowed on Windows";
    QTest::newRow("question mark") << "P/what?.txt" << "character not allowed on Windows";
    // A port name has a single digit, so COM10 is an ordinary name, just as CONSOLE is not CON.
    QTest::newRow("ten is no port") << "P/COM10.txt" << "";
    QTest::newRow("a name beginning with a device name") << "P/CONSOLE.txt" << "";
    QTest::newRow("dots inside") << "P/v1.2.mp4" << "";
}

// Names Windows cannot store as a file of their own are refused in listings on
// Windows (they would reach a device or another file); elsewhere they sync.
void TestSyncPlan::windows_names() {
    QFETCH(QString, rel);
    QFETCH(QString, why);
    QString refusal;
    // Keeps the first reason found: for "aux/a.txt" the part "aux" gives "device name" and "a.txt"
    // is not asked any more. This half runs on every platform, so the name rules are tested away
    // from Windows too.
    for (const QString& part : rel.split('/'))
        if (refusal.isEmpty()) refusal = windows_name_refusal(part);
    QCOMPARE(refusal, why);
#ifdef _WIN32
    QCOMPARE(listing_path_refusal(rel), why);
    // The rows with an allowed name end here; the plan below is only for names that are refused.
    if (why.isEmpty()) return;
    QTemporaryDir dir;
    OutputCapture out;
    const SyncPlan plan = compute_sync_plan(
        ordered_json::array({record(rel.toStdString(), "\"x\"", 1), record("P/ok.txt", "\"o\"", 2)}), dir.path());
    QCOMPARE(rels(plan.to_download), QStringList{"P/ok.txt"});
    QCOMPARE(plan.refused.size(), 1);
#else
    QCOMPARE(listing_path_refusal(rel), QString());
#endif
}

// A record without one of these three members fails the whole plan by an exception, unlike a size
// out of range, which costs only its own record. The valid record placed before it does not rescue
// the call.
void TestSyncPlan::missing_required_member_fails() {
    QTemporaryDir dir;
    for (const char* member : {"relative_path", "etag", "size"}) {
        ordered_json r = record("P/a.txt", "\"a\"", 1);
        r.erase(member);
        OutputCapture out;
        // Only std::runtime_error is caught. The JSON library's own exceptions derive from
        // std::exception directly, so one passed on unchanged would not be caught here and the
        // test would fail.
        try {
            compute_sync_plan(ordered_json::array({record("P/b.txt", "\"b\"", 1), r}), dir.path());
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString(e.what()).contains(member), e.what());
            QVERIFY(!QString(e.what()).contains("127.0.0.1:9"));  // never the download URL
        }
    }
}

void TestSyncPlan::size_out_of_range_skips_record_data() {
    QTest::addColumn<QString>("size");  // JSON text of the listing's `size`
    QTest::addColumn<bool>("kept");
    QTest::addColumn<qint64>("bytes");  // the record's size in the plan when kept
    QTest::newRow("0") << "0" << true << qint64(0);
    QTest::newRow("4") << "4" << true << qint64(4);
    QTest::newRow("4.0") << "4.0" << true << qint64(4);
    // 8 * 2^40 bytes, the largest size accepted; the next row is one byte more and is skipped.
    QTest::newRow("8 TiB") << "8796093022208" << true << qint64(8796093022208);
    QTest::newRow("8 TiB + 1") << "8796093022209" << false << qint64(0);
    QTest::newRow("1e300") << "1e300" << false << qint64(0);
    QTest::newRow("-1e300") << "-1e300" << false << qint64(0);
    QTest::newRow("-1") << "-1" << false << qint64(0);
    QTest::newRow("1.5") << "1.5" << false << qint64(0);
    QTest::newRow("int64 max") << "9223372036854775807" << false << qint64(0);
    // Fits an unsigned 64-bit integer but no signed one: converted without a check it would become
    // -1.
    QTest::newRow("uint64 max") << "18446744073709551615" << false << qint64(0);
    // Just above the signed 64-bit maximum of about 9.22e18, so the range has to be checked while
    // the value is still a double.
    QTest::newRow("9.3e18") << "9.3e18" << false << qint64(0);
}

void TestSyncPlan::size_out_of_range_skips_record() {
    QFETCH(QString, size);
    QFETCH(bool, kept);
    QFETCH(qint64, bytes);
    QTemporaryDir dir;
    ordered_json odd = record("P/odd.bin", "\"o\"", 0);
    // Parsed from text so that each row keeps its kind of number: signed, unsigned or floating
    // point.
    odd["size"] = ordered_json::parse(size.toStdString());
    // The odd record stands between two ordinary ones, so its loss must neither stop the plan nor
    // shift the order.
    const ordered_json listing = ordered_json::array({record("P/a.txt", "\"a\"", 7), odd, record("P/b.txt", "\"b\"", 3)});
    OutputCapture out;
    const SyncPlan plan = compute_sync_plan(listing, dir.path());
    const QString printed = out.text();
    // The rest of the listing is used either way.
    QCOMPARE(rels(plan.to_download),
             kept ? (QStringList{"P/a.txt", "P/odd.bin", "P/b.txt"}) : (QStringList{"P/a.txt", "P/b.txt"}));
    // 7 + 3 from the two ordinary records plus the odd one when it is kept: a size of 4 gives 14,
    // a skipped record 10.
    QCOMPARE(plan.total_download_size, 10 + bytes);
    if (kept) {
        QCOMPARE(plan.to_download.at(1).size, bytes);
        QVERIFY2(!printed.contains("Record skipped"), qPrintable(printed));
    } else {
        QVERIFY2(printed.contains("  Record skipped (size out of range): P/odd.bin"), qPrintable(printed));
        QVERIFY(!printed.contains("127.0.0.1:9"));  // never the download URL
    }
    // A skipped record is reported in the output only; `refused` is for paths that are not
    // accepted.
    QVERIFY(plan.refused.isEmpty());
}

void TestSyncPlan::empty_listing() {
    QTemporaryDir dir;
    const SyncPlan plan = compute_sync_plan(ordered_json::array(), dir.path());
    QVERIFY(plan.to_download.isEmpty());
    QVERIFY(plan.up_to_date.isEmpty());
    QCOMPARE(plan.total_download_size, qint64(0));
    // Planning with nothing listed must not create a meta file in a folder that has none.
    QVERIFY(!QFileInfo::exists(sync_meta_path(dir.path())));
}

// Supplies a main without a GUI, so the test needs no display. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncPlan)
#include "test_sync_plan.moc"
