// The update check and the download against the stand-in release feed.
#include "core/config.h"
#include "core/http.h"
#include "core/version.h"
#include "support/output_capture.h"
#include "support/test_support.h"
#include "updater/update_check.h"
#include "updater/update_download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <fstream>

namespace {

// The entries carry no digest, so the feed works one out from the bytes it serves. The Windows
// asset stands first, so a test that gets the macOS one shows that the name decides and not the
// position.
const ordered_json TWO_ASSETS = ordered_json::array(
    {{{"name", "orvi-Tools-1.11.0-Windows.zip"}, {"size", 1000}}, {{"name", "orvi-Tools-1.11.0-macOS.zip"}, {"size", 2000}}});

// The repo has to equal the update_repo that initTestCase configures, otherwise the feed has
// nothing for the request. The asset names stay at 1.11.0 whatever tag is passed, so the tag can
// vary without touching the assets.
ordered_json release(const std::string& tag, const ordered_json& assets = TWO_ASSETS) {
    return {{"release", {{"repo", "orvi-app/orvi-tools"}, {"tag_name", tag}, {"body", "Fixes"}, {"assets", assets}}}};
}

}  // namespace

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, which this makes the
// vector known to. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<long long>)

class TestUpdateCheck : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;
    // Downloads land below this folder because initTestCase makes it the temporary folder.
    // Finished ones stay until the test object is destroyed, so later tests compare folder lists
    // from before and after instead of expecting an empty folder.
    QTemporaryDir tmp;

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        use_temp_dir(tmp.path());
        QCOMPARE(QDir::tempPath(), tmp.path());
        dp = std::make_unique<DevProxy>(ordered_json::object());
        QVERIFY(dp->ok());
        ordered_json c = DEFAULT_CONFIG();
        // The slash at the end is deliberate: the comparison below expects a single slash before
        // "repos", so latest_release_url has to cope with an address that already ends in one.
        c["update_api_url"] = dp->base_url().toStdString() + "/";
        c["update_repo"] = "orvi-app/orvi-tools";
        save_config(c);
        QCOMPARE(QString::fromStdString(latest_release_url()),
                 dp->base_url() + "/repos/orvi-app/orvi-tools/releases/latest");
    }

    // Leading v's are dropped however many there are, and the number of pieces is kept as written:
    // "7" gives {7}, not {7, 0, 0}.
    void parse_version_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<long long>>("expected");
        QTest::newRow("plain") << "1.6.4" << std::vector<long long>{1, 6, 4};
        QTest::newRow("leading v") << "v1.6.4" << std::vector<long long>{1, 6, 4};
        QTest::newRow("several v") << "vv2.0" << std::vector<long long>{2, 0};
        QTest::newRow("one piece") << "7" << std::vector<long long>{7};
    }
    void parse_version() {
        QFETCH(QString, text);
        QFETCH(std::vector<long long>, expected);
        QCOMPARE(_parse_version(text.toStdString()), expected);
    }

    void parse_version_refuses_non_numbers_data() {
        QTest::addColumn<QString>("text");
        // Several of these would slip through a lenient number parser: std::stoll accepts a sign
        // ("-1", "+2"), skips a leading space (" 2") and stops quietly at the first non-digit
        // ("0-beta" gives 0). Empty pieces, as in "1..2" and "1.2.", are refused as well.
        for (const char* t : {"", "v", "v2.0-beta", "1..2", "1.2.", "1.x", "-1.0", "1.+2", "1. 2"})
            QTest::newRow(t) << QString(t);
    }
    void parse_version_refuses_non_numbers() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _parse_version(text.toStdString()));
    }

    // Vectors compare piece by piece as numbers, so 10 is above 9 although "10" sorts before "9"
    // as text. When one is the beginning of the other, the shorter is smaller: {1, 10} is below
    // {1, 10, 0}.
    void version_order() {
        QVERIFY(_parse_version("1.10") < _parse_version("1.10.0"));
        QVERIFY(_parse_version("1.9.9") < _parse_version("1.10.0"));
        // Ties the tests to the running version. When APP_VERSION changes, this line fails and the
        // tags in newer_equal_older_data have to move with it.
        QVERIFY(_parse_version("v1.10.3") == _parse_version(APP_VERSION));
    }

    // Which releases count as an update for the running 1.10.3.
    void newer_equal_older_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("version");  // empty: no update
        QTest::newRow("equal") << "v1.10.3" << "";
        QTest::newRow("patch newer") << "v1.10.4" << "1.10.4";
        QTest::newRow("minor newer") << "v1.11.0" << "1.11.0";
        QTest::newRow("older") << "v1.9.9" << "";
        // {1, 10} is the beginning of {1, 10, 3} and so ranks below it; for the same reason {1,
        // 10, 3, 1} in the next row ranks above it.
        QTest::newRow("shorter is older") << "v1.10" << "";
        QTest::newRow("longer is newer") << "1.10.3.1" << "1.10.3.1";
        QTest::newRow("several v") << "vv2.0.0" << "2.0.0";
    }
    void newer_equal_older() {
        QFETCH(QString, tag);
        QFETCH(QString, version);
        dp->set_scenario(release(tag.toStdString()));
        OutputCapture out;
        const auto info = check_for_update("Windows");
        QCOMPARE(out.text(), QString());  // neither an update nor "not newer" prints anything
        QCOMPARE(info.has_value(), !version.isEmpty());
        if (info) {
            // The version comes without its v's, while the download address below keeps the tag as
            // published: "vv2.0.0" gives version "2.0.0" but a path with /download/vv2.0.0/.
            QCOMPARE(QString::fromStdString(info->version), version);
            QCOMPARE(info->changelog, std::string("Fixes"));
            QCOMPARE(info->asset_name, std::string("orvi-Tools-1.11.0-Windows.zip"));
            QCOMPARE(QString::fromStdString(info->download_url),
                     dp->base_url() + "/orvi-app/orvi-tools/releases/download/" + tag + "/orvi-Tools-1.11.0-Windows.zip");
        }
    }

    void sends_the_accept_header() {
        dp->set_scenario(release("v1.11.0"));
        QVERIFY(check_for_update("Windows"));
        // The last recorded request has to be the feed request just made. The update has to be
        // found first, or there would be no answered request to look at.
        const ordered_json rec = dp->recorded();
        QVERIFY(!rec.empty());
        QCOMPARE(rec.back()["path"].get<std::string>(), std::string("/repos/orvi-app/orvi-tools/releases/latest"));
        QCOMPARE(rec.back()["accept"].get<std::string>(), std::string("application/vnd.github.v3+json"));
        QVERIFY(!rec.back()["user_agent"].get<std::string>().empty());
    }

    // The first column is the system name as check_for_update takes it, which differs from the
    // word looked for in the asset name: "Darwin" selects the asset with "macOS".
    void asset_per_platform_data() {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("asset");
        QTest::newRow("macOS") << "Darwin" << "orvi-Tools-1.11.0-macOS.zip";
        QTest::newRow("Windows") << "Windows" << "orvi-Tools-1.11.0-Windows.zip";
        QTest::newRow("another system takes the Windows asset") << "FreeBSD" << "orvi-Tools-1.11.0-Windows.zip";
    }
    void asset_per_platform() {
        QFETCH(QString, os);
        QFETCH(QString, asset);
        dp->set_scenario(release("v1.11.0"));
        const auto info = check_for_update(os.toStdString());
        QVERIFY(info);
        QCOMPARE(QString::fromStdString(info->asset_name), asset);
        QVERIFY(QString::fromStdString(info->download_url).endsWith("/" + asset));
    }

    // Neither "macos" nor "MACOS" may match "macOS". The second check makes sure the refusal comes
    // from the case, since the exact spelling is found even as the second entry.
    void asset_key_is_case_sensitive() {
        const ordered_json assets = ordered_json::array({{{"name", "orvi-macos.zip"}}, {{"name", "orvi-MACOS.zip"}}});
        QVERIFY(!choose_asset(assets, "macOS"));
        QCOMPARE(choose_asset(TWO_ASSETS, "macOS")->value("name", ""), std::string("orvi-Tools-1.11.0-macOS.zip"));
    }

    void no_asset_for_the_platform() {
        dp->set_scenario(release("v1.11.0", ordered_json::array({{{"name", "orvi-Tools-1.11.0-Windows.zip"}}})));
        OutputCapture out;
        QVERIFY(!check_for_update("Darwin"));
        // The line shows the tag with its v and the asset key "macOS", not the system name
        // "Darwin" that was passed in.
        QCOMPARE(out.text(), QString("  Update v1.11.0 found but no asset for macOS\n"));
        // A release without any "assets" member is no update either.
        ordered_json bare = release("v1.11.0");
        bare["release"].erase("assets");
        dp->set_scenario(bare);
        OutputCapture out2;
        QVERIFY(!check_for_update("Windows"));
        QCOMPARE(out2.text(), QString("  Update v1.11.0 found but no asset for Windows\n"));
    }

    void missing_or_null_body_gives_empty_changelog_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("null") << true;
        QTest::newRow("missing") << false;
    }
    void missing_or_null_body_gives_empty_changelog() {
        QFETCH(bool, present);
        ordered_json sc = release("v1.11.0");
        // A null body is a different case from a missing one: the member exists but holds no
        // string, so reading it as text without a check would throw. Both have to end in an empty
        // changelog with the update still offered.
        if (present) sc["release"]["body"] = nullptr;
        else sc["release"].erase("body");
        dp->set_scenario(sc);
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        QCOMPARE(info->changelog, std::string());
        QCOMPARE(info->version, std::string("1.11.0"));
    }

    // Having no release is an ordinary outcome and prints nothing, unlike the failures in
    // failures_print_one_line, which each print a line.
    void repository_without_release_is_silent() {
        dp->set_scenario(ordered_json::object());
        OutputCapture out;
        QVERIFY(!check_for_update("Windows"));
        QCOMPARE(out.text(), QString());
        // A release of another repository does not count either.
        ordered_json other = release("v1.11.0");
        other["release"]["repo"] = "someone/else";
        dp->set_scenario(other);
        OutputCapture out2;
        QVERIFY(!check_for_update("Windows"));
        QCOMPARE(out2.text(), QString());
    }

    // Every failure on the way is one printed line and no update.
    void failures_print_one_line_data() {
        // The kind selects what is disturbed. The detail is text the printed line has to contain;
        // where it is empty, only the start of the line and the single line break are checked.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("unparsable tag") << "tag" << "v2.0-beta";
        QTest::newRow("missing tag") << "no_tag" << "";
        QTest::newRow("server error") << "status" << "HTTP 500";
        QTest::newRow("not JSON") << "malformed" << "";
        QTest::newRow("no connection") << "down" << "";
    }
    void failures_print_one_line() {
        QFETCH(QString, kind);
        QFETCH(QString, detail);
        // For the tag row the detail serves twice: it is the tag the feed publishes and the text
        // the error line has to name. The other rows start from a valid release, so the failure
        // can come only from their own disturbance.
        ordered_json sc = release(kind == "tag" ? detail.toStdString() : "v1.11.0");
        if (kind == "no_tag") sc["release"].erase("tag_name");
        dp->set_scenario(sc);
        if (kind == "status") dp->add_fault({{"path", "/repos/"}, {"status", 500}, {"count", 1}});
        if (kind == "malformed") dp->add_fault({{"path", "/repos/"}, {"malformed", true}, {"count", 1}});
        if (kind == "down") {
            ordered_json c = load_config();
            // Port 1 on this computer, where no server is expected, so the connection fails
            // without leaving the machine.
            c["update_api_url"] = "http://127.0.0.1:1";
            save_config(c);
        }
        OutputCapture out;
        const auto info = check_for_update("Windows");
        const QString text = out.text();
        // The address is put back before the checks. A failing QVERIFY or QCOMPARE returns from
        // the function at once, and the following tests would then still ask the dead address.
        if (kind == "down") {
            ordered_json c = load_config();
            c["update_api_url"] = dp->base_url().toStdString();
            save_config(c);
        }
        dp->clear_faults();
        QVERIFY(!info);
        QCOMPARE(text.count('\n'), 1);
        QVERIFY2(text.startsWith("  Update check failed: "), qPrintable(text));
        if (!detail.isEmpty()) QVERIFY2(text.contains(detail), qPrintable(text));
    }

    // The feed names the asset and its digest, so it is asked over https, or over
    // http only on this computer. The refused addresses below do reach the local
    // stand-in, so a check that let them through would find the update.
    void feed_address_rule_data() {
        QTest::addColumn<QString>("address");  // {port}: the stand-in's port
        QTest::addColumn<bool>("asked");
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:{port}" << true;
        QTest::newRow("http to localhost") << "http://localhost:{port}/" << true;
        QTest::newRow("HTTP in capitals to this computer") << "HTTP://127.0.0.1:{port}" << true;
        QTest::newRow("http to all addresses") << "http://0.0.0.0:{port}" << false;
        QTest::newRow("http to a numeric host") << "http://2130706433:{port}" << false;
        QTest::newRow("http with a user before this computer") << "http://127.0.0.1@0.0.0.0:{port}" << false;
    }
    void feed_address_rule() {
        QFETCH(QString, address);
        QFETCH(bool, asked);
        dp->set_scenario(release("v1.11.0"));
        const auto requests = [&] { return dp->stats()["counters"].value("requests GET /repos/orvi-app/orvi-tools/releases/latest", 0LL); };
        const long long before = requests();
        ordered_json c = load_config();
        c["update_api_url"] = address.replace("{port}", QString::number(dp->port())).toStdString();
        save_config(c);
        OutputCapture out;
        const auto info = check_for_update("Windows");
        const QString text = out.text();
        // Restored before the first comparison, which would leave the function on a mismatch and
        // keep the row's address for the tests that follow.
        c["update_api_url"] = dp->base_url().toStdString();
        save_config(c);
        QCOMPARE(bool(info), asked);
        // A refused address must not be contacted at all; an empty result alone could also mean
        // that the answer was fetched and then dropped.
        QCOMPARE(requests() - before, asked ? 1LL : 0LL);
        if (!asked) QCOMPARE(text, QString("  Update check failed: Update-Adresse muss mit https:// beginnen\n"));
    }

    // --- download ----------------------------------------------------------

    void download_with_content_length() {
        // 5242887 bytes: 80 full chunks of 64 KiB and a rest of 7 bytes, so that a short last
        // chunk is covered too.
        const long long size = 5LL * 1024 * 1024 + 7;
        dp->set_scenario(release("v1.11.0", ordered_json::array({{{"name", "orvi-Tools-1.11.0-Windows.zip"}, {"size", size}}})));
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        std::vector<int> reports;
        OutputCapture out;
        const std::string path = download_update(info->download_url, info->digest, [&](int p) { reports.push_back(p); });
        const QString text = out.text();

        const QFileInfo fi(QString::fromStdString(path));
        QCOMPARE(fi.fileName(), QString("orvi-Tools-1.11.0-Windows.zip"));
        QVERIFY(fi.absolutePath().startsWith(tmp.path() + "/orvi_update_"));
        // The path in the system's own form (backslashes on Windows), also in the line.
        QCOMPARE(QString::fromStdString(path), QDir::toNativeSeparators(fi.filePath()));
        QCOMPARE(fi.size(), size);
        QCOMPARE(text, "  Downloaded update: " + QDir::toNativeSeparators(fi.filePath()) + " (5 MB)\n");
        // The bytes are the server's: byte i is i % 251.
        std::ifstream in(path, std::ios::binary);
        // The positions include both sides of the first chunk border and the last byte. As 251
        // does not divide 65536, chunks begin with different values (0 for the first, 25 for the
        // second), so a chunk that is repeated or out of place shows up.
        for (long long pos : {0LL, 65535LL, 65536LL, 3000001LL, size - 1}) {
            in.seekg(pos);
            QCOMPARE(in.get(), int(pos % 251));
        }
        // Rising whole percentages after each 64 KiB chunk, the full one, then 100 once more.
        QCOMPARE(reports.size(), size_t(size / 65536 + 1 + 1));
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
        QCOMPARE(reports.front(), int(65536 * 100 / size));
        QCOMPARE(reports[reports.size() - 2], 100);
        QCOMPARE(reports.back(), 100);
        QCOMPARE(reports[reports.size() - 3], 99);
    }

    // Without a Content-Length the total is unknown and no percentage can be worked out on the
    // way, so the callback hears nothing until the closing 100.
    void download_without_content_length_reports_only_100() {
        dp->set_scenario(release("v1.11.0", ordered_json::array({{{"name", "orvi-Tools-1.11.0-Windows.zip"},
                                                                  {"size", 300000},
                                                                  {"content_length", false}}})));
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        std::vector<int> reports;
        const std::string path = download_update(info->download_url, info->digest, [&](int p) { reports.push_back(p); });
        QCOMPARE(reports, std::vector<int>{100});
        QCOMPARE(QFileInfo(QString::fromStdString(path)).size(), 300000);
        // Without a callback the download works the same.
        const std::string again = download_update(info->download_url, info->digest);
        // Each download gets a folder of its own, so a second one with the same file name does not
        // overwrite the first.
        QVERIFY(again != path);
        QCOMPARE(QFileInfo(QString::fromStdString(again)).size(), 300000);
    }

    void download_failures_reach_the_caller() {
        dp->set_scenario(release("v1.11.0", ordered_json::array({{{"name", "orvi-Tools-1.11.0-Windows.zip"}, {"size", 400000}}})));
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        const std::string missing = dp->base_url().toStdString() + "/orvi-app/orvi-tools/releases/download/v1.11.0/nothing.zip";
        try {
            // The digest passed is a valid one, so the call gets past the digest's own checks and
            // the 404 is what ends it.
            download_update(missing, info->digest);
            QFAIL("no error");
        } catch (const HttpStatusError& e) {
            QCOMPARE(e.status, 404L);
        }
        dp->add_fault({{"path", "/orvi-app/"}, {"drop_after_bytes", 100000}, {"count", 1}});
        std::vector<int> reports;
        QVERIFY_THROWS_EXCEPTION(TransportError, download_update(info->download_url, info->digest, [&](int p) { reports.push_back(p); }));
        // The connection breaks after 100000 of 400000 bytes. A 100 here would tell the caller
        // that a broken download had finished.
        QVERIFY(std::find(reports.begin(), reports.end(), 100) == reports.end());
        dp->clear_faults();
        // None of these three can be downloaded: the first is not a web address, and the other two
        // end in ".." or in nothing, which gives no file name to save under.
        QVERIFY_THROWS_EXCEPTION(UpdateDownloadError, download_update("file:///etc/passwd", info->digest));
        QVERIFY_THROWS_EXCEPTION(UpdateDownloadError, download_update(dp->base_url().toStdString() + "/x/..", info->digest));
        QVERIFY_THROWS_EXCEPTION(UpdateDownloadError, download_update(dp->base_url().toStdString() + "/x/", info->digest));
    }

    // The release publishes each asset's SHA-256; the check keeps it with the update.
    void digest_kept_with_the_update() {
        dp->set_scenario(release("v1.11.0", ordered_json::array({{{"name", "orvi-Tools-1.11.0-Windows.zip"}, {"size", 1000}}})));
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        // byte i is i % 251, so the digest is that of those 1000 bytes
        QByteArray bytes(1000, '\0');
        for (int i = 0; i < 1000; ++i) bytes[i] = char(i % 251);
        QCOMPARE(QString::fromStdString(info->digest),
                 "sha256:" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // sha256_of_digest returns the bare hex without the "sha256:" in front: 32 bytes are 64
        // digits.
        QCOMPARE(sha256_of_digest(info->digest).size(), size_t(64));
    }

    // The demo's release names the digest of its assets' bytes; the one the feed
    // works out itself is the same, and the download verifies against it.
    void demo_release_verifies() {
        ordered_json sc = read_json_file(source_dir() + "/demo/release.json");
        QVERIFY(sc["release"]["assets"].size() == 3);
        const ordered_json published = sc["release"]["assets"];
        ordered_json computed = sc;
        // Without the digests the feed has to work them out from the bytes it serves. The copy
        // leaves sc untouched, which is published as it stands in the second step.
        for (auto& a : computed["release"]["assets"]) a.erase("digest");
        dp->set_scenario(computed);
        const auto derived = check_for_update("Windows");
        QVERIFY(derived);
        dp->set_scenario(sc);
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        QCOMPARE(info->digest, published[1]["digest"].get<std::string>());
        QCOMPARE(info->digest, derived->digest);
        const std::string path = download_update(info->download_url, info->digest);
        QCOMPARE(QFileInfo(QString::fromStdString(path)).size(), 12582912);
        QCOMPARE(file_sha256(path), sha256_of_digest(info->digest));
    }

    void digest_forms_data() {
        QTest::addColumn<QString>("digest");
        QTest::addColumn<bool>("usable");
        const QString hex = QString(64, 'a');
        QTest::newRow("lower case") << "sha256:" + hex << true;
        // The hex digits may be in either case, but the algorithm name has to be lower case, as
        // the "SHA256:" row shows. An unusable digest gives an empty string, not an exception.
        QTest::newRow("upper-case hex") << "sha256:" + hex.toUpper() << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("hex only") << hex << false;
        QTest::newRow("other algorithm") << "sha512:" + hex << false;
        QTest::newRow("upper-case name") << "SHA256:" + hex << false;
        QTest::newRow("63 digits") << "sha256:" + hex.left(63) << false;
        QTest::newRow("65 digits") << "sha256:" + hex + "a" << false;
        QTest::newRow("not hex") << "sha256:" + hex.left(63) + "g" << false;
    }
    void digest_forms() {
        QFETCH(QString, digest);
        QFETCH(bool, usable);
        QCOMPARE(!sha256_of_digest(digest.toStdString()).empty(), usable);
    }

    // An update that cannot be verified is refused with its line, and nothing
    // of it stays on the disk.
    void unverified_downloads_refused_data() {
        // Raw JSON, so that a null, an empty string and a wrong text can each be told apart. An
        // empty cell sets no digest, and the feed then supplies the right one.
        QTest::addColumn<QString>("digest");  // JSON of the asset's "digest": null leaves it out
        QTest::addColumn<QString>("url");     // "" for the feed's own address
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("fetched");    // whether the asset was downloaded before the refusal
        QTest::newRow("digest missing") << "null" << "" << "keine SHA-256-Prüfsumme veröffentlicht" << false;
        QTest::newRow("digest empty") << R"("")" << "" << "keine SHA-256-Prüfsumme veröffentlicht" << false;
        QTest::newRow("digest malformed") << R"("md5:abc")" << "" << "Prüfsumme nicht im Format sha256:<hex>" << false;
        // This digest is well formed, so it passes the format check. The mismatch can show only
        // once the bytes are there, which makes this the one row that is fetched.
        QTest::newRow("digest wrong")
            << ("\"sha256:" + QString(64, '0') + "\"") << "" << "SHA-256-Prüfsumme stimmt nicht" << true;
        // The digest is left to the feed and is therefore right, so the address is the only ground
        // for refusal. Names under .invalid never resolve.
        QTest::newRow("http to a remote host")
            << "" << "http://updates.example.invalid/orvi-app/orvi-tools/releases/download/v1.11.0/orvi-Tools-1.11.0-Windows.zip"
            << "Download-Adresse muss mit https:// beginnen" << false;
    }
    void unverified_downloads_refused() {
        QFETCH(QString, digest);
        QFETCH(QString, url);
        QFETCH(QString, reason);
        QFETCH(bool, fetched);
        ordered_json asset = {{"name", "orvi-Tools-1.11.0-Windows.zip"}, {"size", 300000}};
        if (!digest.isEmpty()) asset["digest"] = ordered_json::parse(digest.toStdString());
        if (!url.isEmpty()) asset["browser_download_url"] = url.toStdString();
        dp->set_scenario(release("v1.11.0", ordered_json::array({asset})));
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        // Folders of earlier finished downloads are still there, so the list is taken now and
        // compared after the refusal.
        const QStringList before = QDir(tmp.path()).entryList({"orvi_update_*"}, QDir::Dirs);
        const long long downloads_before = dp->stats()["counters"].value(
            "requests GET /orvi-app/orvi-tools/releases/download/v1.11.0/orvi-Tools-1.11.0-Windows.zip", 0LL);
        std::vector<int> reports;
        OutputCapture out;
        try {
            download_update(info->download_url, info->digest, [&](int p) { reports.push_back(p); });
            QFAIL("not refused");
        } catch (const UpdateNotVerified& e) {
            QCOMPARE(QString::fromUtf8(e.what()), "Update nicht verifiziert: " + reason);
        }
        const QString printed = out.text();
        QCOMPARE(printed, "  Update nicht verifiziert: " + reason + "\n");
        // Nothing kept: no download folder, and never the closing 100 % of a finished
        // download (the last chunk's own 100 % comes before the check).
        QCOMPARE(QDir(tmp.path()).entryList({"orvi_update_*"}, QDir::Dirs), before);
        QVERIFY(std::count(reports.begin(), reports.end(), 100) <= 1);
        // A refusal over the digest's form or the address comes before the transfer, so the
        // callback must not have been called.
        if (!fetched) QVERIFY(reports.empty());
        const long long downloads = dp->stats()["counters"].value(
            "requests GET /orvi-app/orvi-tools/releases/download/v1.11.0/orvi-Tools-1.11.0-Windows.zip", 0LL);
        QCOMPARE(downloads - downloads_before, fetched ? 1LL : 0LL);
    }

    void cancelled_download_removes_its_folder() {
        dp->set_scenario(release("v1.11.0", ordered_json::array({{{"name", "orvi-Tools-1.11.0-Windows.zip"}, {"size", 4000000}}})));
        // Slows the transfer so that most of the 4000000 bytes are still to come when the first
        // report sets the flag.
        dp->add_fault({{"path", "/orvi-app/"}, {"throttle_bps", 1000000}, {"count", 1}});
        const auto info = check_for_update("Windows");
        QVERIFY(info);
        const QStringList before = QDir(tmp.path()).entryList({"orvi_update_*"}, QDir::Dirs);
        std::atomic<bool> cancel{false};
        std::vector<int> reports;
        // The callback sets the flag that download_update watches through the pointer, so the
        // cancel falls in the middle of the transfer: the first chunk reports 6553600 / 4000000,
        // cut to 1. The call ends with TransferAborted and has to remove its partly filled folder
        // itself, as the caller gets no path.
        QVERIFY_THROWS_EXCEPTION(TransferAborted, download_update(info->download_url, info->digest, [&](int p) {
                                     reports.push_back(p);
                                     cancel = true;
                                 }, &cancel));
        dp->clear_faults();
        QVERIFY(!reports.empty());
        QVERIFY(reports.back() < 100);
        QCOMPARE(QDir(tmp.path()).entryList({"orvi_update_*"}, QDir::Dirs), before);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// below is needed because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
