// Installation pieces that hold on every system: safe extraction, bundle discovery
// and swap, mount-point parsing, the Windows script, the clean-up of leftovers.
#include "support/output_capture.h"
#include "support/test_support.h"
#include "updater/update_install.h"
#include "updater/zip_extract.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// One entry for make_zip. A name ending in "/" becomes a folder entry and its data is ignored. For
// a symbolic link (file type 0120000 in mode) data holds the link's target text, which is how ZIP
// archives from Unix store links.
struct ZipItem {
    std::string name;
    std::string data;
    unsigned mode = 0;  // unix mode with file type; 0 = leave libzip's default
};

// Writes a ZIP with exactly these entry names (libzip does not judge them).
void make_zip(const fs::path& file, const std::vector<ZipItem>& items) {
    int err = 0;
    const std::u8string name = file.u8string();  // libzip takes UTF-8 names
    // ZIP_TRUNCATE discards a file already at this path, so the archive holds the given items and
    // nothing from an earlier run.
    zip_t* z = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // A failed QVERIFY or QCOMPARE records the failure and returns from the function it stands in,
    // so a helper that uses them has to return void.
    QVERIFY(z);
    for (const auto& it : items) {
        zip_int64_t idx;
        if (!it.name.empty() && it.name.back() == '/') {
            idx = zip_dir_add(z, it.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the buffer with the caller: libzip neither copies nor
            // frees it and reads it when zip_close writes the archive. The items must therefore
            // stay alive and unchanged until this function ends.
            zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
            // ZIP_FL_OVERWRITE lets a second item with the same name replace the first, where
            // libzip would otherwise report an error.
            idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        QVERIFY2(idx >= 0, zip_strerror(z));
        // For Unix entries the mode sits in the upper 16 bits of the external attributes: a link's
        // 0120777 is 0xA1FF and is stored as 0xA1FF0000. Without this step an entry meant as a
        // link would be an ordinary file that contains the target text.
        if (it.mode) QCOMPARE(zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, zip_uint32_t(it.mode) << 16), 0);
    }
    // The archive is written to disk only here, so a bad source or an unwritable path can show up
    // as late as this call.
    QCOMPARE(zip_close(z), 0);
}

// Creates the missing parent folders first. The stream is a temporary that closes at the end of
// its statement, so the text is on disk before the caller goes on. Binary mode keeps Windows from
// changing line ends.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Follows links, and gives an empty string for a file that is missing or cannot be opened.
// Comparing with a non-empty text therefore also proves that the file exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists everything below root as relative paths with "/" on every system. Directory iteration has
// no fixed order, hence the sort; a folder comes before its contents, as "zips" before
// "zips/evil.zip". Comparing the whole list also catches files that should not be there. Meant for
// trees without links: fs::relative resolves them, so a link would appear under its target's path.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(root))
        v.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and initTestCase before the
// others. A slot with a matching "_data" slot runs once for each row of that table. The tests
// share only the temporary folder, which QTemporaryDir deletes with its contents at the end; each
// one works in sub-folders of its own from fresh().
class TestUpdateInstall : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    fs::path base;
    // Number of the last folder handed out by fresh(); it only grows, so no case meets the files
    // of another.
    int n = 0;

    // Returns a new empty folder: case1, then case2 and so on. Table-driven slots call it once per
    // row, so every row starts clean, and a slot may call it several times for independent trees.
    fs::path fresh() {
        const fs::path p = base / ("case" + std::to_string(++n));
        fs::create_directories(p);
        return p;
    }

private slots:
    // Must succeed before anything else: when initTestCase fails, QtTest skips the remaining
    // tests. The temporary folder is redirected into tmp, and the last check confirms that Qt
    // really reports it, because the install test at the end looks there for extraction folders.
    void initTestCase() {
        QVERIFY(tmp.isValid());
        base = tmp.path().toStdString();
        use_temp_dir(tmp.path());
        QCOMPARE(QDir::tempPath(), tmp.path());
    }

    void safe_entry_path_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // "-" = refused
        QTest::newRow("plain") << "a/b.txt" << "a/b.txt";
        // Single-dot pieces are dropped and the rest is joined again, so the returned name can
        // differ from the one in the archive.
        QTest::newRow("dot pieces") << "./a/./b" << "a/b";
        QTest::newRow("folder") << "App.app/" << "App.app";
        QTest::newRow("backslashes") << "a\\b.txt" << "a/b.txt";
        // Only a piece that is exactly ".." counts as climbing; "..b" and "c..d" are ordinary
        // names and must survive.
        QTest::newRow("dots in a name") << "a/..b/c..d" << "a/..b/c..d";
        QTest::newRow("climbs") << "../evil" << "-";
        QTest::newRow("climbs later") << "a/../../evil" << "-";
        // Refused although a/../b would end up inside the folder as plain "b": any ".." piece is
        // enough, with no attempt to work out where it leads.
        QTest::newRow("climbs inside") << "a/../b" << "-";
        QTest::newRow("backslash climb") << "..\\evil" << "-";
        QTest::newRow("absolute") << "/etc/evil" << "-";
        QTest::newRow("absolute backslash") << "\\evil" << "-";
        QTest::newRow("drive") << "C:\\evil" << "-";
        // Without a separator after the colon, Windows takes the path relative to the current
        // folder of drive C. It is refused on every system, as are the other drive, UNC and
        // backslash forms.
        QTest::newRow("drive relative") << "C:evil" << "-";
        QTest::newRow("drive climb") << "C:..\\evil" << "-";
        QTest::newRow("UNC") << "\\\\server\\share\\evil" << "-";
        QTest::newRow("UNC, slashes") << "//server/share/evil" << "-";
        QTest::newRow("device path") << "\\\\?\\C:\\evil" << "-";
        QTest::newRow("empty") << "" << "-";
        // Names that Windows reads otherwise than they are written (a stream after
        // ":", trailing dots and blanks dropped, device names) are refused there.
#ifdef _WIN32
        const QString elsewhere = "-";
#else
        // Empty means that the name is accepted unchanged, so each row below falls back to its own
        // input as the expected result.
        const QString elsewhere = "";
#endif
        QTest::newRow("stream") << "a/b.txt:hidden" << (elsewhere.isEmpty() ? "a/b.txt:hidden" : elsewhere);
        QTest::newRow("trailing dot") << "a./b" << (elsewhere.isEmpty() ? "a./b" : elsewhere);
        // The piece is "..", then a blank, so it is not equal to "..". Windows drops the trailing
        // blank and would climb; elsewhere it is an ordinary file name.
        QTest::newRow("trailing blank") << "a/.. " << (elsewhere.isEmpty() ? "a/.. " : elsewhere);
        QTest::newRow("three dots") << "a/..." << (elsewhere.isEmpty() ? "a/..." : elsewhere);
        QTest::newRow("device") << "a/NUL" << (elsewhere.isEmpty() ? "a/NUL" : elsewhere);
        QTest::newRow("device with extension") << "com1.txt" << (elsewhere.isEmpty() ? "com1.txt" : elsewhere);
        // Begins with the letters of the device name CON, but the part before the extension is
        // "console", so the name has to pass on Windows too.
        QTest::newRow("not a device") << "a/console.txt" << "a/console.txt";
    }
    void safe_entry_path() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The leading "::" is needed because this slot has the same name as the function under
        // test and would hide it.
        const auto got = ::safe_entry_path(name.toStdString());
        QCOMPARE(got ? QString::fromStdString(*got) : QString("-"), expected);
    }

    void extracts_tree_with_permissions_and_inner_links() {
        const fs::path dir = fresh();
        // The modes carry the file type: 040755 is a folder, 0100755 and 0100644 are regular
        // files, 0120777 is a link. "Current" points to "MacOS", read from the folder the link is
        // in, so it leads to Contents/MacOS. The blank in the names is part of the case.
        make_zip(dir / "ok.zip", {{"orvi Tools.app/", "", 040755},
                                  {"orvi Tools.app/Contents/MacOS/orvi Tools", "#!binary", 0100755},
                                  {"orvi Tools.app/Contents/Info.plist", "<plist/>", 0100644},
                                  {"orvi Tools.app/Contents/Current", "MacOS", 0120777},
                                  {"readme.txt", "hello", 0}});
        const fs::path out = dir / "out";
        extract_zip(dir / "ok.zip", out);
        QCOMPARE(read_file(out / "orvi Tools.app/Contents/MacOS/orvi Tools"), std::string("#!binary"));
        QCOMPARE(read_file(out / "readme.txt"), std::string("hello"));
#ifdef _WIN32
        // Windows keeps no Unix permission bits, and the Windows build makes no links:
        // a link entry is left out, never written as a file holding its text.
        QVERIFY(!fs::exists(fs::symlink_status(out / "orvi Tools.app/Contents/Current")));
#else
        QVERIFY((fs::status(out / "orvi Tools.app/Contents/MacOS/orvi Tools").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
        QVERIFY(fs::is_symlink(out / "orvi Tools.app/Contents/Current"));
        // Reads the program through the link, which proves that the target resolves inside the
        // extracted tree and not just that some link was made.
        QCOMPARE(read_file(out / "orvi Tools.app/Contents/Current/orvi Tools"), std::string("#!binary"));
#endif
    }

    // The archive sits in dir/zips; the extraction folder is dir/zips/out. Nothing
    // may appear anywhere else, and an unsafe archive extracts nothing at all.
    void malicious_archive_extracts_nothing_data() {
        QTest::addColumn<QString>("evil");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<QString>("data");
        QTest::newRow("dot-dot") << "../evil.txt" << 0u << "x";
        // From zips/out, "sub" goes one level down and the three ".." go up to out, zips and then
        // the case folder, so the file would land in dir/evil.txt, where the tree check would see
        // it.
        QTest::newRow("deep dot-dot") << "sub/../../../evil.txt" << 0u << "x";
        QTest::newRow("backslash dot-dot") << "..\\evil.txt" << 0u << "x";
        // "ABS" and "ABS-SLASHES" are placeholders: the absolute path depends on the case folder,
        // which exists only once the test runs.
        QTest::newRow("absolute") << "ABS/evil.txt" << 0u << "x";
        QTest::newRow("absolute, slashes") << "ABS-SLASHES/evil.txt" << 0u << "x";
        QTest::newRow("drive relative") << "C:evil.txt" << 0u << "x";
        QTest::newRow("drive climb") << "C:..\\evil.txt" << 0u << "x";
        QTest::newRow("UNC") << "\\\\127.0.0.1\\c$\\evil.txt" << 0u << "x";
        QTest::newRow("device path") << "\\\\?\\UNC\\127.0.0.1\\c$\\evil.txt" << 0u << "x";
        // The entry's name is harmless; its target is not. Seen from out/sub, "../../.." leads
        // past out and zips to the case folder.
        QTest::newRow("link out") << "sub/link" << 0120777u << "../../..";
        QTest::newRow("absolute link") << "link" << 0120777u << "/etc";
    }
    void malicious_archive_extracts_nothing() {
        QFETCH(QString, evil);
        QFETCH(unsigned, mode);
        QFETCH(QString, data);
        const fs::path dir = fresh();
        const fs::path zips = dir / "zips";
        fs::create_directories(zips);
        // An absolute entry names a real place under this test's folder.
        // (Windows: "C:\\...\\abs\\evil.txt", and "C:/.../abs/evil.txt" with slashes.)
        const fs::path abs = dir / "abs" / "evil.txt";
        // On Windows the two forms differ in their separators. On other systems make_preferred
        // changes nothing, so both rows test the same absolute path.
        const std::string name = evil == "ABS/evil.txt"           ? fs::path(abs).make_preferred().string()
                                 : evil == "ABS-SLASHES/evil.txt" ? abs.generic_string()
                                                                  : evil.toStdString();
        // A placeholder left in place would be a harmless relative name, and the row would no
        // longer test an absolute path.
        QVERIFY(!name.starts_with("ABS"));
        // The unsafe entry stands between two good ones. If entries were checked only as they are
        // written, good.txt would already be on disk when the archive is refused.
        make_zip(zips / "evil.zip", {{"good.txt", "fine", 0}, {name, data.toStdString(), mode}, {"last.txt", "z", 0}});
        QVERIFY_THROWS_EXCEPTION(UnsafeArchiveError, extract_zip(zips / "evil.zip", zips / "out"));
        // The archive is all that may remain: no "out" folder, not even an empty one, and no "abs"
        // folder from the absolute rows.
        QCOMPARE(tree(dir), (std::vector<std::string>{"zips", "zips/evil.zip"}));
    }

    // Links that each stay inside when read alone but climb out through one another,
    // in the order the archive gives them; and chains that stay inside.
    void link_chains_data() {
        QTest::addColumn<QStringList>("links");  // "name=target", in archive order
        QTest::addColumn<bool>("inside");
        // Traced from the end: y is out itself, so x = y/.. is zips, and v = x/.. is the case
        // folder. Judged by its text alone, x/.. looks like out, so links have to be resolved
        // through one another.
        QTest::newRow("chain climbing out") << QStringList{"v=x/..", "x=y/..", "y=."} << false;
        // The same links in the opposite order: the verdict must not depend on whether a link's
        // target has been seen yet.
        QTest::newRow("chain climbing out, reversed") << QStringList{"y=.", "x=y/..", "v=x/.."} << false;
        QTest::newRow("two steps up through links") << QStringList{"a=b/..", "b=c", "c=."} << false;
        // d leads to A. A/e goes from A up to out, through d back into A and up again, so it is
        // out itself. f = d/e/.. is then the parent of out, one step outside.
        QTest::newRow("link inside a linked folder") << QStringList{"d=A", "A/e=../d/..", "f=d/e/.."} << false;
        QTest::newRow("backslash chain") << QStringList{"v=x\\..", "x=y\\..", "y=."} << false;
        // Neither link ever reaches a real place, so a circle is refused like a climb, and
        // resolving has to stop instead of looping.
        QTest::newRow("circle") << QStringList{"l1=l2", "l2=l1"} << false;
        // A/Current is A, so Top = A/Current/.. is out, and Lib leads through Top to A/lib.txt. A
        // ".." in a target is fine as long as the resolved path stays inside.
        QTest::newRow("framework links") << QStringList{"A/Current=.", "Top=A/Current/..", "Lib=Top/A/Current/lib.txt"}
                                         << true;
        // self and again both resolve to the extraction folder itself, which still counts as
        // inside.
        QTest::newRow("link to the folder itself") << QStringList{"self=.", "again=self/A/.."} << true;
    }
    void link_chains() {
        QFETCH(QStringList, links);
        QFETCH(bool, inside);
        const fs::path dir = fresh();
        const fs::path zips = dir / "zips";
        fs::create_directories(zips);
        // A real folder with a real file comes first, so that the links have something to lead to;
        // "A" and "A/lib.txt" are fixed names used by the rows.
        std::vector<ZipItem> items{{"A/", "", 040755}, {"A/lib.txt", "lib", 0100644}};
        for (const QString& l : links) {
            // Splits at the first "=": "x=y/.." gives the name "x" and the target "y/..". The
            // target goes into the entry's data.
            const auto eq = l.indexOf('=');
            items.push_back({l.left(eq).toStdString(), l.mid(eq + 1).toStdString(), 0120777});
        }
        make_zip(zips / "links.zip", items);
        const fs::path out = zips / "out";
        if (!inside) {
            QVERIFY_THROWS_EXCEPTION(UnsafeArchiveError, extract_zip(zips / "links.zip", out));
            QCOMPARE(tree(dir), (std::vector<std::string>{"zips", "zips/links.zip"}));
            return;
        }
        extract_zip(zips / "links.zip", out);
        QCOMPARE(read_file(out / "A/lib.txt"), std::string("lib"));
        for (const QString& l : links) {
            const fs::path link = out / l.left(l.indexOf('=')).toStdString();
#ifdef _WIN32
            // The Windows build makes no links: the link entries are left out.
            QVERIFY2(!fs::exists(fs::symlink_status(link)), qPrintable(l));
#else
            QVERIFY(fs::is_symlink(fs::symlink_status(link)));
            // Checks the place the finished link leads to on disk, independently of the check made
            // on the archive's entries.
            QVERIFY2(path_within(out, link), qPrintable(l));
#endif
        }
        // Only the "framework links" row has Lib. fs::exists follows links, so the line is also
        // skipped where no links are made.
        if (fs::exists(out / "Lib")) QCOMPARE(read_file(out / "Lib"), std::string("lib"));
    }

    // A few kilobytes that unpack to more than the archive may: refused before
    // anything is written.
    void archive_expanding_beyond_its_limit_extracts_nothing() {
        const fs::path dir = fresh();
        // 1 MiB of zeros per entry, 2 MiB for both, which compresses to very little.
        const std::string zeros(1 << 20, '\0');
        make_zip(dir / "bomb.zip", {{"a.bin", zeros, 0}, {"sub/b.bin", zeros, 0}});
        // Makes sure the archive itself is far below the limit, so the refusal can only come from
        // the unpacked size.
        QVERIFY(fs::file_size(dir / "bomb.zip") < 100000);
        // 3 << 19 is 1572864 bytes, or 1.5 MiB. Each entry of 1048576 bytes fits alone and only
        // their sum of 2097152 does not, so the limit has to hold for the total.
        QVERIFY_THROWS_EXCEPTION(UnsafeArchiveError, extract_zip(dir / "bomb.zip", dir / "out", 3 << 19));
        QVERIFY(!fs::exists(dir / "out"));
        extract_zip(dir / "bomb.zip", dir / "out", 2 << 20);  // exactly the limit is fine
        QCOMPARE(fs::file_size(dir / "out" / "sub" / "b.bin"), std::uintmax_t(1) << 20);
    }

    void damaged_archive_is_an_error() {
        const fs::path dir = fresh();
        // Starts with the signature of a ZIP entry but has no central directory, so looking at the
        // first bytes is not enough to accept it.
        write_file(dir / "bad.zip", "PK\x03\x04 this is not really a zip archive");
        QVERIFY_THROWS_EXCEPTION(ZipError, extract_zip(dir / "bad.zip", dir / "out"));
        // A missing archive raises the same error type as a damaged one, so a caller can handle
        // both in one place.
        QVERIFY_THROWS_EXCEPTION(ZipError, extract_zip(dir / "missing.zip", dir / "out"));
    }

    void bundle_from_executable_path_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("bundle");
        QTest::newRow("bundle") << "/Applications/orvi Tools.app/Contents/MacOS/orvi Tools" << "/Applications/orvi Tools.app";
        // With one bundle inside another, the innermost around the program is the one found, not
        // Outer.app.
        QTest::newRow("nearest") << "/Users/x/Outer.app/Contents/Inner.app/Contents/MacOS/inner" << "/Users/x/Outer.app/Contents/Inner.app";
        QTest::newRow("development folder") << "/Users/dev/orvi/build/bin/orvi-tools" << "";
        // "myapp" ends in the letters "app" but lacks the ".app" extension, so it is no bundle.
        QTest::newRow("name only ends in app") << "/opt/myapp/bin/orvi" << "";
    }
    void bundle_from_executable_path() {
        QFETCH(QString, exe);
        QFETCH(QString, bundle);
        const auto got = find_app_bundle(exe.toStdString());
        QCOMPARE(got ? QString::fromStdString(got->generic_string()) : QString(), bundle);
        // The backup lies beside the bundle, with ".old" added to the full name: "orvi Tools.app"
        // becomes "orvi Tools.app.old". The swap tests below rely on this name.
        if (got) QCOMPARE(QString::fromStdString(bundle_backup_path(*got).generic_string()), bundle + ".old");
    }

    void the_test_program_is_not_in_a_bundle() { QVERIFY(!running_bundle()); }

    void new_bundle_search_in_tree() {
        const fs::path a = fresh();
        // One enclosing folder.
        fs::create_directories(a / "orvi-Tools-1.11.0" / "orvi Tools.app" / "Contents");
        QCOMPARE(find_app_in_tree(a)->string(), (a / "orvi-Tools-1.11.0" / "orvi Tools.app").string());
        // find_app_in_folder looks only at the folder's direct entries, while find_app_in_tree
        // also goes down into sub-folders.
        QVERIFY(!find_app_in_folder(a));
        // A folder's own entries come before anything deeper, even when it sorts later.
        fs::create_directories(a / "z Top.app");
        QCOMPARE(find_app_in_tree(a)->string(), (a / "z Top.app").string());
        QCOMPARE(find_app_in_folder(a)->string(), (a / "z Top.app").string());
        // Depth first: the first sub-folder is searched completely before the next.
        const fs::path b = fresh();
        // First.app lies one level deeper than Second.app, so a search level by level would return
        // the wrong one for this rule.
        fs::create_directories(b / "a" / "deep" / "First.app");
        fs::create_directories(b / "b" / "Second.app");
        QCOMPARE(find_app_in_tree(b)->string(), (b / "a" / "deep" / "First.app").string());
        // No bundle anywhere; a file named like one does not count.
        const fs::path c = fresh();
        write_file(c / "folder" / "notes.app", "file");
        QVERIFY(!find_app_in_tree(c));
    }

    void mount_point_from_hdiutil_output_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("mount");  // "-" = none
        // Fields are separated by tabs and the third is the mount point. The first line ends with
        // an empty third field and must not count. The volume name contains blanks, so splitting
        // at any white space would cut it off after "orvi".
        QTest::newRow("typical") << "/dev/disk4          \tGUID_partition_scheme          \t\n"
                                    "/dev/disk4s1        \tApple_HFS                      \t/Volumes/orvi Tools 1.11.0\n"
                                 << "/Volumes/orvi Tools 1.11.0";
        // With several mounted volumes the last one is taken, and the blanks after "/Volumes/B"
        // are trimmed.
        QTest::newRow("last line wins") << "/dev/disk5s1\tApple_HFS\t/Volumes/A\n/dev/disk5s2\tApple_HFS\t/Volumes/B  \n"
                                        << "/Volumes/B";
        QTest::newRow("only two fields") << "/dev/disk4\tGUID_partition_scheme\n" << "-";
        QTest::newRow("error text") << "hdiutil: attach failed - image not recognized\n" << "-";
        QTest::newRow("empty") << "" << "-";
    }
    void mount_point_from_hdiutil_output() {
        QFETCH(QString, output);
        QFETCH(QString, mount);
        const auto got = parse_mount_point(output.toStdString());
        QCOMPARE(got ? QString::fromStdString(*got) : QString("-"), mount);
    }

    void bundle_swap_replaces_older_backup() {
#ifdef _WIN32
        QSKIP("the bundle swap is the macOS update: its bundles keep framework links, which the Windows build "
              "cannot make (std::filesystem of MinGW-w64 has no symbolic links)");
#endif
        const fs::path dir = fresh();
        const fs::path running = dir / "Applications" / "orvi Tools.app";
        write_file(running / "Contents/MacOS/orvi Tools", "old program");
        // A backup left by an earlier update. It has to be removed as a whole: moving the old
        // bundle into it or merging the two would leave "stale" behind, which the tree check at
        // the end would show.
        write_file(dir / "Applications" / "orvi Tools.app.old" / "stale", "from an earlier update");
        const fs::path fresh_bundle = dir / "orvi_extract_x" / "orvi Tools.app";
        write_file(fresh_bundle / "Contents/MacOS/orvi Tools", "new program");
        // A framework's usual relative links inside the bundle.
        write_file(fresh_bundle / "Contents/Frameworks/Qt.framework/Versions/A/Qt", "framework bytes");
        // Both link targets are relative to the folder of the link, so they stay valid when the
        // bundle moves. Qt leads to Versions/Current/Qt, and Current to A.
        fs::create_directory_symlink("A", fresh_bundle / "Contents/Frameworks/Qt.framework/Versions/Current");
        fs::create_symlink("Versions/Current/Qt", fresh_bundle / "Contents/Frameworks/Qt.framework/Qt");

        replace_bundle(fresh_bundle, running);
        QCOMPARE(read_file(running / "Contents/MacOS/orvi Tools"), std::string("new program"));
        // Links stay links, with the text they had: the installed tree is the checked one.
        const fs::path fw = running / "Contents/Frameworks/Qt.framework";
        QVERIFY(fs::is_symlink(fw / "Versions/Current") && fs::is_symlink(fw / "Qt"));
        // Compares the stored text, not the place it leads to. A link turned into an absolute path
        // could still read correctly here while leading back to the extracted copy instead of the
        // installed bundle.
        QCOMPARE(fs::read_symlink(fw / "Versions/Current"), fs::path("A"));
        QCOMPARE(fs::read_symlink(fw / "Qt"), fs::path("Versions/Current/Qt"));
        QCOMPARE(read_file(fw / "Qt"), std::string("framework bytes"));
        const fs::path backup = dir / "Applications" / "orvi Tools.app.old";
        // The backup holds exactly the former bundle, so a user can return to it; nothing of the
        // older backup remains.
        QCOMPARE(tree(backup), (std::vector<std::string>{"Contents", "Contents/MacOS", "Contents/MacOS/orvi Tools"}));
        QCOMPARE(read_file(backup / "Contents/MacOS/orvi Tools"), std::string("old program"));
    }

    void failed_copy_restores_the_running_bundle() {
        const fs::path dir = fresh();
        const fs::path running = dir / "orvi Tools.app";
        write_file(running / "Contents/MacOS/orvi Tools", "old program");
        // The source does not exist, so the copy fails at once. The error must reach the caller,
        // with the running bundle in its old place and no backup left over.
        QVERIFY_THROWS_EXCEPTION(fs::filesystem_error, replace_bundle(dir / "gone" / "orvi Tools.app", running));
        QCOMPARE(read_file(running / "Contents/MacOS/orvi Tools"), std::string("old program"));
        QVERIFY(!fs::exists(dir / "orvi Tools.app.old"));
        // An unreadable file inside the new bundle fails the copy half-way (where
        // permission bits can lock the test itself out).
#ifdef _WIN32
        const bool can_lock_out = false;
#else
        // Root reads files whatever their permission bits say, so the copy would succeed and the
        // case below would prove nothing.
        const bool can_lock_out = geteuid() != 0;
#endif
        if (can_lock_out) {
            const fs::path broken = dir / "new" / "orvi Tools.app";
            write_file(broken / "Contents/MacOS/a", "a");
            write_file(broken / "Contents/MacOS/secret", "b");
            // With no permissions at all the file cannot be opened for copying. Its neighbour "a"
            // may or may not be copied before that, as the order within a folder is not fixed.
            fs::permissions(broken / "Contents/MacOS/secret", fs::perms::none);
            QVERIFY_THROWS_EXCEPTION(fs::filesystem_error, replace_bundle(broken, running));
            // The exact list shows that no "a" from the half-finished copy was left in the
            // restored bundle.
            QCOMPARE(tree(running), (std::vector<std::string>{"Contents", "Contents/MacOS", "Contents/MacOS/orvi Tools"}));
            QVERIFY(!fs::exists(dir / "orvi Tools.app.old"));
            fs::permissions(broken / "Contents/MacOS/secret", fs::perms::owner_all);
        }
    }

    void first_folder_rule() {
        const fs::path flat = fresh();
        write_file(flat / "orvi Speaker Detection.exe", "exe");
        write_file(flat / "Qt6Core.dll", "dll");
        // Without a sub-folder the folder itself is the result.
        QCOMPARE(first_folder(flat), flat);
        const fs::path enclosed = fresh();
        write_file(enclosed / "orvi-Tools-1.11.0" / "orvi Speaker Detection.exe", "exe");
        write_file(enclosed / "LICENSE.txt", "text");
        // One enclosing folder is chosen even with a loose file next to it, so LICENSE.txt does
        // not make the archive count as flat.
        QCOMPARE(first_folder(enclosed), enclosed / "orvi-Tools-1.11.0");
    }

    void windows_script_text() {
        // The arguments are, in order, the folder with the new files, the installation folder, the
        // extraction folder to delete, the script's own path and the system folder. The full text
        // is compared, so any change to the script has to be made here as well.
        const std::string text = windows_update_script(
            "C:\\Users\\Ana\\AppData\\Local\\Temp\\orvi_extract_ab12\\orvi-Tools",
            "C:\\Program Files\\orvi Tools", "C:\\Users\\Ana\\AppData\\Local\\Temp\\orvi_extract_ab12",
            "C:\\Users\\Ana\\AppData\\Local\\Temp\\orvi_extract_ab12\\_orvi_update.bat", "C:\\Windows\\system32");
        // The system's programs by their full path, never through PATH.
        const std::string sys = "\"C:\\Windows\\system32\\";
        // sys already holds the opening quote, and each program name adds the closing one. The
        // copy command is kept in a variable because the script contains it twice: the first
        // attempt and the retry.
        const std::string copy =
            sys + "xcopy.exe\" \"C:\\Users\\Ana\\AppData\\Local\\Temp\\orvi_extract_ab12\\orvi-Tools\\*\" "
            "\"C:\\Program Files\\orvi Tools\\\" /E /Y /Q";
        // The order matters. find sets errorlevel 0 while the program is still listed, so "if not
        // errorlevel 1" keeps looping until it has ended and its files can be replaced. A failed
        // copy is tried once more after two seconds. The extraction folder is removed only after
        // the copy, since xcopy reads from it.
        const std::vector<std::string> lines = {
            "@echo off",
            sys + "chcp.com\" 65001 >nul",
            "echo Updating orvi Speaker Detection...",
            "echo Warte auf App-Beendigung...",
            sys + "timeout.exe\" /t 3 /nobreak >nul",
            ":waitloop",
            sys + "tasklist.exe\" /FI \"IMAGENAME eq orvi Speaker Detection.exe\" 2>NUL | " + sys +
                "find.exe\" /I \"orvi Speaker Detection.exe\" >NUL",
            "if not errorlevel 1 (",
            "    " + sys + "timeout.exe\" /t 1 /nobreak >nul",
            "    goto waitloop",
            ")",
            "echo Installiere Update...",
            copy,
            "if errorlevel 1 (",
            "    echo Update fehlgeschlagen - Dateien gesperrt. Neustart erforderlich.",
            "    " + sys + "timeout.exe\" /t 2 /nobreak >nul",
            "    " + copy,
            ")",
            "echo Starte App neu...",
            "start \"\" \"C:\\Program Files\\orvi Tools\\orvi Speaker Detection.exe\"",
            sys + "timeout.exe\" /t 5 /nobreak >nul",
            "rmdir /S /Q \"C:\\Users\\Ana\\AppData\\Local\\Temp\\orvi_extract_ab12\"",
            "del \"C:\\Users\\Ana\\AppData\\Local\\Temp\\orvi_extract_ab12\\_orvi_update.bat\"",
        };
        std::string expected;
        // Every line, the last included, ends in CRLF, the line end of Windows batch files.
        for (const auto& l : lines) expected += l + "\r\n";
        QCOMPARE(QString::fromStdString(text), QString::fromStdString(expected));
    }

    void windows_script_keeps_percent_literal() {
        const std::string text =
            windows_update_script("C:\\T\\100%new", "C:\\Apps\\%PATH%", "C:\\T", "C:\\T\\_orvi_update.bat", "C:\\Windows\\system32");
        // In a batch file "%%" stands for one percent sign, while "%PATH%" would be replaced by
        // the variable's value. So "100%new" has to be written as "100%%new", and a folder really
        // named "%PATH%" as "%%PATH%%".
        QVERIFY(text.find("\"C:\\T\\100%%new\\*\" \"C:\\Apps\\%%PATH%%\\\"") != std::string::npos);
        QVERIFY(text.find("start \"\" \"C:\\Apps\\%%PATH%%\\orvi Speaker Detection.exe\"") != std::string::npos);
    }

    void leftovers_are_removed() {
        const fs::path t = fresh();
        // Folders go when their name starts with "orvi_update_" or "orvi_extract_", whether they
        // are full or empty. A file with such a name stays, and so does "my_orvi_update_x", where
        // the prefix is not at the start.
        write_file(t / "orvi_update_a1" / "orvi-Tools-Windows.zip", "zip");
        write_file(t / "orvi_extract_b2" / "app" / "x.exe", "exe");
        fs::create_directories(t / "orvi_extract_empty");
        write_file(t / "orvi_update_note.txt", "a file, not a folder");
        write_file(t / "other" / "keep.txt", "keep");
        write_file(t / "my_orvi_update_x" / "keep.txt", "keep");
        remove_update_leftovers(t);
        QCOMPARE(tree(t), (std::vector<std::string>{"my_orvi_update_x", "my_orvi_update_x/keep.txt", "orvi_update_note.txt",
                                                    "other", "other/keep.txt"}));
        remove_update_leftovers(t / "missing");  // never fails
    }

    // On Linux only the Debian package is installed (update_linux.h): an archive of
    // another system is refused with one line and left as it is. On Windows an
    // archive without the signed program is refused before anything is installed,
    // and its extraction folder is removed at once.
    void other_systems_archives_are_not_installed_here() {
        const fs::path dir = fresh();
        // A macOS layout: neither a Debian package nor an archive with the Windows program in it.
        make_zip(dir / "update.zip", {{"orvi Tools.app/Contents/MacOS/orvi Tools", "x", 0}});
        // Has to exist before the call so that the message is captured.
        OutputCapture out;
        QVERIFY(!install_update((dir / "update.zip").string()));
#ifdef _WIN32
        // Checked before cleanup_old_update, which could otherwise remove a forgotten folder and
        // hide it. Hidden entries are listed too.
        QCOMPARE(QDir(tmp.path()).entryList({"orvi_extract_*"}, QDir::AllEntries | QDir::Hidden), QStringList());
#endif
        // Runs while output is still captured, so the exact comparison below also shows that it
        // prints nothing here.
        cleanup_old_update();
#ifdef _WIN32
        QCOMPARE(out.text(), QString("  SECURITY: Code signature verification failed: program missing in the update: "
                                     "orvi Speaker Detection.exe\n"));
#else
        QCOMPARE(out.text(), QString("  Linux update install failed: the downloaded file is not an orvi-tools package\n"));
#endif
        // A refused archive is not deleted and nothing is unpacked next to it.
        QCOMPARE(tree(dir), std::vector<std::string>{"update.zip"});
    }
};

// Builds a main() with a QCoreApplication, so the test runs without a display. The .moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateInstall)
#include "test_update_install.moc"
