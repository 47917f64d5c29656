// Updates on Linux: the Debian package is the release's Linux asset, and it is
// installed through pkexec and apt-get, or left with the command to install it.
#include "core/config.h"
#include "support/output_capture.h"
#include "support/test_support.h"
#include "updater/linux_fixtures.h"
#include "updater/update_check.h"
#include "updater/update_install.h"
#include "updater/update_linux.h"

#include <QStandardPaths>
#include <QtTest>

namespace {

// Builds the asset list of a release in the order given, which matters where the first match wins.
// The size is the same for all.
ordered_json assets(const QStringList& names) {
    ordered_json a = ordered_json::array();
    // The inner pairs each begin with a string, so the JSON library turns the braces into one
    // object with name and size, not into an array.
    for (const QString& n : names) a.push_back({{"name", n.toStdString()}, {"size", 1000}});
    return a;
}

// A missing file gives an empty list. Empty parts are dropped, so the newline at the end of a log
// adds no extra entry.
QStringList read_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

// The update check talks to a local DevProxy whose release each test sets, and the installation
// runs a pkexec supplied by the test. PATH is shared by the whole process, so it is saved once and
// put back by cleanup().
class TestUpdateLinux : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;
    QTemporaryDir tmp;
    QByteArray saved_path;

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        saved_path = qgetenv("PATH");
        // The proxy has to be running before the configuration is written, because its address
        // goes into update_api_url.
        dp = std::make_unique<DevProxy>(ordered_json::object());
        QVERIFY(dp->ok());
        ordered_json c = DEFAULT_CONFIG();
        c["update_api_url"] = dp->base_url().toStdString();
        c["update_repo"] = "orvi-app/orvi-tools";
        // check_for_update receives just a system name, so the server and the repository reach it
        // through the saved configuration.
        save_config(c);
    }
    // Qt Test calls this after each test function and each data row, even a failed one, so a
    // changed PATH does not reach the next.
    void cleanup() { qputenv("PATH", saved_path); }

    void platform_key_of_linux() {
        QCOMPARE(platform_key("Linux"), std::string("Linux"));
        QCOMPARE(platform_key("Darwin"), std::string("macOS"));
        // A system that is neither Linux nor Darwin gets the Windows key.
        QCOMPARE(platform_key("FreeBSD"), std::string("Windows"));
        QCOMPARE(current_os(), std::string("Linux"));
    }

    // A match contains "Linux" in exactly this spelling and ends in .deb; the first one in the
    // list wins.
    void linux_asset_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("chosen");  // empty: none
        QTest::newRow("deb among others") << QStringList{"orvi-Tools-1.11.0-Windows.zip", "orvi-Tools-1.11.0-macOS.zip",
                                                         "orvi-Tools-1.11.0-Linux-amd64.deb"}
                                          << "orvi-Tools-1.11.0-Linux-amd64.deb";
        QTest::newRow("first of two") << QStringList{"a-Linux.deb", "b-Linux.deb"} << "a-Linux.deb";
        // The checksum file contains ".deb" but does not end in it, so it is passed over although
        // it comes first.
        QTest::newRow("other formats skipped") << QStringList{"orvi-Linux.AppImage", "orvi-Linux.deb.sha256", "orvi-Linux.deb"}
                                               << "orvi-Linux.deb";
        QTest::newRow("key is case-sensitive") << QStringList{"orvi-linux.deb", "orvi-LINUX.deb"} << "";
        // A usual Debian file name without the word Linux is not taken.
        QTest::newRow("a deb without the key") << QStringList{"orvi-tools_1.11.0_amd64.deb"} << "";
        QTest::newRow("Windows only") << QStringList{"orvi-Tools-1.11.0-Windows.zip"} << "";
    }
    void linux_asset() {
        QFETCH(QStringList, names);
        QFETCH(QString, chosen);
        const auto a = choose_linux_asset(assets(names));
        // Compares whether there is a choice before looking at the name, so a wrong match in a
        // "none" row fails here.
        QCOMPARE(a.has_value(), !chosen.isEmpty());
        if (a) QCOMPARE(QString::fromStdString(json_str(*a, "name")), chosen);
    }

    void check_picks_the_deb_on_linux() {
        dp->set_scenario({{"release",
                           {{"tag_name", "v1.11.0"},
                            {"assets", assets({"orvi-Tools-1.11.0-Windows.zip", "orvi-Tools-1.11.0-Linux-amd64.deb"})}}}});
        const auto info = check_for_update("Linux");
        QVERIFY(info);
        QCOMPARE(info->asset_name, std::string("orvi-Tools-1.11.0-Linux-amd64.deb"));
        // Just the end is compared, which keeps the test independent of the address in front.
        QVERIFY(QString::fromStdString(info->download_url).endsWith("/orvi-Tools-1.11.0-Linux-amd64.deb"));
        // Windows still gets its archive from the same release.
        QCOMPARE(check_for_update("Windows")->asset_name, std::string("orvi-Tools-1.11.0-Windows.zip"));
    }

    // A release without a Linux package is no update here, with the printed line.
    void release_without_deb_is_no_update() {
        dp->set_scenario({{"release",
                           {{"tag_name", "v1.11.0"},
                            {"assets", assets({"orvi-Tools-1.11.0-Windows.zip", "orvi-Tools-1.11.0-macOS.zip"})}}}});
        OutputCapture out;
        QVERIFY(!check_for_update("Linux"));
        QCOMPARE(out.text(), QString("  Update v1.11.0 found but no asset for Linux\n"));
    }

    // Inside single quotes the shell expands nothing, so $(x) stays text. A single quote in the
    // path closes the quoting, is written as \' and opens it again: it's becomes 'it'\''s'.
    void install_command_quotes_the_path() {
        QCOMPARE(QString::fromStdString(linux_install_command("/tmp/orvi_update_x/orvi-Linux.deb")),
                 QString("sudo apt-get install -y '/tmp/orvi_update_x/orvi-Linux.deb'"));
        QCOMPARE(QString::fromStdString(linux_install_command("/tmp/a b/it's $(x).deb")),
                 QString("sudo apt-get install -y '/tmp/a b/it'\\''s $(x).deb'"));
    }

    // The package name inside the file decides: other-Linux.deb has a fitting file name and is
    // still refused. Junk and a missing file give false as well.
    void package_is_recognised() {
        const QString ours = make_test_deb(tmp.path(), "orvi-tools", "ours-Linux.deb");
        const QString other = make_test_deb(tmp.path(), "something-else", "other-Linux.deb");
        QVERIFY(!ours.isEmpty() && !other.isEmpty());
        QVERIFY(is_orvi_package(ours.toStdString()));
        QVERIFY(!is_orvi_package(other.toStdString()));
        QFile junk(tmp.filePath("junk-Linux.deb"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(5000, 'x'));
        junk.close();
        QVERIFY(!is_orvi_package(junk.fileName().toStdString()));
        QVERIFY(!is_orvi_package(tmp.filePath("missing.deb").toStdString()));
    }

    // pkexec runs apt-get with the file as one argument; its result decides.
    void install_through_pkexec_data() {
        QTest::addColumn<QString>("package");     // name of the package in the file
        QTest::addColumn<int>("pkexec_exit");     // -1: no pkexec on the PATH
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("line");        // printed line
        QTest::newRow("installed") << "orvi-tools" << 0 << true << "  Update installed: ";
        // 126 is a status pkexec uses itself, while 100 comes from apt-get, so the two get
        // different messages.
        QTest::newRow("authorisation refused") << "orvi-tools" << 126 << false
                                               << "  Linux update install failed: authorisation refused or unavailable (pkexec 126)";
        QTest::newRow("apt-get fails") << "orvi-tools" << 100 << false << "  Linux update install failed: apt-get ended with 100";
        QTest::newRow("no pkexec") << "orvi-tools" << -1 << false << "  Linux update install failed: pkexec is not installed";
        // pkexec would report success here, so the refusal has to come from the package check
        // before it.
        QTest::newRow("another package") << "something-else" << 0 << false
                                         << "  Linux update install failed: the downloaded file is not an orvi-tools package";
    }
    void install_through_pkexec() {
        QFETCH(QString, package);
        QFETCH(int, pkexec_exit);
        QFETCH(bool, installed);
        QFETCH(QString, line);
        QTemporaryDir dir(tmp.filePath("case-XXXXXX"));
        // The spaces in the file name show that the path is passed as one argument.
        const QString deb = make_test_deb(dir.path(), package, "orvi Tools 1.11.0-Linux.deb");
        QVERIFY(!deb.isEmpty());
        const QString log = dir.filePath("pkexec.log");
        const QString path = make_path_with_pkexec(dir.path(), pkexec_exit < 0 ? std::nullopt : std::optional<int>(pkexec_exit), log);
        qputenv("PATH", path.toUtf8());
        // The program started after a successful installation: here, one that leaves a mark.
        const QString restart = dir.filePath("restart.sh");
        const QString mark = dir.filePath("restarted");
        {
            // The inner block closes the file before it is run. Linux refuses to execute a file
            // that is still open for writing, and the text might not be on disk yet.
            QFile f(restart);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QString("#!/bin/sh\ntouch '%1'\n").arg(mark).toUtf8());
        }
        QFile::setPermissions(restart, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        OutputCapture out;
        QCOMPARE(install_update_linux(deb.toStdString(), restart.toStdString()), installed);
        const QString printed = out.text();
        QVERIFY2(printed.startsWith(line), qPrintable(printed));
        QCOMPARE(printed.count('\n'), 1);
        if (pkexec_exit >= 0 && package == "orvi-tools") {
            const QString apt_get = QStandardPaths::findExecutable("apt-get");
            // The log has one argument per line, so a path split at its spaces would give more
            // than four entries. findExecutable searches the PATH set above.
            QCOMPARE(read_lines(log), (QStringList{apt_get, "install", "-y", deb}));
        } else {
            QVERIFY(!QFileInfo::exists(log));  // nothing was run as root
        }
        // The restarted program is a separate process and may leave its mark a little later, so
        // this check is repeated for a while instead of made once.
        if (installed) QTRY_VERIFY(QFileInfo::exists(mark));
        else QVERIFY(!QFileInfo::exists(mark));
        QVERIFY(QFileInfo::exists(deb));  // the download stays for a manual installation
    }
};

QTEST_GUILESS_MAIN(TestUpdateLinux)
#include "test_update_linux.moc"
