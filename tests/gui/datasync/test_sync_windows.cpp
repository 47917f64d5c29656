// Data Sync windows side by side and over time, against the stand-in server with
// real files: an isolated window's event choice, sign-in failures, a missing sync
// engine, VIP marks across a reopened window, and closing during a long download.
#include "core/config.h"
#include "core/paths.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/datasync/sync_app_test_access.h"
#include "gui/datasync/sync_dialogs.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/orvi_application.h"
#include "support/modal_driver.h"
#include "sync/sync_worker.h"
#include "sync_test_env.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace sync_env;

namespace {
using In = SyncAppTestAccess;

// What a message box said, copied while it was open, so that a test can compare it after the box
// is gone.
struct BoxSeen {
    QString title, text;
};
// Adds one step that records a message box and presses OK. The handler keeps the pointer and
// writes through it later, so seen must outlive the driver's work. The driver is returned so that
// further steps can be chained on. An empty screenshot name takes no picture.
ModalDriver& answer_box(ModalDriver& d, BoxSeen* seen, const QString& screenshot = {}) {
    return d.on<QMessageBox>([seen, screenshot](QMessageBox* box) {
        // Title and text are read before the click, since OK closes the box.
        seen->title = box->windowTitle();
        seen->text = box->text();
        if (!screenshot.isEmpty()) save_screenshot(box, screenshot);
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
}

}  // namespace

// Opens whole sync windows and follows them from start to close. Each test writes the
// configuration first, queues the answers to the expected dialogs, and only then opens the window,
// because dialogs may come up as soon as it starts. Windows are held in QPointers, which turn null
// when the window is deleted; several tests wait for just that. The Env with its server and proxy
// is shared by all tests.
class TestSyncWindows : public QObject {
    Q_OBJECT
    std::unique_ptr<Env> env;
private slots:
    void initTestCase() {
        prepare_process();
        env = std::make_unique<Env>();
        QVERIFY(env->ok());
    }

    // Proxy faults, the stored key and SYNC_OK all outlive a single test, so they are put back
    // before every test and every data row. A test that needs a bad key or no sync engine sets it
    // afterwards.
    void init() {
        env->proxy->clear_faults();
        store_key();
        SYNC_OK = true;
    }

    // A failed check returns from its test early and leaves the window open. Any such window is
    // closed here, so it cannot go on syncing or asking questions during the next test.
    void cleanup() {
        SYNC_OK = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* app = qobject_cast<SyncApp*>(w)) {
                // The window may be deleted while it closes, and a QPointer notices that where a
                // plain pointer would not.
                QPointer<SyncApp> p(app);
                close_window(p);
            }
    }

    // Six dialogs are expected in this order: folder set-up, picker, confirmation, event choice
    // with A, the warning, and event choice with B. The refusal must therefore lead back to the
    // choice and not close the window.
    void isolated_window_refuses_an_excluded_event() {
        // Saved: event A, no folder. The isolated window keeps its choices to itself.
        env->write_config({{"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        const QString folder = env->new_folder();
        BoxSeen warning;
        QString dialog_title;
        ModalDriver driver;
        driver.on<SyncFolderSetupDialog>([](SyncFolderSetupDialog* d) { QTest::mouseClick(d->choose_btn, Qt::LeftButton); })
            .on<QFileDialog>([folder](QFileDialog* p) { pick_folder(p, folder); })
            .on<SyncFolderSetupDialog>([](SyncFolderSetupDialog* d) { QTest::mouseClick(d->confirm_btn, Qt::LeftButton); },
                                       [](SyncFolderSetupDialog* d) { return d->confirm_btn->isEnabled(); })
            .on<EventSelectionDialog>([&dialog_title](EventSelectionDialog* d) {
                dialog_title = d->windowTitle();
                choose_event(d, EVENT_A);
            });
        answer_box(driver, &warning, "datasync_isolated_event_refused")
            .on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, EVENT_B); });

        // The first argument asks for an isolated window, the second lists the events it must
        // refuse. Event A is both the saved event and the excluded one.
        QPointer<SyncApp> app = open_window(true, {EVENT_A});
        QVERIFY(app->windowTitle().endsWith(" (2. Instanz)"));
        // The saved event A is not taken over: the label stays at the dash until an event is
        // chosen in this window.
        QCOMPARE(In::event_label(*app)->text(), QString("—"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.all_done(), 30000);
        QVERIFY2(driver.unanswered().isEmpty(), qPrintable(driver.unanswered().join(", ")));
        QCOMPARE(dialog_title, QString("orvi · Event für zweite Instanz wählen"));
        QCOMPARE(warning.title, QString("Event bereits aktiv"));
        QCOMPARE(warning.text, QString("'%1' läuft bereits in einem anderen Fenster.\n\nBitte wähle ein anderes Event, um "
                                       "doppelte Synchronisierung zu vermeiden.")
                                   .arg(EVENT_A_NAME));

        // config() is the window's own record and now holds event B with its stage, while the
        // file, read further down, still names event A and no folder.
        QCOMPARE(json_str(app->config(), "event_id"), std::string(EVENT_B));
        QCOMPARE(json_str(app->config(), "stage_name"), std::string("Saal 2"));
        QCOMPARE(In::event_label(*app)->text(), QString(EVENT_B_NAME));
        QTRY_VERIFY_WITH_TIMEOUT(app->sync_worker(), 10000);
        QCOMPARE(app->sync_worker()->event_id, QString(EVENT_B));
        const QStringList files = env->files_of(EVENT_B);
        // The files are looked for on disk only after every card is done; before that, a missing
        // file would just mean an unfinished download.
        QTRY_VERIFY_WITH_TIMEOUT(all_cards_done(*app, int(files.size())), 30000);
        for (const QString& rel : files) QVERIFY(QFile::exists(folder + "/" + rel));
        // Neither the folder nor the event reached the configuration file.
        const ordered_json saved = env->saved_config();
        QCOMPARE(json_str(saved, "event_id"), std::string(EVENT_A));
        QCOMPARE(json_str(saved, "sync_folder"), std::string());
        close_window(app);
    }

    // The folder is already saved, so the event choice is the only dialog, as done() == 1 and the
    // empty unanswered list confirm. Without an event an isolated window has nothing to do, and it
    // closes by itself.
    void isolated_window_closes_when_the_event_choice_is_cancelled() {
        env->write_config({{"sync_folder", env->new_folder().toStdString()}});
        ModalDriver driver;
        driver.on<EventSelectionDialog>([](EventSelectionDialog* d) { d->reject(); });
        QPointer<SyncApp> app = open_window(true, {});
        // The pointer turns null when the window object is deleted, which is a stronger check than
        // a window that is merely hidden.
        QTRY_VERIFY_WITH_TIMEOUT(!app, 20000);
        QCOMPARE(driver.done(), 1);
        QVERIFY(driver.unanswered().isEmpty());
    }

    // Only the start of the message is compared. For the refused key it reaches into the reason,
    // as far as its first word.
    void isolated_window_without_sign_in_closes_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text_start");
        QTest::newRow("no key") << QString() << "Kein Account-Key" << "Es ist noch kein Account-Key eingerichtet.";
        QTest::newRow("refused key") << "not-a-valid-key" << "Fehler"
                                     << "Bubble-Client konnte nicht initialisiert werden:\nUngültiger";
    }
    // The driver knows only the message box, so the window has to close after it. The event dialog
    // must not come up, since there is no sign-in to fetch events with.
    void isolated_window_without_sign_in_closes() {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(QString, text_start);
        store_key(key);
        env->write_config({{"sync_folder", env->new_folder().toStdString()}});
        BoxSeen box;
        ModalDriver driver;
        answer_box(driver, &box, key.isEmpty() ? "datasync_isolated_no_key" : "");
        QPointer<SyncApp> app = open_window(true, {});
        QTRY_VERIFY_WITH_TIMEOUT(!app, 20000);
        QCOMPARE(box.title, title);
        QVERIFY2(box.text.startsWith(text_start), qPrintable(box.text));
        // The guard is needed because every string contains the empty string, so the row without a
        // key would fail here.
        if (!key.isEmpty()) QVERIFY(!box.text.contains(key));  // the key is never shown
    }

    // An ordinary window stays open after a failed sign-in, unlike an isolated one. It shows the
    // failure in the log, the overall label and the loading panel, and has neither a worker nor a
    // backend until the user tries again.
    void failed_sign_in_then_the_sync_button_retries() {
        store_key("not-a-valid-key");
        const QString folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()}, {"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();
        QTRY_VERIFY_WITH_TIMEOUT(log_has(*app, "Anmeldung fehlgeschlagen"), 20000);
        QCOMPARE(In::overall_label(*app)->text(), QString("Nicht angemeldet — Sync übersprungen"));
        QVERIFY(!app->sync_worker());
        QVERIFY(!In::session(*app).backend());
        // An empty folder and no list coming: the loading panel says why.
        QCOMPARE(In::loading_title(*app)->text(), QString("Anmeldung fehlgeschlagen"));
        In::toggle_log(*app);
        save_screenshot(app, "datasync_window_sign_in_failed");

        // The good key is stored while the window is open. The click below succeeds only if the
        // retry reads the key again and does not reuse the refused one.
        store_key();
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        // Checked without waiting: the worker has to exist by the time the click has been handled.
        QVERIFY(app->sync_worker());
        QTRY_VERIFY_WITH_TIMEOUT(all_cards_done(*app, int(env->files_of(EVENT_A).size())), 30000);
        QTRY_COMPARE(In::status_label(*app)->text(), QString("Aktuell"));
        QVERIFY(driver.unanswered().isEmpty());
        close_window(app);
    }

    void without_the_sync_engine_the_window_stays_idle() {
        SYNC_OK = false;
        env->write_config({});  // no folder: a working window would ask for one
        ModalDriver driver(1000);
        QPointer<SyncApp> app = open_window();
        QTRY_COMPARE_WITH_TIMEOUT(In::loading_title(*app)->text(), QString("Sync-Modul nicht verfügbar"), 10000);
        QCOMPARE(In::loading_sub(*app)->text(), QString("Bitte überprüfe die Installation"));
        QTest::mouseClick(In::sync_btn(*app), Qt::LeftButton);
        // Time for a dialog or a worker that should not appear. The checks after it are all about
        // things staying absent, so they need a fixed wait.
        QTest::qWait(1500);
        QVERIFY(driver.unanswered().isEmpty());
        QVERIFY(!app->sync_worker());
        QCOMPARE(In::overall_label(*app)->text(), QString("Warte auf Sync..."));
        close_window(app);
    }

    // The first window sets the mark and is closed; the second one, on the same folder, must find
    // it again. Between the two, the mark lives in a file.
    void vip_mark_persists_across_a_reopened_window() {
        const QString folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()}, {"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        const QString rel = "Keynote_1/buehne.jpg";
        const int n = int(env->files_of(EVENT_A).size());
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();
        QTRY_VERIFY_WITH_TIMEOUT(all_cards_done(*app, n), 30000);
        // The menu is built but never shown, so no popup blocks the test. It belongs to the caller
        // here and is deleted after use.
        QMenu* menu = app->card_for(rel)->_build_context_menu();
        QAction* mark = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "☆ VIP markieren") mark = a;
        // mark stays null when no entry has this text, and the test stops here before using it.
        QVERIFY(mark);
        mark->trigger();
        delete menu;
        QVERIFY(app->card_for(rel)->is_vip());
        // The mark is already on disk while the window is still open. The file is a plain array of
        // relative paths, here with a single entry, and lies under orvi_dir() rather than in the
        // sync folder.
        const ordered_json vip = read_json_file(orvi_dir() + "/vip_files.json");
        QCOMPARE(vip, ordered_json::array({rel.toStdString()}));
        close_window(app);

        QPointer<SyncApp> again = open_window();
        QTRY_VERIFY_WITH_TIMEOUT(all_cards_done(*again, n), 30000);
        QVERIFY(In::vip_set(*again).contains(rel));
        QVERIFY(again->card_for(rel)->is_vip());
        // Exactly one card may be marked; a mark restored to the wrong card or to all of them
        // would show here.
        for (GalleryCard* c : again->cards())
            if (c->info().relative_path != rel) QVERIFY(!c->is_vip());
        QTRY_COMPARE(In::status_label(*again)->text(), QString("Aktuell"));
        // Still marked after the server's list has rebuilt the gallery.
        QVERIFY(again->card_for(rel)->is_vip());
        QTest::qWait(100);  // the footer's layout after its last texts
        save_screenshot(again, "datasync_window_vip");
        QVERIFY(driver.unanswered().isEmpty());
        close_window(again);
    }

    void closing_during_a_long_download() {
        const QString big = "Workshop_3/lang.bin";
        // 1 MiB at 100 KiB a second takes 1048576 / 102400 = 10.24 seconds, long enough for the
        // window to be closed in the middle of the transfer.
        const qint64 size = 1024 * 1024;
        write_big_file(env->server_dir(EVENT_B, "Workshop_3") + "/lang.bin", size);
        // About ten seconds for this file alone.
        env->proxy->add_fault({{"path", std::string("/s3/events/") + EVENT_B + "/" + big.toStdString()},
                               {"throttle_bps", 100 * 1024}});
        const QString folder = env->new_folder();
        env->write_config({{"sync_folder", folder.toStdString()}, {"event_id", EVENT_B}, {"event_name", EVENT_B_NAME}});
        ModalDriver driver;
        QPointer<SyncApp> app = open_window();
        // The close must hit a running transfer. Closing earlier would pass the checks below
        // without having interrupted anything.
        QTRY_VERIFY_WITH_TIMEOUT(download_under_way(*app, big), 30000);
        // A QPointer again, because the worker may be deleted together with the window.
        QPointer<SyncWorker> worker = app->sync_worker();
        QVERIFY(worker);

        // Closed directly and not through close_window(), so that the next check sees the worker's
        // state at the moment close() returns.
        app->close();
        // Closing aborts the transfer: the worker has ended, nothing of the
        // unfinished file is published or recorded, nothing is left behind.
        QVERIFY(!worker || worker->isFinished());
        // The window and the worker are deleted a little later, from the event loop, so both are
        // waited for.
        QTRY_VERIFY(!app);
        QTRY_VERIFY(!worker);
        const ordered_json meta = read_meta(folder);
        // Other files of the event may have finished and be recorded, so only the entry of the
        // large file must be missing. If nothing finished, there may be no record object at all.
        QVERIFY(!meta.is_object() || !meta.contains(big.toStdString()));
        QVERIFY(!QFileInfo::exists(folder + "/" + big));
        QVERIFY(part_files(folder).isEmpty());
        QVERIFY(!QFileInfo::exists(folder + "/Workshop_3/.lang.bin.orvi-part.lock"));
        QVERIFY(driver.unanswered().isEmpty());
        // The server's folders are shared by the tests, so the extra file is taken out of event B
        // again.
        QFile::remove(env->server_dir(EVENT_B, "Workshop_3") + "/lang.bin");
    }
};

QTEST_MAIN(TestSyncWindows)
#include "test_sync_windows.moc"
