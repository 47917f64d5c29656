// The demo as `scripts/run` starts it, walked through like a new user: the demo
// scenario of the stand-in server with the generated demo files, the launcher's
// Data Sync tile, a folder and the demo event chosen in the dialogs, the files
// arriving with thumbnails; then a second window from the launcher, which refuses
// the event of the first and syncs another one.
#include "backend/token_store.h"
#include "core/config.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/datasync/sync_app_test_access.h"
#include "gui/datasync/sync_dialogs.h"
#include "gui/shell/gradient_button.h"
#include "gui/launcher/launcher_window.h"
#include "gui/launcher/launcher_window_test_access.h"
#include "support/modal_driver.h"
#include "sync/sync_worker.h"
#include "sync_test_env.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

using namespace sync_env;

namespace {
using In = SyncAppTestAccess;
using Launcher = LauncherWindowTestAccess;

// Ids and names as the demo scenario serves them. The dialogs are driven by the ids and the labels
// compared with the names, so a change in the scenario has to be repeated here.
const char* DEMO_EVENT = "1765400000001x100000000000000001";
const char* DEMO_EVENT_NAME = "orvi Summit 2026";
const char* SECOND_EVENT = "1765400000002x200000000000000002";
const char* SECOND_EVENT_NAME = "Digital Health Forum Berlin";

// Keeps the order of the launcher's own list; the test relies on it when it takes first() for the
// older window and last() for the newer one.
QList<SyncApp*> sync_windows(const LauncherWindow& l) {
    QList<SyncApp*> out;
    for (QWidget* w : Launcher::child_windows(l))
        if (auto* s = qobject_cast<SyncApp*>(w)) out.append(s);
    return out;
}

// Sends the press without a release, which is enough for the tile to act.
void press_tile(QWidget* tile) { QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(40, 40)); }

// Trimmed because the key file is read through here too: a line break at its end would otherwise
// become part of the stored key. A file that cannot be opened gives an empty string.
QString read_text(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

}  // namespace

// Plays the demo from an empty user setup: initTestCase() generates the files, starts the proxy on
// the demo scenario and stores configuration and key, and the one test then works only through the
// launcher and the dialogs. Everything generated lies under one temporary folder.
class TestSyncDemo : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    // Declared after the temporary folder, so it is destroyed first and never outlives the files
    // it serves.
    std::unique_ptr<DevProxy> proxy;
    // Number of entries in the generated list, and so the number of cards the first window has to
    // finish.
    int demo_files = 0;

private slots:
    void initTestCase() {
        prepare_process();
        // The demo files where the demo scenario expects them (beside its folder).
        const QString demo_dir = root.filePath("demo");
        const QString files_dir = root.filePath(".demo-home/demo-files");
        QDir().mkpath(demo_dir);
        QProcess make;
        make.start(QString(ORVI_BIN_DIR) + "/orvi-make-demo-files", {files_dir, "--samples", samples_dir()});
        // Returns false both when the tool cannot be started and when it needs more than two
        // minutes; the exit code means something only after this check.
        QVERIFY(make.waitForFinished(120000));
        QCOMPARE(make.exitCode(), 0);
        demo_files = int(read_json_file(files_dir + "/demo_files.json").size());
        // Guards the later wait: with an empty list the expected number of cards would be 0 and
        // the gallery would count as complete without a single file.
        QVERIFY(demo_files > 10);

        const QString src = source_dir() + "/demo/";
        // The scenario is read from the source tree, while base_dir points into the temporary
        // folder, so the generated files are found there.
        proxy = std::make_unique<DevProxy>(
            ordered_json{{"include", {(src + "backend.json").toStdString(), (src + "sync.json").toStdString()}},
                         {"base_dir", demo_dir.toStdString()}});
        QVERIFY(proxy->ok());

        // A new user: the demo configuration, the demo key entered in the launcher.
        QString cfg = read_text(src + "config.json");
        // The proxy's address is known only once it runs, so the placeholder is filled in here,
        // before the text is parsed.
        cfg.replace("@BASE@", proxy->base_url());
        // Starts from the defaults and lays the demo's keys over them; a key present in both takes
        // the demo's value.
        ordered_json config = DEFAULT_CONFIG();
        const ordered_json demo = ordered_json::parse(cfg.toStdString());
        for (auto it = demo.begin(); it != demo.end(); ++it) config[it.key()] = it.value();
        save_config(config);
        store_key(read_text(src + "demo_key.txt"));
    }

    // First one window from the launcher through folder, event and download, then a second one
    // beside it. The first stays open throughout, because it is what makes the launcher ask and
    // the demo event unavailable.
    void new_user_syncs_the_demo_event_from_the_launcher() {
        const QString folder = root.filePath("Event-Dateien");
        QDir().mkpath(folder);
        ModalDriver driver;
        driver
            .on<SyncFolderSetupDialog>([](SyncFolderSetupDialog* d) {
                save_screenshot(d, "datasync_demo_folder_setup");
                QTest::mouseClick(d->choose_btn, Qt::LeftButton);
            })
            .on<QFileDialog>([folder](QFileDialog* p) { pick_folder(p, folder); })
            .on<SyncFolderSetupDialog>([](SyncFolderSetupDialog* d) { QTest::mouseClick(d->confirm_btn, Qt::LeftButton); },
                                       [](SyncFolderSetupDialog* d) { return d->confirm_btn->isEnabled(); })
            .on<SyncSettingsDialog>([](SyncSettingsDialog* d) { QTest::mouseClick(d->change_event_btn, Qt::LeftButton); })
            .on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, DEMO_EVENT); })
            .on<SyncSettingsDialog>(
                [](SyncSettingsDialog* d) {
                    save_screenshot(d, "datasync_demo_settings");
                    QTest::mouseClick(d->save_btn, Qt::LeftButton);
                },
                [](SyncSettingsDialog* d) { return d->event_label->text() == DEMO_EVENT_NAME; });

        LauncherWindow launcher;
        launcher.show();
        QVERIFY(QTest::qWaitForWindowExposed(&launcher));
        press_tile(Launcher::sync_tile(launcher));
        // Not polled: the window has to be in the launcher's list as soon as the press has been
        // handled.
        QCOMPARE(sync_windows(launcher).size(), 1);
        QPointer<SyncApp> app = sync_windows(launcher).first();
        QVERIFY(!app->isolated());
        QCOMPARE(app->windowTitle(), QString("orvi · Dateisynchronisierung"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.all_done(), 60000);
        QVERIFY2(driver.unanswered().isEmpty(), qPrintable(driver.unanswered().join(", ")));

        QTRY_VERIFY_WITH_TIMEOUT(all_cards_done(*app, demo_files), 60000);
        QTRY_COMPARE(In::status_label(*app)->text(), QString("Aktuell"));
        QCOMPARE(In::event_label(*app)->text(), QString(DEMO_EVENT_NAME));
        int thumbnails = 0;
        for (GalleryCard* c : app->cards()) {
            QVERIFY(QFile::exists(folder + "/" + c->info().relative_path));
            // Only counted, since a file without a picture may keep its placeholder; the total is
            // checked after the loop.
            if (c->thumb_state() == "thumbnail") ++thumbnails;
        }
        // Photos, videos, PDFs and the presentation with a picture.
        QVERIFY2(thumbnails >= 10, qPrintable(QString::number(thumbnails)));
        save_screenshot(app, "datasync_demo_synced");

        // A second window through the launcher: isolated, the demo event excluded.
        ModalDriver second;
        // Message boxes come up twice with different meanings: the first asks what to do and is
        // answered by the text of its button, the second is recognised by its title and reports
        // that the event is taken. After that refusal the event dialog has to be offered again,
        // which the last step needs.
        second.on<QMessageBox>([](QMessageBox* box) {
                  for (QAbstractButton* b : box->buttons())
                      if (b->text() == "Neues Fenster") QTest::mouseClick(b, Qt::LeftButton);
              })
            .on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, DEMO_EVENT); })
            .on<QMessageBox>([](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton); },
                             [](QMessageBox* box) { return box->windowTitle() == "Event bereits aktiv"; })
            .on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, SECOND_EVENT); });
        press_tile(Launcher::sync_tile(launcher));
        QTRY_COMPARE(sync_windows(launcher).size(), 2);
        QPointer<SyncApp> other = sync_windows(launcher).last();
        QVERIFY(other->isolated());
        // The second window knows the first one's event from the start, which is why choosing it
        // is refused in the dialog.
        QCOMPARE(other->excluded_event_ids(), QStringList{DEMO_EVENT});
        QCOMPARE(other->windowTitle(), QString("orvi · Dateisynchronisierung (2. Instanz)"));
        QTRY_VERIFY_WITH_TIMEOUT(second.all_done(), 60000);
        QVERIFY2(second.unanswered().isEmpty(), qPrintable(second.unanswered().join(", ")));
        QTRY_VERIFY_WITH_TIMEOUT(other->sync_worker(), 20000);
        QCOMPARE(other->sync_worker()->event_id, QString(SECOND_EVENT));
        QCOMPARE(In::event_label(*other)->text(), QString(SECOND_EVENT_NAME));
        // The expected number comes from the generated folders Panel_2 and Workshop_3, while the
        // cards below carry paths under Podium_1 and Workshop_2; the names on the two sides need
        // not agree, only the count.
        int second_files = 0;
        for (const char* dir : {"Panel_2", "Workshop_3"})
            second_files += int(QDir(root.filePath(QString(".demo-home/demo-files/") + dir)).entryList(QDir::Files).size());
        // Cards and status are tested together, so both have to hold on the same poll.
        QTRY_VERIFY_WITH_TIMEOUT(all_cards_done(*other, second_files) && In::status_label(*other)->text() == "Aktuell", 60000);
        for (GalleryCard* c : other->cards()) {
            QVERIFY(c->info().relative_path.startsWith("Podium_1/") || c->info().relative_path.startsWith("Workshop_2/"));
            // The second window was never asked for a folder and syncs into the first one's, so
            // both events lie side by side there.
            QVERIFY(QFile::exists(folder + "/" + c->info().relative_path));
        }
        save_screenshot(other, "datasync_demo_second_window");
        // The first window's event and folder stay the saved ones.
        QCOMPARE(json_str(load_config(), "event_id"), std::string(DEMO_EVENT));

        // Closing is not finished when close() returns, so the launcher's list is polled until
        // both windows are gone; the launcher is a local object and is destroyed right afterwards.
        other->close();
        app->close();
        QTRY_VERIFY_WITH_TIMEOUT(Launcher::child_windows(launcher).isEmpty(), 20000);
    }
};

QTEST_MAIN(TestSyncDemo)
#include "test_sync_demo.moc"
