// The Data Sync window from first start to finished downloads, against the stand-in
// server with real files: folder and event chosen through the dialogs, progress and
// speed while files arrive, a connection lost mid-download and the recovery, manual
// mode with the Sync button, failed downloads and their cards, and a new event from
// the settings.
#include "core/config.h"
#include "fixtures.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/datasync/sync_app_test_access.h"
#include "gui/datasync/sync_dialogs.h"
#include "thumbnails/thumbnails.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/level_selector.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "support/modal_driver.h"
#include "sync/sync_client.h"
#include "sync/sync_worker.h"
#include "sync_test_env.h"

#include <QDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLockFile>
#include <QProgressBar>
#include <QRegularExpression>
#include <QToolTip>
#include <QtTest>

using namespace sync_env;

namespace {
using In = SyncAppTestAccess;

// A file that cannot be opened and an empty file both come back as an empty array, so a caller
// that cares about existence has to check it separately.
QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Searches the application's top-level widgets instead of a list kept by the tests, so it also
// reaches a window whose local pointer went out of scope when a test returned early at a failed
// check.
void close_all_windows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* app = qobject_cast<SyncApp*>(w)) {
            QPointer<SyncApp> p(app);
            close_window(p);
        }
}

// Number of listing requests the proxy has counted so far. A counter that is not in the statistics
// yet reads as 0. The proxy serves the whole test class, so only the difference between two
// readings means anything.
int listings(DevProxy& proxy) { return proxy.stats()["counters"].value("sync_list", 0); }

// The status of a file in the state the window shows.
QString entry_status(const SyncApp& app, const QString& rel) {
    // The first entry with this path decides. An unknown path gives an empty string, so a
    // comparison with "synced" or "failed" fails with a readable message.
    for (const auto& e : In::all_files(app))
        if (e.file.relative_path == rel) return e.status;
    return {};
}

}  // namespace

// Drives real sync windows against one server environment that all tests share. Each test writes
// its own configuration and syncs into a fresh folder, but the server's event directories and the
// proxy's faults are common state: init() clears the faults before each test, and a test that adds
// server files has to remove them, because the others derive their expected counts from
// files_of(). Dialogs are answered by a ModalDriver, while the window's inner state is read
// through SyncAppTestAccess.
class TestSyncControl : public QObject {
    Q_OBJECT
    std::unique_ptr<Env> env;
    // Waits until the window has finished the given event, then compares every file with the
    // server's copy byte for byte. The expected list is taken from the server when the call
    // starts, so a file added on the server just before the call is expected too.
    void check_synced(SyncApp& app, const QString& folder, const QString& event_id) {
        const QStringList files = env->files_of(event_id);
        QTRY_VERIFY_WITH_TIMEOUT(all_cards_done(app, int(files.size())), 30000);
        // A card is done once its file is in place; the records follow within a
        // second (at the latest when the cycle ends).
        auto all_recorded = [&] {
            // Read anew on each poll, since the worker adds records while this waits. Anything but
            // an object counts as "not yet" and the poll goes on.
            const ordered_json m = read_meta(folder);
            if (!m.is_object()) return false;
            for (const QString& rel : files)
                if (!m.contains(rel.toStdString())) return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(all_recorded(), 30000);
        const ordered_json meta = read_meta(folder);
        QVERIFY(meta.is_object());
        for (const QString& rel : files) {
            // The first part of the relative path selects the server directory and the rest is the
            // path below it: "Panel_2/material.zip" is compared with "/material.zip" under the
            // directory of Panel_2. section('/', 1) keeps everything after the first slash, so
            // deeper subfolders survive.
            QCOMPARE(bytes_of(folder + "/" + rel), bytes_of(env->server_dir(event_id, rel.section('/', 0, 0)) + "/" + rel.section('/', 1)));
            QVERIFY2(meta.contains(rel.toStdString()), qPrintable(rel));
            QVERIFY(app.card_for(rel));
        }
        // Checked last, because partial files are normal while downloads are still running; once
        // every file is on record none may remain.
        QVERIFY(part_files(folder).isEmpty());
    }

private slots:
    // Runs once before all tests. The environment has to exist before init(), which reaches for
    // its proxy; if a check fails here, Qt Test runs none of the test functions.
    void initTestCase() {
        prepare_process();
        env = std::make_unique<Env>();
        QVERIFY(env->ok());
        // One larger file, so that a throttled download takes a few seconds.
        write_big_file(env->server_dir(EVENT_A, "Panel_2") + "/material.zip", 640 * 1024);
    }

    void init() {
        // Faults stay in the proxy until they are cleared, so a test that ended early would
        // otherwise pass its throttles and refusals on to the next one.
        env->proxy->clear_faults();
        store_key();
    }

    // A test that failed half-way leaves no window syncing into the next one.
    void cleanup() { close_all_windows(); }

    // Walks the whole path of a new user: with no folder and no event configured, the window asks
    // for the folder first and then opens the settings, where the event is chosen. After saving,
    // the first download cycle is watched while it runs and again when it is complete.
    void first_start_without_folder_and_event() {
        env->write_config({});  // neither folder nor event
        const QString folder = env->new_folder();
        // Set before the window opens, since downloads can begin as soon as the settings are
        // saved. At 256 KiB per second the 640 KiB of material.zip take about 2.5 seconds, which
        // is the time the checks on the running download have.
        env->proxy->add_fault({{"path", "/s3/"}, {"throttle_bps", 256 * 1024}});

        // The steps are registered before the window opens, because its dialogs come up during the
        // start. Two dialogs appear twice; the second function given to on() tells the later step
        // from the earlier one, here by the enabled confirm button and by the name of the chosen
        // event.
        ModalDriver driver;
        driver
            .on<SyncFolderSetupDialog>([](SyncFolderSetupDialog* d) { QTest::mouseClick(d->choose_btn, Qt::LeftButton); })
            .on<QFileDialog>([folder](QFileDialog* p) { pick_folder(p, folder); })
            .on<SyncFolderSetupDialog>([](SyncFolderSetupDialog* d) { QTest::mouseClick(d->confirm_btn, Qt::LeftButton); },
                                       [](SyncFolderSetupDialog* d) { return d->confirm_btn->isEnabled(); })
            .on<SyncSettingsDialog>([](SyncSettingsDialog* d) {
                // The folder just chosen is already in the window's record.
                QCOMPARE(d->event_label->text(), QString("Kein Event"));
                // Choosing the event opens a dialog on top of this one. The settings dialog is
                // saved in a later step, once its label shows the new name.
                QTest::mouseClick(d->change_event_btn, Qt::LeftButton);
            })
            .on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, EVENT_A); })
            .on<SyncSettingsDialog>([](SyncSettingsDialog* d) { QTest::mouseClick(d->save_btn, Qt::LeftButton); },
                                    [](SyncSettingsDialog* d) { return d->event_label->text() == EVENT_A_NAME; });

        QPointer<SyncApp> app = open_window();
        QTRY_VERIFY_WITH_TIMEOUT(driver.all_done(), 30000);
        QVERIFY2(driver.unanswered().isEmpty(), qPrintable(driver.unanswered().join(", ")));
        QCOMPARE(In::event_label(*app)->text(), QString(EVENT_A_NAME));

        // The folder was saved at once, the event with the settings.
        const ordered_json saved = env->saved_config();
        // Both sides go through QDir, so the saved spelling of the path need not match the test's
        // character for character.
        QCOMPARE(QDir(QString::fromStdString(json_str(saved, "sync_folder"))).absolutePath(), QDir(folder).absolutePath());
        QCOMPARE(json_str(saved, "event_id"), std::string(EVENT_A));
        QCOMPARE(json_str(saved, "event_name"), std::string(EVENT_A_NAME));
        // No step of the script touches the interval, so 60 is what gets saved when the user does
        // not pick one.
        QCOMPARE(saved["sync_interval_seconds"].get<int>(), 60);

        // While the larger file arrives: its card's ring, the file count and the speed.
        const QString big = "Panel_2/material.zip";
        // Anchored at both ends, so the whole label has to fit. "Datei 3/9: material.zip · 255.3
        // KB/s" matches; the speed may be a whole number or have exactly one decimal.
        const QRegularExpression speed("^Datei \\d+/\\d+: material\\.zip · \\d+(\\.\\d)? (B|KB|MB)/s$");
        // All conditions stand in one expression so that they hold on the same poll. The card is
        // tested for null first because it exists only once the listing has arrived, and a
        // progress strictly between 0 and 100 rules out both a card that is still waiting (-1) and
        // one that is finished.
        QTRY_VERIFY_WITH_TIMEOUT(app->card_for(big) && app->card_for(big)->progress() > 0 &&
                                     app->card_for(big)->progress() < 100 &&
                                     speed.match(In::overall_label(*app)->text()).hasMatch(),
                                 30000);
        // From here to the screenshot nothing is polled: the checks describe the moment just
        // caught and rely on the throttle to keep the download going.
        QCOMPARE(In::current_download_file(*app), big);
        QCOMPARE(In::status_label(*app)->text(), QString("Synchronisiere..."));
        QCOMPARE(In::status_dot(*app)->status(), QString("active"));
        QVERIFY(!In::sync_btn(*app)->isEnabled());
        QVERIFY(In::overall_progress(*app)->isVisible());
        QVERIFY(In::overall_progress(*app)->value() > 0);
        In::toggle_log(*app);
        save_screenshot(app, "datasync_window_syncing");
        In::toggle_log(*app);

        check_synced(*app, folder, EVENT_A);
        // The last record can be written before the cycle reports its end, so the status is
        // polled. Once it reads "Aktuell", the labels below are compared directly.
        QTRY_COMPARE(In::status_label(*app)->text(), QString("Aktuell"));
        const int n = int(env->files_of(EVENT_A).size());
        // The folder started empty, so every file counts as new and none as already current. After
        // such a cycle the bar stays visible at 100; a cycle that finds nothing new hides it, as
        // the manual test shows.
        QCOMPARE(In::overall_label(*app)->text(), QString("%1 neu, 0 aktuell").arg(n));
        QCOMPARE(In::file_count_label(*app)->text(), QString("%1 Dateien").arg(n));
        QVERIFY(In::overall_progress(*app)->isVisible());
        QCOMPARE(In::overall_progress(*app)->value(), 100);
        QVERIFY(In::last_sync_label(*app)->text().startsWith("Letzter Sync: "));
        QVERIFY(In::sync_btn(*app)->isEnabled());
        // The folder comes from the saved configuration and not from the local variable, because
        // the log is matched as text and the two spellings may differ.
        QVERIFY(log_has(*app, QString("Event: %1, Ordner: %2").arg(EVENT_A, QString::fromStdString(json_str(saved, "sync_folder")))));
        QVERIFY(log_has(*app, "Modus: LIVE (S3), JWT: ✓"));

        // Thumbnails made from the downloaded files; the document has its placeholder.
        for (GalleryCard* c : app->cards()) {
            // Any type other than "doc" and "other" must have a real picture in its card and a
            // cache file on disk. The cache path is worked out from the folder and the card's file
            // info.
            const bool picture = c->file_type() != "doc" && c->file_type() != "other";
            QCOMPARE(c->thumb_state(), QString(picture ? "thumbnail" : "placeholder"));
            if (picture) {
                QVERIFY(!c->thumbnail().isNull());
                QVERIFY2(QFile::exists(_thumb_cache_path(folder, c->info())), qPrintable(c->info().relative_path));
            }
        }
        save_screenshot(app, "datasync_window_synced");
        close_window(app);
    }

    // A connection that breaks inside a transfer is reported as "Offline" in the warning colour,
    // unlike a refused download, which ends in "Fehler". The fault carries a count of 1, so it
    // strikes once and the next cycle can finish without clearing it.
    void offline_during_a_download_then_recovery() {
        const QString folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()}, {"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        // The first download breaks off after 20000 bytes.
        env->proxy->add_fault({{"path", "/s3/"}, {"count", 1}, {"drop_after_bytes", 20000}});
        // The log line checked below names this file, so the test depends on the worker starting
        // with the first entry of files_of().
        const QString first = env->files_of(EVENT_A).first();
        // Has no steps: no dialog is expected here, and the check of unanswered() at the end
        // covers one that comes up anyway.
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();

        QTRY_COMPARE_WITH_TIMEOUT(In::status_label(*app)->text(), QString("Offline"), 30000);
        QCOMPARE(In::status_dot(*app)->status(), QString("offline"));
        QVERIFY(In::status_label(*app)->styleSheet().contains(WARNING));
        QTRY_COMPARE(In::overall_label(*app)->text(), QString("Fehler: Keine Internetverbindung"));
        // The log gives only the file name, so the folder is cut off: section('/', -1) is the part
        // after the last slash.
        QTRY_VERIFY(log_has(*app, "Verbindung verloren — Sync pausiert bei " + first.section('/', -1)));
        QVERIFY(log_has(*app, "Keine Internetverbindung"));
        QVERIFY(In::sync_btn(*app)->isEnabled());
        // Nothing of the broken file is left, and it is not on record.
        QVERIFY(!QFile::exists(folder + "/" + first));
        QVERIFY(part_files(folder).isEmpty());
        const ordered_json meta = read_meta(folder);
        // The broken file was the first one, so there may be no records at all yet. A null result
        // therefore passes just like an object without this entry.
        QVERIFY(meta.is_null() || !meta.contains(first.toStdString()));
        In::toggle_log(*app);
        save_screenshot(app, "datasync_window_offline");

        // The Sync button starts the next cycle at once; it completes.
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        // Covers every file of the event, including the one that broke off, so the broken download
        // has to be fetched again in full.
        check_synced(*app, folder, EVENT_A);
        QTRY_COMPARE(In::status_label(*app)->text(), QString("Aktuell"));
        QCOMPARE(In::status_dot(*app)->status(), QString("active"));
        QVERIFY(driver.unanswered().isEmpty());
        close_window(app);
    }

    // An interval of 0 means no timed cycles, yet the first cycle still runs by itself when the
    // window opens. After that each click starts one cycle, and the test goes through four
    // outcomes: one new file, nothing new, one refused download, and the recovery.
    void manual_interval_syncs_on_the_button() {
        const QString folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()},
                           {"event_id", EVENT_A},
                           {"event_name", EVENT_A_NAME},
                           {"sync_interval_seconds", 0}});
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();
        // The worker is not there at once after the window opens, so it is awaited before the next
        // line dereferences it.
        QTRY_VERIFY_WITH_TIMEOUT(app->sync_worker(), 10000);
        QCOMPARE(app->sync_worker()->interval, 0);
        check_synced(*app, folder, EVENT_A);
        QTRY_COMPARE(In::status_label(*app)->text(), QString("Aktuell"));

        // The Sync button is disabled exactly while a cycle runs.
        QList<QPair<QString, bool>> seen;
        // Connected only after the first cycle has reached "Aktuell", so the list begins with the
        // cycle started by the button. The button state is read when the slot runs, which means
        // the pairs checked below rely on the window having reacted to the same status first.
        connect(app->sync_worker(), &SyncWorker::status_changed, this,
                [&seen, app](const QString& s) { seen.append({s, In::sync_btn(*app)->isEnabled()}); });

        // A file added on the server is not fetched until the button is pressed.
        const QString added_name = "nachtrag.jpg";
        fixtures::write_test_image(env->server_dir(EVENT_A, "Keynote_1") + "/" + added_name);
        // Counting listing requests proves more than the missing file does: a manual window must
        // not even ask the server. qWait keeps the event loop running, so a timer set by mistake
        // would get its chance to fire.
        const int before = listings(*env->proxy);
        QTest::qWait(1500);
        QCOMPARE(listings(*env->proxy), before);
        QVERIFY(!QFile::exists(folder + "/Keynote_1/" + added_name));

        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        check_synced(*app, folder, EVENT_A);
        QTRY_COMPARE(In::status_label(*app)->text(), QString("Aktuell"));
        // Counted again because the added file is now part of the event. With ten files on the
        // server the label has to read "1 neu, 9 aktuell".
        const int n = int(env->files_of(EVENT_A).size());
        QCOMPARE(In::overall_label(*app)->text(), QString("1 neu, %1 aktuell").arg(n - 1));
        // value() returns an empty pair when the list is too short, so a status that never came
        // fails the comparison instead of reading past the end.
        QCOMPARE(seen.value(0), qMakePair(QString("syncing"), false));
        QCOMPARE(seen.value(1), qMakePair(QString("current"), true));

        // Nothing new: all files loaded, no progress bar.
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        // The status reads "Aktuell" before and after this cycle and would not show that it ran,
        // so the wait is on the label, whose text does change.
        QTRY_COMPARE(In::overall_label(*app)->text(), QString("Alle %1 Dateien vollständig geladen").arg(n));
        QVERIFY(!In::overall_progress(*app)->isVisible());

        // A download the file store refuses: the cycle ends in "error", the file is missing.
        const QString refused = "absage.jpg";
        fixtures::write_test_image(env->server_dir(EVENT_A, "Keynote_1") + "/" + refused);
        // The path names this one file, so the others stay downloadable and the failure count has
        // to be exactly 1.
        env->proxy->add_fault({{"path", std::string("/s3/events/") + EVENT_A + "/Keynote_1/" + refused.toStdString()},
                               {"status", 403}});
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(In::status_label(*app)->text(), QString("Fehler"), 20000);
        QCOMPARE(In::status_dot(*app)->status(), QString("error"));
        QVERIFY(In::status_label(*app)->styleSheet().contains(ERROR));
        QTRY_COMPARE(In::overall_label(*app)->text(), QString("Fehler: 1 Download(s) fehlgeschlagen"));
        QVERIFY(log_has(*app, "Download fehlgeschlagen: " + refused));
        QVERIFY(!QFile::exists(folder + "/Keynote_1/" + refused));
        QVERIFY(In::sync_btn(*app)->isEnabled());
        save_screenshot(app, "datasync_window_download_failed");

        // The fault has to go before the click, otherwise the new cycle would be refused again.
        env->proxy->clear_faults();
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        check_synced(*app, folder, EVENT_A);
        QTRY_COMPARE(In::status_label(*app)->text(), QString("Aktuell"));
        QVERIFY(driver.unanswered().isEmpty());
        close_window(app);
        // The server directories outlive this test, and later tests take their expected files and
        // counts from them, so both added images are removed again.
        QFile::remove(env->server_dir(EVENT_A, "Keynote_1") + "/" + added_name);
        QFile::remove(env->server_dir(EVENT_A, "Keynote_1") + "/" + refused);
    }

    // Follows two failed downloads through three cycles: both fail, then one arrives while the
    // other is held by a lock, then everything completes. At each stage the state list, the card
    // and the footer have to tell the same story.
    void failed_downloads_show_on_their_cards() {
        // Each file's download fails its own way; the other files arrive.
        struct Failure {
            QString rel;
            ordered_json fault;
            QString reason;
        };
        const auto s3 = [](const QString& rel) { return std::string("/s3/events/") + EVENT_A + "/" + rel.toStdString(); };
        // The reason on the card depends on how the download fails. A 403 is shown as an expired
        // link. In the second case the body ends after 1000 bytes, and without a Content-Length
        // the response itself does not reveal that, so this one exercises the comparison of sizes.
        const QList<Failure> failures = {
            {"Keynote_1/programm.pdf", {{"status", 403}}, "Link abgelaufen"},
            {"Keynote_1/notizen.docx", {{"no_content_length", true}, {"short_body_bytes", 1000}}, "Größe stimmt nicht"},
        };
        // Works on a copy, because the path is added to the fault here while the list itself is
        // const.
        for (Failure f : failures) {
            f.fault["path"] = s3(f.rel);
            env->proxy->add_fault(f.fault);
        }
        const QString folder = env->new_folder();
        // With timed cycles off, no retry can change the cards while they are being examined; the
        // next cycle starts only on a click.
        env->write_config({{"sync_folder", folder.toStdString()},
                           {"event_id", EVENT_A},
                           {"event_name", EVENT_A_NAME},
                           {"sync_interval_seconds", 0}});
        const QStringList files = env->files_of(EVENT_A);
        const int n = int(files.size());
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();

        QTRY_COMPARE_WITH_TIMEOUT(In::status_label(*app)->text(), QString("Fehler"), 30000);
        QCOMPARE(In::overall_label(*app)->text(), QString("Fehler: 2 Download(s) fehlgeschlagen"));
        for (const Failure& f : failures) {
            GalleryCard* card = app->card_for(f.rel);
            QVERIFY2(card, qPrintable(f.rel));
            QCOMPARE(entry_status(*app, f.rel), QString("failed"));
            QCOMPARE(In::failed_reasons(*app).value(f.rel), f.reason);
            QVERIFY2(card->failed(), qPrintable(f.rel));
            QCOMPARE(card->failed_reason(), f.reason);
            // A failed card stands still. The animation is the sign of a file that is loading or
            // waiting, as the locked file shows further down.
            QVERIFY(!card->animating());
            QCOMPARE(card->failed_tool_tip(), "Download fehlgeschlagen: " + f.reason);
            QVERIFY(!QFile::exists(folder + "/" + f.rel));
        }
        for (const QString& rel : files) {
            if (In::failed_reasons(*app).contains(rel)) continue;
            // Thumbnails are made from the finished files and can appear a little later, so the
            // card is polled, while the file's status and its presence on disk are compared
            // directly.
            QTRY_VERIFY2_WITH_TIMEOUT(app->card_for(rel)->thumb_state() == "thumbnail" ||
                                          app->card_for(rel)->thumb_state() == "placeholder",
                                      qPrintable(rel), 20000);
            QCOMPARE(entry_status(*app, rel), QString("synced"));
            QVERIFY(QFile::exists(folder + "/" + rel));
        }
        // Nothing is loading any more; the footer counts the failures.
        QCOMPARE(In::file_count_label(*app)->text(), QString("%1 Dateien · 2 fehlgeschlagen").arg(n));
        QVERIFY(In::file_count_label(*app)->styleSheet().contains(ERROR));
        QVERIFY(part_files(folder).isEmpty());

        // The operator points at the failed card: the tool tip names the reason.
        GalleryCard* expired = app->card_for(failures[0].rel);
        const QPoint at = expired->thumb_rect().center();
        // The event is built by hand and sent straight to the card, which avoids the hover delay.
        // It carries the position twice, in the card's own coordinates and on the screen; the
        // centre of the thumbnail is the spot that has to answer.
        QHelpEvent help(QEvent::ToolTip, at, expired->mapToGlobal(at));
        QCoreApplication::sendEvent(expired, &help);
        QTRY_COMPARE(QToolTip::text(), plain_tooltip("Download fehlgeschlagen: Link abgelaufen"));  // escaped
        // QToolTip belongs to the whole application, so the text is taken down before the pictures
        // are made.
        QToolTip::hideText();
        save_screenshot(app, "datasync_window_failed_cards");
        save_screenshot(expired, "datasync_window_failed_card");

        // The faults are lifted, but another writer holds the second file: the next
        // cycle brings the first; the second waits without counting as failed, and
        // the cycle does not claim that everything is synced.
        env->proxy->clear_faults();
        const QString held = failures[1].rel;
        // The lock file lies in the target folder, which has to exist before QLockFile can create
        // it there.
        QDir().mkpath(QFileInfo(folder + "/" + held).path());
        auto lock = std::make_unique<QLockFile>(download_lock_path_for(folder + "/" + held));
        // A timeout of 0 tries once without waiting. The lock must be held before the click,
        // otherwise the worker could take the file first.
        QVERIFY(lock->tryLock(0));
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(In::overall_label(*app)->text(),
                                  QString("Fehler: 1 Datei(en) übersprungen (werden anderswo geladen)"), 30000);
        // A skipped file leaves the cycle in "Fehler" although no download failed; only the label
        // tells the two cases apart.
        QCOMPARE(In::status_label(*app)->text(), QString("Fehler"));
        GalleryCard* done = app->card_for(failures[0].rel);
        QTRY_VERIFY_WITH_TIMEOUT(done->thumb_state() == "thumbnail", 20000);
        QVERIFY(!done->failed());
        QCOMPARE(entry_status(*app, failures[0].rel), QString("synced"));
        QVERIFY(QFile::exists(folder + "/" + failures[0].rel));
        GalleryCard* waiting = app->card_for(held);
        QVERIFY(!waiting->failed());
        // -1 stands for a file without progress, as opposed to 0 to 100 while it arrives. Together
        // with the running animation this is how a waiting card differs from a failed one.
        QCOMPARE(waiting->progress(), -1);
        QVERIFY(waiting->animating());
        QCOMPARE(entry_status(*app, held), QString("pending"));
        QVERIFY(!In::failed_reasons(*app).contains(held));
        // The first number counts all files of the event, including the one still missing.
        QCOMPARE(In::file_count_label(*app)->text(), QString("%1 Dateien · 1 wird geladen").arg(n));
        QVERIFY(log_has(*app, "Übersprungen (wird gerade anderswo geladen): notizen.docx"));
        save_screenshot(app, "datasync_window_skipped_card");

        // Once the other writer has let go, the next cycle completes everything.
        lock.reset();
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        check_synced(*app, folder, EVENT_A);
        QTRY_COMPARE_WITH_TIMEOUT(In::status_label(*app)->text(), QString("Aktuell"), 30000);
        for (GalleryCard* c : app->cards()) QVERIFY2(!c->failed(), qPrintable(c->info().relative_path));
        // The reasons from the earlier cycles have to be gone as well, and with them the error
        // colour of the footer, not just the marks on the cards.
        QVERIFY(In::failed_reasons(*app).isEmpty());
        QCOMPARE(In::file_count_label(*app)->text(), QString("%1 Dateien").arg(n));
        QVERIFY(In::file_count_label(*app)->styleSheet().contains(ORVI_MUTED));
        QVERIFY(driver.unanswered().isEmpty());
        close_window(app);
    }

    // Saving the settings replaces the worker even when nothing in them was changed. Here that
    // happens while a file is half written, so the test checks that the two workers do not overlap
    // on it and that the interrupted download leaves no trace.
    void settings_saved_during_a_download() {
        // material.zip takes about five seconds; the settings are saved while it arrives.
        env->proxy->add_fault({{"path", std::string("/s3/events/") + EVENT_A + "/Panel_2/material.zip"},
                               {"throttle_bps", 128 * 1024}});
        const QString big = "Panel_2/material.zip";
        const QString folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()}, {"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();
        QTRY_VERIFY_WITH_TIMEOUT(download_under_way(*app, big), 30000);
        // A QPointer becomes null when the worker is deleted, which lets the slot below ask about
        // it at any time.
        QPointer<SyncWorker> old = app->sync_worker();
        QVERIFY(old);
        // The new worker must not start before the old one has let go of the file.
        bool old_gone_at_start = false;
        int starts = 0;
        connect(app.data(), &SyncApp::sync_worker_started, this, [&] {
            ++starts;
            // Evaluated at the very moment the new worker starts. Either the old object is already
            // deleted or its thread has finished; both mean that it no longer writes.
            old_gone_at_start = !old || old->isFinished();
        });
        driver.on<SyncSettingsDialog>([](SyncSettingsDialog* d) { QTest::mouseClick(d->save_btn, Qt::LeftButton); });
        QTest::mouseClick(In::settings_btn(*app), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.all_done(), 20000);
        // Polled because the new worker has to wait for the old one to end, so its start comes
        // some time after the dialog has closed.
        QTRY_COMPARE_WITH_TIMEOUT(starts, 1, 20000);
        QVERIFY(old_gone_at_start);
        QVERIFY(app->sync_worker() && app->sync_worker() != old.data());

        // One whole file from one writer; the restart is no failure.
        check_synced(*app, folder, EVENT_A);
        QTRY_COMPARE_WITH_TIMEOUT(In::status_label(*app)->text(), QString("Aktuell"), 30000);
        // The interruption was intended, so no log line may contain "Fehler", including lines from
        // before the restart.
        for (const QString& line : In::log_lines(*app)) QVERIFY2(!line.contains("Fehler"), qPrintable(line));
        QVERIFY(!In::overall_label(*app)->text().startsWith("Fehler"));
        // 640 * 1024 is 655360 bytes, the full size written on the server; a record of a partial
        // file would be smaller.
        QCOMPARE(read_meta(folder)[big.toStdString()]["size"].get<qint64>(), 640 * 1024);
        // Looks for the lock by its own name beside the target. QLockFile removes its file on
        // release, so it must be gone when the writer is done.
        QVERIFY(!QFileInfo::exists(folder + "/Panel_2/.material.zip.orvi-part.lock"));
        QVERIFY(driver.unanswered().isEmpty());
        env->proxy->clear_faults();
        close_window(app);
    }

    // Lets the first event finish, then changes to another one in the settings while folder and
    // window stay the same. The window must swap its worker, its label and its cards, and save the
    // new event.
    void settings_saved_with_a_new_event_restart_the_worker() {
        const QString folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()}, {"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();
        check_synced(*app, folder, EVENT_A);
        QPointer<SyncWorker> old = app->sync_worker();
        QVERIFY(old);

        driver.on<SyncSettingsDialog>([](SyncSettingsDialog* d) {
                  save_screenshot(d, "datasync_settings_from_window");
                  QTest::mouseClick(d->change_event_btn, Qt::LeftButton);
              })
            .on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, EVENT_B); })
            .on<SyncSettingsDialog>([](SyncSettingsDialog* d) { QTest::mouseClick(d->save_btn, Qt::LeftButton); },
                                    [](SyncSettingsDialog* d) { return d->event_label->text() == EVENT_B_NAME; });
        QTest::mouseClick(In::settings_btn(*app), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.all_done(), 20000);
        QVERIFY(driver.unanswered().isEmpty());

        // Compared by address: while the old worker still exists the new one cannot share its
        // address, and once it is deleted old.data() is null and differs as well.
        QVERIFY(app->sync_worker() && app->sync_worker() != old.data());
        QCOMPARE(app->sync_worker()->event_id, QString(EVENT_B));
        QCOMPARE(In::event_label(*app)->text(), QString(EVENT_B_NAME));
        QCOMPARE(json_str(env->saved_config(), "event_id"), std::string(EVENT_B));
        // The old worker is gone once its thread has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!old, 10000);
        check_synced(*app, folder, EVENT_B);
        // Both events are synced into the same folder, so files of the first are still on disk.
        // The gallery has to follow the event and not the contents of the folder.
        for (GalleryCard* c : app->cards()) QVERIFY(env->files_of(EVENT_B).contains(c->info().relative_path));
        close_window(app);
    }

    // "Abbrechen" after choosing another event and folder: the window goes on as
    // before, the launcher's guard reads the window's event, and a later save of
    // the interval alone restarts the worker on the event and folder it had.
    void settings_cancelled_change_nothing() {
        const QString folder = env->new_folder();
        const QString other_folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()}, {"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();
        check_synced(*app, folder, EVENT_A);
        QPointer<SyncWorker> old = app->sync_worker();

        driver.on<SyncSettingsDialog>([](SyncSettingsDialog* d) { QTest::mouseClick(d->change_event_btn, Qt::LeftButton); })
            .on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, EVENT_B); })
            .on<SyncSettingsDialog>([](SyncSettingsDialog* d) { QTest::mouseClick(d->change_folder_btn, Qt::LeftButton); },
                                    [](SyncSettingsDialog* d) { return d->event_label->text() == EVENT_B_NAME; })
            .on<QFileDialog>([other_folder](QFileDialog* p) { pick_folder(p, other_folder); })
            .on<SyncSettingsDialog>(
                [](SyncSettingsDialog* d) {
                    save_screenshot(d, "datasync_settings_before_cancel");
                    QTest::mouseClick(d->cancel_btn, Qt::LeftButton);
                },
                [other_folder](SyncSettingsDialog* d) {
                    // Cancelling waits until the label shows the other folder, so that there
                    // really are two changes to throw away.
                    return QDir(d->folder_label->text()).absolutePath() == QDir(other_folder).absolutePath();
                });
        QTest::mouseClick(In::settings_btn(*app), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driver.all_done(), 20000);
        QVERIFY(driver.unanswered().isEmpty());

        // The window's configuration in memory, its worker and the saved file are checked
        // separately, since each of them could have taken over a cancelled choice.
        QCOMPARE(json_str(app->config(), "event_id"), std::string(EVENT_A));
        QCOMPARE(json_str(app->config(), "event_name"), std::string(EVENT_A_NAME));
        QCOMPARE(json_str(app->config(), "sync_folder"), folder.toStdString());
        // The same object as before: cancelling must not restart the worker.
        QCOMPARE(app->sync_worker(), old.data());
        QCOMPARE(In::event_label(*app)->text(), QString(EVENT_A_NAME));
        QCOMPARE(json_str(env->saved_config(), "event_id"), std::string(EVENT_A));

        // Saving only the interval restarts the worker on what the window had.
        ModalDriver save;
        // The dialog has to open with the window's event again and not with the choice cancelled a
        // moment ago.
        save.on<SyncSettingsDialog>([](SyncSettingsDialog* d) {
            QCOMPARE(d->event_label->text(), QString(EVENT_A_NAME));
            // The fourth button stands for five minutes, which has to arrive in the saved
            // configuration as 5 * 60 = 300 seconds.
            QTest::mouseClick(d->interval_selector->_buttons[3], Qt::LeftButton);  // "5 Min"
            QTest::mouseClick(d->save_btn, Qt::LeftButton);
        });
        QTest::mouseClick(In::settings_btn(*app), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(save.all_done(), 20000);
        QVERIFY(app->sync_worker() && app->sync_worker() != old.data());
        QCOMPARE(app->sync_worker()->event_id, QString(EVENT_A));
        QCOMPARE(QDir(app->sync_worker()->sync_folder).absolutePath(), QDir(folder).absolutePath());
        const ordered_json saved = env->saved_config();
        QCOMPARE(json_str(saved, "event_id"), std::string(EVENT_A));
        QCOMPARE(json_str(saved, "sync_folder"), folder.toStdString());
        QCOMPARE(saved["sync_interval_seconds"].get<int>(), 300);
        // The listing leaves out hidden entries, and download helper files begin with a dot, so
        // partial files are looked for separately.
        QVERIFY(part_files(other_folder).isEmpty() && QDir(other_folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        close_window(app);
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included after
// it.
QTEST_MAIN(TestSyncControl)
#include "test_sync_control.moc"
