// The update banner, the update dialog through its states and the check schedule,
// against the stand-in release feed.
#include "core/config.h"
#include "gui/shell/theme.h"
#include "gui/update/update_banner.h"
#include "gui/update/update_dialog.h"
#include "updater/update_scheduler.h"
#include "updater/update_threads.h"
#include "support/screenshots.h"
#include "support/test_support.h"
#include "updater/linux_fixtures.h"
#include "updater/update_linux.h"

#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The notes mix a dashed list with a <b> tag on purpose: a label that took them as rich text would
// swallow the tag, so the dialog test can tell plain text from markup by comparing the label with
// this string.
const char* NOTES =
    "Neu in 1.11.0\n\n- Speaker Detection: schnellere Erkennung bei mehreren Gesichtern\n"
    "- Data Sync: Fortschritt pro Datei in der Galerie\n- Behoben: <b>Kameraauswahl</b> nach dem Trennen eines USB-Geräts";

// Builds a feed with one release that carries an asset for each of the three systems, all of the
// same size, so the same scenario serves whichever system runs the test. The order of the assets
// matters: the Linux package test replaces the entry at index 2.
ordered_json scenario(long long size, const ordered_json& body = NOTES) {
    return {{"release",
             {{"tag_name", "v1.11.0"},
              {"body", body},
              {"assets", ordered_json::array({{{"name", "orvi-Tools-1.11.0-macOS.zip"}, {"size", size}},
                                              {{"name", "orvi-Tools-1.11.0-Windows.zip"}, {"size", size}},
                                              {{"name", "orvi-Tools-1.11.0-Linux-amd64.deb"}, {"size", size}}})}}}};
}

// The asset this system downloads from the scenario's release.
std::string platform_asset_name() {
    // The name must equal the one in scenario(). A key of "Windows" gives
    // orvi-Tools-1.11.0-Windows.zip, while Linux needs its own case because its asset ends in an
    // architecture and .deb.
    const std::string key = platform_key(current_os());
    return key == "Linux" ? "orvi-Tools-1.11.0-Linux-amd64.deb" : "orvi-Tools-1.11.0-" + key + ".zip";
}

}  // namespace

// The tests share one server and one temporary folder, both set up in initTestCase() before the
// first test. Scenarios, request counters and download folders therefore outlive a test: one that
// needs a release sets its own scenario, and counts and folder lists are compared with a value
// taken earlier in the same test.
class TestUpdateGui : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;
    QTemporaryDir tmp;

    // Runs the check on the calling thread and waits for its result. When no update is found the
    // caller gets an empty UpdateInfo instead of a dereferenced empty optional, so the test fails
    // at its next comparison and does not crash.
    UpdateInfo checked() {
        const auto info = check_for_update();
        return info ? *info : UpdateInfo{};
    }
    // QDir sorts by name unless told otherwise, so two calls over unchanged folders give equal
    // lists and can be compared directly.
    QStringList download_folders() const { return QDir(tmp.path()).entryList({"orvi_update_*"}, QDir::Dirs); }
    // The counter does not exist before the first such request, and reading an absent key of a
    // const JSON object is undefined, hence the contains() test. The key holds the repository name
    // set in initTestCase(); if the two drift apart this returns 0 each time and the tests that
    // expect no request prove nothing.
    long long latest_requests() {
        const ordered_json c = dp->stats()["counters"];
        const std::string key = "requests GET /repos/orvi-app/orvi-tools/releases/latest";
        return c.contains(key) ? c[key].get<long long>() : 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        // Has to come before any download, because the tests look for the orvi_update_* folders in
        // this directory. The comparison below confirms that Qt really uses it.
        use_temp_dir(tmp.path());
        QCOMPARE(QDir::tempPath(), tmp.path());
        dp = std::make_unique<DevProxy>(scenario(3 * 1024 * 1024));
        QVERIFY(dp->ok());
        ordered_json c = DEFAULT_CONFIG();
        // From here on the update check asks the local server. Its address is known only once the
        // server runs, so the configuration is written after it has started.
        c["update_api_url"] = dp->base_url().toStdString();
        c["update_repo"] = "orvi-app/orvi-tools";
        save_config(c);
        qApp->setStyleSheet(QSS);
    }

    void banner_offers_and_hides() {
        QWidget host;
        host.setObjectName("host");
        // The selector names the host object, so the background stays on the host and does not
        // cascade into the banner under test.
        host.setStyleSheet("QWidget#host { background: #11151b; }");
        host.resize(760, 62);
        auto* lay = new QVBoxLayout(&host);
        lay->setContentsMargins(12, 12, 12, 12);
        auto* banner = new UpdateBanner(&host);
        lay->addWidget(banner);
        lay->addStretch();
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // A child normally appears with its parent, so being invisible here means that the banner
        // has hidden itself until show_update() is called.
        QVERIFY(!banner->isVisible());
        // A layout gives no space to a hidden widget, so the height comes from the banner itself.
        // It fits the host exactly: 62 px less two margins of 12 px leaves 38 px.
        QCOMPARE(banner->height(), 38);

        QSignalSpy install(banner, &UpdateBanner::install_clicked);
        QSignalSpy dismissed(banner, &UpdateBanner::dismissed);
        banner->show_update("1.11.0");
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->label->text(), QString("Update verfügbar: v1.11.0"));
        save_screenshot(&host, "update_banner");
        QTest::mouseClick(banner->install_btn, Qt::LeftButton);
        QCOMPARE(install.count(), 1);
        QTest::mouseClick(banner->close_btn, Qt::LeftButton);
        QVERIFY(!banner->isVisible());
        QCOMPARE(dismissed.count(), 1);
        // The next check that finds the update shows it again.
        banner->show_update("1.11.1");
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->label->text(), QString("Update verfügbar: v1.11.1"));
    }

    void dialog_offered_with_and_without_notes() {
        // The address is never contacted, since this test does not click the install button. The
        // same info is changed and reused for the three dialogs below.
        UpdateInfo info{"1.11.0", NOTES, "http://127.0.0.1:1/x.zip", "x.zip", ""};
        UpdateDialog with(info);
        with.show();
        QVERIFY(QTest::qWaitForWindowExposed(&with));
        QCOMPARE(with.windowTitle(), QString("Update verfügbar"));
        QCOMPARE(with.width(), 480);
        QVERIFY(with.notes_label);
        QCOMPARE(with.notes_label->text(), QString(NOTES));  // plain text, unchanged
        QCOMPARE(with.notes_label->textFormat(), Qt::PlainText);
        QVERIFY(with.findChild<QScrollArea*>()->maximumHeight() <= 160);
        // Progress bar and status line exist from the start but stay hidden until the install
        // button is clicked.
        QVERIFY(!with.progress->isVisible());
        QVERIFY(!with.status_label->isVisible());
        QVERIFY(with.later_btn->isEnabled() && with.install_btn->isEnabled());
        QCOMPARE(with.install_btn->text(), QString("Jetzt aktualisieren"));
        QCOMPARE(with.later_btn->text(), QString("Später"));
        QStringList texts;
        for (auto* l : with.findChildren<QLabel*>()) texts << l->text();
        QVERIFY(texts.contains("Update auf v1.11.0"));
        // The current version is not part of the info passed in; the dialog takes it from the
        // program, so this text has to follow each change of the program's version.
        QVERIFY(texts.contains("Aktuelle Version: v1.10.3"));
        save_screenshot(&with, "update_dialog_offered");

        // Long notes scroll inside an area of at most 160 px.
        QString many;
        for (int i = 1; i <= 30; ++i) many += QString("- Änderung %1\n").arg(i);
        info.changelog = many.toStdString();
        UpdateDialog longer(info);
        longer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&longer));
        QCOMPARE(longer.findChild<QScrollArea*>()->height(), 160);
        save_screenshot(&longer, "update_dialog_offered_long_notes");

        // Notes made of white space alone count as none. The label and its scroll area are then
        // not created at all, which is why the checks below look for null and not for a hidden
        // widget.
        info.changelog = "  \n\t ";
        UpdateDialog without(info);
        without.show();
        QVERIFY(QTest::qWaitForWindowExposed(&without));
        QVERIFY(!without.notes_label);
        QVERIFY(!without.findChild<QScrollArea*>());
        save_screenshot(&without, "update_dialog_offered_no_notes");

        QSignalSpy rejected(&without, &QDialog::rejected);
        QTest::mouseClick(without.later_btn, Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!without.isVisible());
    }

    // On this system the download succeeds and the installation must fail.
    void download_then_installation_fails_here() {
        dp->set_scenario(scenario(3 * 1024 * 1024));
        // At 1,500,000 bytes per second the 3 MiB (3,145,728 bytes) take about two seconds, long
        // enough to see the bar part-way and take the picture.
        dp->add_fault({{"path", "/orvi-app/"}, {"throttle_bps", 1500000}, {"count", 1}});
        const UpdateInfo info = checked();
        QCOMPARE(info.version, std::string("1.11.0"));
        UpdateDialog dlg(info);
        bool quit_called = false;
        // Replaced so that a wrong call sets a flag and does not end the test program.
        dlg.quit_application = [&] { quit_called = true; };
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The spy is connected before the click so that it also counts the first steps of the bar.
        QSignalSpy values(dlg.progress, &QProgressBar::valueChanged);

        QTest::mouseClick(dlg.install_btn, Qt::LeftButton);
        // These checks run straight after the click without waiting: the dialog must lock both
        // buttons in the click handler itself, or a second click could start a second download.
        QVERIFY(!dlg.install_btn->isEnabled());
        QVERIFY(!dlg.later_btn->isEnabled());
        QVERIFY(dlg.progress->isVisible());
        QCOMPARE(dlg.status_label->text(), QString("Lade Update herunter..."));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.progress->value() >= 20, 20000);
        save_screenshot(&dlg, "update_dialog_downloading");

        // The install hook is left as it is here, so the dialog's own installer gets the
        // downloaded file, which is no real package, and reports failure.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.status_label->text(),
                                  QString("Installation fehlgeschlagen. Bitte manuell aktualisieren."), 30000);
        QCOMPARE(dlg.progress->value(), 100);
        QVERIFY(values.count() >= 3);  // a rising bar, not a jump
        QCOMPARE(dlg.later_btn->text(), QString("Schließen"));
        QVERIFY(dlg.later_btn->isEnabled());
        QVERIFY(!dlg.install_btn->isEnabled());
        QVERIFY(dlg.status_label->styleSheet().contains(ERROR));
        QVERIFY(!dlg.manual_command);  // no command for a file that is not our package
        save_screenshot(&dlg, "update_dialog_install_failed");
        // A successful installation quits after one second. Waiting 1.2 seconds shows that no such
        // timer was started after the failure.
        QTest::qWait(1200);
        QVERIFY(!quit_called);
        QTest::mouseClick(dlg.later_btn, Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    // Where an installer succeeds: "installing", then "installed", and the end one second later.
    void successful_installation_ends_the_application() {
        dp->set_scenario(scenario(200000));
        UpdateDialog dlg(checked());
        QString installed_path;
        int quits = 0;
        dlg.install = [&](const QString& path) {
            installed_path = path;
            // On failure QCOMPARE leaves the function with a plain return, which a lambda
            // returning bool does not allow. The inner void lambda takes that return; the failure
            // is still recorded and the installation carries on.
            [&] { QCOMPARE(dlg.status_label->text(), QString("Installiere Update...")); }();
            save_screenshot(&dlg, "update_dialog_installing");
            // Success is reported only for a file of exactly 200,000 bytes, so reaching the
            // installed state also proves that the download was complete.
            return QFileInfo(path).size() == 200000;
        };
        dlg.quit_application = [&] { ++quits; };
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(dlg.install_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.status_label->text(), QString("Update installiert — App startet neu..."), 20000);
        QCOMPARE(QFileInfo(installed_path).fileName(), QString::fromStdString(platform_asset_name()));
        QVERIFY(QFileInfo(installed_path).absolutePath().startsWith(tmp.path() + "/orvi_update_"));
        QVERIFY(!dlg.install_btn->isEnabled() && !dlg.later_btn->isEnabled());
        save_screenshot(&dlg, "update_dialog_installed");
        // The status text appears first and the quit follows later, so the user can read it. A
        // count of 0 here and 1 afterwards pins down that order.
        QCOMPARE(quits, 0);
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 5000);
    }

    void failed_download_offers_retry() {
        dp->set_scenario(scenario(300000));
        const UpdateInfo info = checked();
        // Added after the check has run, so that the fault is kept for the download. With a count
        // of 1 it is used up by the first attempt and the retry gets the file.
        dp->add_fault({{"path", "/orvi-app/"}, {"status", 503}, {"count", 1}});
        UpdateDialog dlg(info);
        int installs = 0;
        // Returning false ends the dialog in its failed state. Returning true would lead to the
        // quit step, which this test does not replace.
        dlg.install = [&](const QString&) {
            ++installs;
            return false;
        };
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(dlg.install_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.install_btn->text(), QString("Erneut versuchen"), 20000);
        QCOMPARE(dlg.status_label->text(), QString("Download fehlgeschlagen: HTTP 503"));
        QVERIFY(dlg.install_btn->isEnabled());
        QVERIFY(dlg.later_btn->isEnabled());
        QCOMPARE(dlg.later_btn->text(), QString("Später"));
        QVERIFY(dlg.status_label->styleSheet().contains(ERROR));
        save_screenshot(&dlg, "update_dialog_download_failed");
        QCOMPARE(installs, 0);

        // The retry downloads into a new folder and carries on to the installation.
        QTest::mouseClick(dlg.install_btn, Qt::LeftButton);
        QVERIFY(!dlg.install_btn->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(installs, 1, 20000);
        QCOMPARE(dlg.later_btn->text(), QString("Schließen"));
    }

    // An update that cannot be verified is never handed to the installer: the
    // dialog says so in plain text, keeps no download and offers no retry.
    void unverified_update_is_not_installed_data() {
        QTest::addColumn<QString>("digest");  // JSON of each asset's "digest" (null: left out), "" for the feed's
        QTest::addColumn<bool>("remote_http");
        QTest::addColumn<QString>("status");
        QTest::newRow("digest missing") << "null" << false
                                        << "Update nicht verifiziert: keine SHA-256-Prüfsumme veröffentlicht";
        // The inner quotes belong to the value, because the text is parsed as JSON and has to give
        // a string. Sixty-four hex digits are a well-formed SHA-256, so the row fails on the
        // comparison and not on the format.
        QTest::newRow("digest wrong") << ("\"sha256:" + QString(64, 'f') + "\"") << false
                                      << "Update nicht verifiziert: SHA-256-Prüfsumme stimmt nicht";
        QTest::newRow("http to a remote host") << "" << true
                                               << "Update nicht verifiziert: Download-Adresse muss mit https:// beginnen";
    }
    // Runs once per row. Each row changes the feed, lets the dialog download, and expects the same
    // end: its own status text, no retry, no call of the installer and no folder left behind.
    void unverified_update_is_not_installed() {
        QFETCH(QString, digest);
        QFETCH(bool, remote_http);
        QFETCH(QString, status);
        ordered_json sc = scenario(300000, "<b>Notes</b> <img src=x>");
        // All assets are changed alike, so the row has the same effect on whichever system the
        // test runs.
        for (auto& a : sc["release"]["assets"]) {
            if (!digest.isEmpty()) a["digest"] = ordered_json::parse(digest.toStdString());
            // Names under .invalid never resolve. A dialog that tried to connect would end in a
            // download error, so the expected text shows that the address was refused beforehand.
            if (remote_http)
                a["browser_download_url"] = "http://updates.example.invalid/" + a["name"].get<std::string>();
        }
        dp->set_scenario(sc);
        const QStringList before = download_folders();
        UpdateDialog dlg(checked());
        int installs = 0;
        // Reports success if it is ever called, so a wrongly started installation would show up
        // both in the count and in the status text.
        dlg.install = [&](const QString&) {
            ++installs;
            return true;
        };
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(dlg.install_btn, Qt::LeftButton);
        // The button changes its text when the dialog has reached its final state, so the status
        // can be read right after this wait.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.later_btn->text(), QString("Schließen"), 20000);
        QCOMPARE(dlg.status_label->text(), status);
        QCOMPARE(dlg.status_label->textFormat(), Qt::PlainText);
        QVERIFY(dlg.status_label->styleSheet().contains(ERROR));
        QVERIFY(!dlg.install_btn->isEnabled());
        QVERIFY(dlg.later_btn->isEnabled());
        QCOMPARE(installs, 0);
        QCOMPARE(download_folders(), before);  // nothing kept, nothing extracted
        if (QString(QTest::currentDataTag()) == "digest wrong") save_screenshot(&dlg, "update_dialog_not_verified");
        QTest::mouseClick(dlg.later_btn, Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
    }

    void closing_during_download_cancels_the_update() {
        dp->set_scenario(scenario(4 * 1024 * 1024));
        // At 400,000 bytes per second the 4 MiB need about ten seconds, which leaves ample time to
        // close the dialog in the middle of the download.
        dp->add_fault({{"path", "/orvi-app/"}, {"throttle_bps", 400000}, {"count", 1}});
        const QStringList before = download_folders();
        // Created on the heap so that the dialog can be deleted while its download thread is still
        // running.
        auto* dlg = new UpdateDialog(checked());
        int installs = 0;
        dlg->install = [&](const QString&) {
            ++installs;
            return true;
        };
        dlg->quit_application = [] {};
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
        QTest::mouseClick(dlg->install_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg->progress->value() > 0, 20000);
        // Taken before the dialog is deleted, since it is read from the dialog. The QPointer
        // becomes null when the thread object is destroyed, and that is how the end of the thread
        // is seen below.
        QPointer<UpdateDownloadThread> thread = dlg->_dl_thread;
        QVERIFY(thread);
        QTest::keyClick(dlg, Qt::Key_Escape);
        QVERIFY(!dlg->isVisible());
        QVERIFY(dlg->cancelled());
        delete dlg;
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 20000);  // the thread ended and deleted itself
        dp->clear_faults();
        QCOMPARE(installs, 0);
        // Compared only after the thread has gone, because until then the folder of the partial
        // download may still be there.
        QCOMPARE(download_folders(), before);
    }

    // Linux: a real package is downloaded; without pkexec the dialog shows where it
    // is and the one command that installs it, instead of a failure.
    void linux_package_without_pkexec_shows_the_command_data() {
        QTest::addColumn<int>("pkexec_exit");  // -1: no pkexec
        QTest::newRow("no pkexec") << -1;
        QTest::newRow("pkexec refused") << 126;
        QTest::newRow("pkexec installs") << 0;
    }
    void linux_package_without_pkexec_shows_the_command() {
        // Comes before PATH is touched or a package is built, so other systems leave the test
        // unchanged.
        if (current_os() != "Linux") QSKIP("the Debian package is the Linux update");
        QFETCH(int, pkexec_exit);
        QTemporaryDir dir;
        const QString deb = make_test_deb(dir.path(), "orvi-tools", "release.deb");
        QVERIFY(!deb.isEmpty());
        ordered_json sc = scenario(1000);
        // Replaces the third asset, the Debian package, with one served from a real file, so the
        // installer gets a package it can accept.
        sc["release"]["assets"][2] = {{"name", "orvi-Tools-1.11.0-Linux-amd64.deb"}, {"file", deb.toStdString()}};
        dp->set_scenario(sc);
        // PATH belongs to the whole process, and a failing check returns from the middle of the
        // test. Restoring it in a destructor covers each way out, so later rows and tests see the
        // old value.
        struct RestorePath {
            QByteArray saved = qgetenv("PATH");
            ~RestorePath() { qputenv("PATH", saved); }
        } restore_path;
        const QString log = dir.filePath("pkexec.log");
        // A row value of -1 becomes nullopt, which gives a PATH without pkexec; 126 and 0 become
        // the exit code of a pkexec put there for the test.
        qputenv("PATH", make_path_with_pkexec(dir.path(), pkexec_exit < 0 ? std::nullopt : std::optional<int>(pkexec_exit), log)
                            .toUtf8());

        UpdateDialog dlg(checked());
        // The installed program is not started from a test.
        dlg.install = [](const QString& path) { return install_update_linux(path.toStdString(), ""); };
        int quits = 0;
        dlg.quit_application = [&] { ++quits; };
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The package is kept so that the user can still install it, so earlier rows leave folders
        // behind. The new one is found by taking this list away from the later one.
        const QStringList folders_before = download_folders();
        QTest::mouseClick(dlg.install_btn, Qt::LeftButton);
        // Two ends are possible: a failure or the manual command enables the close button, while a
        // success leaves it disabled and shows only in the text. Waiting for one of them alone
        // would time out in the other rows.
        QTRY_VERIFY_WITH_TIMEOUT(dlg.later_btn->isEnabled() || dlg.status_label->text().startsWith("Update installiert"), 30000);
        QStringList new_folders = download_folders();
        for (const QString& f : folders_before) new_folders.removeAll(f);
        QCOMPARE(new_folders.size(), 1);
        const QString downloaded = QDir(tmp.path()).filePath(new_folders.first() + "/orvi-Tools-1.11.0-Linux-amd64.deb");
        QVERIFY(QFileInfo::exists(downloaded));
        const QString command = QString("sudo apt-get install -y '%1'").arg(downloaded);
        if (pkexec_exit == 0) {
            QCOMPARE(dlg.status_label->text(), QString("Update installiert — App startet neu..."));
            QVERIFY(!dlg.manual_command);
            QTRY_COMPARE(quits, 1);
            save_screenshot(&dlg, "update_dialog_linux_installed");
        } else {
            QVERIFY(dlg.manual_command);
            QVERIFY(dlg.manual_command->isVisible());
            QVERIFY(dlg.manual_command->isReadOnly());
            QCOMPARE(dlg.manual_command->text(), command);
            QCOMPARE(dlg.later_btn->text(), QString("Schließen"));
            QVERIFY(!dlg.install_btn->isEnabled());
            // Without pkexec nothing has failed, so the text is not in the error colour. A pkexec
            // that returns an error is shown as a failure, but still with the path and the
            // command.
            if (pkexec_exit < 0) {
                QCOMPARE(dlg.status_label->text(),
                         QString("Update heruntergeladen: %1\nOhne pkexec kann es hier nicht installiert werden. "
                                 "Zum Installieren im Terminal ausführen:").arg(downloaded));
                QVERIFY(!dlg.status_label->styleSheet().contains(ERROR));
                save_screenshot(&dlg, "update_dialog_linux_manual");
            } else {
                QVERIFY(dlg.status_label->text().startsWith("Installation fehlgeschlagen. Das Update liegt unter " + downloaded));
                QVERIFY(dlg.status_label->styleSheet().contains(ERROR));
                save_screenshot(&dlg, "update_dialog_linux_pkexec_failed");
            }
            QTest::qWait(1200);
            QCOMPARE(quits, 0);
        }
    }

    void schedule_checks_at_once_then_repeatedly() {
        dp->set_scenario(scenario(1000));
        const long long before = latest_requests();
        // The times are in milliseconds and kept short so that the first check and a repeat fit
        // easily into the wait below.
        UpdateScheduler sched(true, nullptr, 50, 400);
        QSignalSpy found(&sched, &UpdateScheduler::update_available);
        QSignalSpy log(&sched, &UpdateScheduler::log_msg);
        sched.start();
        QVERIFY(sched.active());
        QTRY_VERIFY_WITH_TIMEOUT(found.count() >= 2, 20000);
        QCOMPARE(found.first().first().value<UpdateInfo>().version, std::string("1.11.0"));
        QCOMPARE(log.first().at(0).toString(), QString("Update verfügbar: v1.11.0"));
        QCOMPARE(log.first().at(1).toString(), QString("info"));
        // The counter runs over the whole test program, so only the difference from the value
        // taken at the start says anything.
        QVERIFY(latest_requests() - before >= 2);

        dp->set_scenario(ordered_json::object());  // no release any more
        QSignalSpy none(&sched, &UpdateScheduler::no_update);
        QTRY_VERIFY_WITH_TIMEOUT(none.count() >= 1, 20000);
        QCOMPARE(log.last().at(0).toString(), QString("Kein Update verfügbar"));

        sched.stop();
        QVERIFY(!sched.active());
        // stop() ends the schedule but a check may still be running. Its request has to be over
        // before the counter is read, or it would look like a new check after the stop.
        QTRY_VERIFY_WITH_TIMEOUT(!sched._update_checker || sched._update_checker->isFinished(), 20000);
        const long long after_stop = latest_requests();
        // Longer than two intervals of 400 ms, so a schedule that was still alive would have sent
        // a request by now.
        QTest::qWait(900);
        QCOMPARE(latest_requests(), after_stop);
    }

    void without_core_units_nothing_is_checked() {
        const long long before = latest_requests();
        UpdateScheduler sched(false, nullptr, 10, 50);
        QSignalSpy log(&sched, &UpdateScheduler::log_msg);
        sched.start();
        QVERIFY(!sched.active());
        // Called directly as well, because the refusal must hold in the check itself and not just
        // in start().
        sched._check_for_updates();
        QTest::qWait(500);
        QCOMPARE(latest_requests(), before);
        QCOMPARE(log.count(), 0);
    }

    void scheduler_destroyed_while_checking() {
        dp->set_scenario(scenario(1000));
        // The answer is held for 600 ms, so the check thread is still waiting for it when the
        // scheduler is destroyed at the end of the block.
        dp->add_fault({{"path", "/repos/"}, {"delay_ms", 600}, {"count", 1}});
        QPointer<UpdateCheckThread> thread;
        {
            UpdateScheduler sched(true, nullptr, 0, 3600000);
            sched._check_for_updates();
            thread = sched._update_checker;
            // Without a running thread at this point the test would pass without having tried the
            // case.
            QVERIFY(thread && thread->isRunning());
        }
        // The thread has to outlive its scheduler, finish the request and then delete itself,
        // which clears the QPointer.
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 20000);
        dp->clear_faults();
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestUpdateGui)
#include "test_update_gui.moc"
