// The sync folder set-up and sync settings dialogs, clicked through as a user does,
// with the real folder picker, the real event dialog and the stand-in server.
#include "core/config.h"
#include "core/paths.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/datasync/sync_dialogs.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/level_selector.h"
#include "gui/shell/theme.h"
#include "support/modal_driver.h"
#include "sync_test_env.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace sync_env;

// Clicks through both dialogs with one Env shared by all slots. Most settings tests run the same
// way: write the configuration file, load it into cfg, build the dialog from cfg, click, then
// compare up to three records, namely the dialog's own config, the caller's cfg and the file. A
// choice goes into the dialog's config at once and reaches the file with the save button. Qt Test
// runs the slots in the order they are declared.
class TestSyncDialogs : public QObject {
    Q_OBJECT
    std::unique_ptr<Env> env;

private slots:
    // Runs once before the other slots. prepare_process() has to come before the Env is built, and
    // a failed check here makes Qt Test skip every test of the class.
    void initTestCase() {
        prepare_process();
        env = std::make_unique<Env>();
        QVERIFY(env->ok());
    }

    void folder_setup_needs_a_folder() {
        SyncFolderSetupDialog dialog;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Sync-Ordner einrichten"));
        QCOMPARE(dialog.width(), 480);
        QCOMPARE(dialog.folder_label->text(), QString("Kein Ordner ausgewählt"));
        QVERIFY(!dialog.confirm_btn->isEnabled());
        save_screenshot(&dialog, "datasync_folder_setup_empty");

        // A cancelled picker changes nothing.
        ModalDriver cancel;
        // The answer is registered before the click, because a picker with its own event loop
        // would hold mouseClick() until something closes it.
        cancel.on<QFileDialog>([](QFileDialog* p) { p->reject(); });
        QTest::mouseClick(dialog.choose_btn, Qt::LeftButton);
        // Keeps the event loop running until the scripted picker has been answered, so the checks
        // below see the state after the cancel.
        QTRY_VERIFY(cancel.all_done());
        QVERIFY(dialog.selected_folder.isEmpty());
        QVERIFY(!dialog.confirm_btn->isEnabled());

        // "Überspringen" rejects with no folder.
        QTest::mouseClick(dialog.skip_btn, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.selected_folder.isEmpty());
    }

    // exec() blocks until the dialog closes, so the whole conversation is queued beforehand: click
    // the choose button, answer the picker, then confirm. The unanswered list must be empty
    // afterwards, which shows that no other dialog came up.
    void folder_setup_with_a_picked_folder() {
        const QString folder = env->sync_folder();
        SyncFolderSetupDialog dialog;
        ModalDriver driver;
        driver.on<SyncFolderSetupDialog>([](SyncFolderSetupDialog* d) { QTest::mouseClick(d->choose_btn, Qt::LeftButton); })
            .on<QFileDialog>([folder](QFileDialog* p) {
                // A failed QCOMPARE inside a lambda marks the test as failed but returns from the
                // lambda only, so pick_folder() is then not reached.
                QCOMPARE(p->windowTitle(), QString("Sync-Ordner auswählen"));
                QVERIFY(p->testOption(QFileDialog::ShowDirsOnly));
                // With no folder chosen yet, the picker starts in the home directory.
                QCOMPARE(QDir(p->directory()).absolutePath(), QDir::homePath());
                pick_folder(p, folder);
            })
            .on<SyncFolderSetupDialog>(
                [](SyncFolderSetupDialog* d) {
                    save_screenshot(d, "datasync_folder_setup_chosen");
                    QTest::mouseClick(d->confirm_btn, Qt::LeftButton);
                },
                [](SyncFolderSetupDialog* d) { return d->confirm_btn->isEnabled(); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(driver.unanswered().isEmpty());
        // Both sides go through QDir so that a different spelling of the same path, such as a
        // trailing slash, does not count as a difference.
        QCOMPARE(QDir(dialog.selected_folder).absolutePath(), QDir(folder).absolutePath());
        QCOMPARE(QDir(dialog.folder_label->text()).absolutePath(), QDir(folder).absolutePath());
        QVERIFY(dialog.folder_label->styleSheet().contains("font-weight: 600"));
        // The dialog stores nothing itself.
        QCOMPARE(json_str(load_config(), "sync_folder"), std::string());
    }

    // Each row gives the stored seconds, the level shown at opening and the seconds written by a
    // save with no further click. An invalid QVariant stands for a missing key, which differs from
    // a stored 0: missing gives one minute, 0 gives manual.
    void settings_preselects_the_interval_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("saved");
        QTest::newRow("manual") << QVariant(0) << "Manuell" << 0;
        // 45 lies between the levels 30 and 60. The lower one is selected, and saving then writes
        // 30, so the odd value does not survive a save.
        QTest::newRow("45 s, nearest earlier") << QVariant(45) << "30s" << 30;
        QTest::newRow("absent") << QVariant() << "1 Min" << 60;
        QTest::newRow("15 min") << QVariant(900) << "15 Min" << 900;
    }
    void settings_preselects_the_interval() {
        QFETCH(QVariant, stored);
        QFETCH(QString, label);
        QFETCH(int, saved);
        env->write_config({});
        ordered_json cfg = load_config();
        // Erased first so that the row without a value really has no such key, whatever the
        // written or loaded configuration put there.
        cfg.erase("sync_interval_seconds");
        if (stored.isValid()) cfg["sync_interval_seconds"] = stored.toInt();
        save_config(cfg);  // the window's record is what the file held
        SyncSettingsDialog dialog(cfg);
        // selected() serves as an index into _buttons, so the label of the chosen button is
        // compared and not its position.
        QCOMPARE(dialog.interval_selector->_buttons[dialog.interval_selector->selected()]->text(), label);
        // A spy counts only what is emitted after it was made, so it has to exist before the
        // click.
        QSignalSpy saved_spy(&dialog, &SyncSettingsDialog::saved);
        dialog.show();
        QTest::mouseClick(dialog.save_btn, Qt::LeftButton);
        QCOMPARE(saved_spy.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(load_config()["sync_interval_seconds"].get<int>(), saved);
    }

    void settings_shows_empty_values() {
        env->write_config({{"event_name", ""}, {"sync_folder", ""}});
        ordered_json cfg = load_config();
        SyncSettingsDialog dialog(cfg);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Sync-Einstellungen"));
        QCOMPARE(dialog.width(), 480);
        QCOMPARE(dialog.event_label->text(), QString("Kein Event"));
        QCOMPARE(dialog.folder_label->text(), QString("Nicht eingerichtet"));
        QVERIFY(dialog.folder_label->styleSheet().contains(ORVI_MUTED));
        QStringList levels;
        // The order matters as well as the labels: other tests here click _buttons[3] for 300
        // seconds and _buttons[4] for 900.
        for (QPushButton* b : dialog.interval_selector->_buttons) levels << b->text();
        QCOMPARE(levels, QStringList({"10s", "30s", "1 Min", "5 Min", "15 Min", "Manuell"}));
        save_screenshot(&dialog, "datasync_settings_empty");
    }

    // One click on save has four effects, all checked here: the signal is emitted once, the file
    // and the dialog's own config both hold 300, and the dialog closes.
    void settings_save_writes_interval_and_emits_once() {
        env->write_config({{"sync_folder", env->sync_folder().toStdString()}, {"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        ordered_json cfg = load_config();
        SyncSettingsDialog dialog(cfg);
        dialog.show();
        QCOMPARE(dialog.event_label->text(), QString(EVENT_A_NAME));
        QCOMPARE(dialog.folder_label->text(), env->sync_folder());
        QVERIFY(dialog.folder_label->styleSheet().contains(ORVI_DARK));
        QSignalSpy saved(&dialog, &SyncSettingsDialog::saved);
        QTest::mouseClick(dialog.interval_selector->_buttons[3], Qt::LeftButton);  // "5 Min"
        save_screenshot(&dialog, "datasync_settings");
        QTest::mouseClick(dialog.save_btn, Qt::LeftButton);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(load_config()["sync_interval_seconds"].get<int>(), 300);
        QCOMPARE(dialog.config["sync_interval_seconds"].get<int>(), 300);
        QVERIFY(!dialog.isVisible());
    }

    // The dialog is built from a record that is older than the file at the moment of saving.
    // Writing that whole record back would lose the 0.7 and the "en" saved in between, so the save
    // may replace only its own setting. For the interval, which both windows changed, the later
    // save wins: 900 over 10.
    void settings_save_keeps_what_another_window_saved() {
        env->write_config({{"sync_folder", env->sync_folder().toStdString()}, {"event_id", EVENT_A}});
        ordered_json cfg = load_config();
        SyncSettingsDialog dialog(cfg);
        dialog.show();
        // While the dialog is open, another window saves its own settings.
        ordered_json other = load_config();
        other["confidence_threshold"] = 0.7;
        other["sync_interval_seconds"] = 10;
        other["language"] = "en";
        save_config(other);
        QTest::mouseClick(dialog.interval_selector->_buttons[4], Qt::LeftButton);  // "15 Min"
        QTest::mouseClick(dialog.save_btn, Qt::LeftButton);
        const ordered_json now = load_config();
        QCOMPARE(now["sync_interval_seconds"].get<int>(), 900);  // this dialog's change
        QCOMPARE(now["confidence_threshold"].get<double>(), 0.7);  // the other window's
        QCOMPARE(json_str(now, "language"), std::string("en"));
        QCOMPARE(json_str(now, "event_id"), std::string(EVENT_A));
    }

    void settings_folder_change_then_cancel_keeps_the_file() {
        env->write_config({{"sync_folder", env->sync_folder().toStdString()}});
        // The raw bytes are kept, not the parsed values, so even a rewrite with equal content but
        // another layout would show. They are read before load_config() and the dialog, which
        // covers both.
        const QByteArray before = [] {
            QFile f(CONFIG_PATH());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        const QString other = env->root.filePath("other-folder");
        // The folder must exist on disk before the picker can choose it.
        QDir().mkpath(other);
        ordered_json cfg = load_config();
        SyncSettingsDialog dialog(cfg);
        QSignalSpy saved(&dialog, &SyncSettingsDialog::saved);
        ModalDriver driver;
        const QString start = env->sync_folder();
        driver.on<QFileDialog>([other, start](QFileDialog* p) {
            QCOMPARE(p->windowTitle(), QString("Sync-Ordner"));
            // Unlike the set-up dialog, this picker opens in the folder that is configured now.
            QCOMPARE(QDir(p->directory()).absolutePath(), QDir(start).absolutePath());
            pick_folder(p, other);
        });
        dialog.show();
        QTest::mouseClick(dialog.change_folder_btn, Qt::LeftButton);
        QTRY_VERIFY(driver.all_done());
        // The choice is in the dialog's copy only.
        QCOMPARE(QDir(QString::fromStdString(json_str(dialog.config, "sync_folder"))).absolutePath(), QDir(other).absolutePath());
        QCOMPARE(QDir(dialog.folder_label->text()).absolutePath(), QDir(other).absolutePath());
        // The caller's record is compared twice, here after the choice and again after the cancel,
        // so neither step may write through to it.
        QCOMPARE(json_str(cfg, "sync_folder"), env->sync_folder().toStdString());
        QTest::mouseClick(dialog.cancel_btn, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(saved.count(), 0);
        QCOMPARE(json_str(cfg, "sync_folder"), env->sync_folder().toStdString());
        QFile f(CONFIG_PATH());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // This and the next two tests each set the account key first, so none depends on the key that
    // an earlier slot left behind.
    void settings_change_event_without_key_does_nothing() {
        store_key({});
        env->write_config({{"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        ordered_json cfg = load_config();
        SyncSettingsDialog dialog(cfg);
        dialog.show();
        ModalDriver driver(2000);  // an event dialog would be rejected and named here
        QTest::mouseClick(dialog.change_event_btn, Qt::LeftButton);
        // Nothing should happen, and that condition is already true at the start, so a QTRY check
        // would pass at once. The fixed wait gives a late dialog time to appear.
        QTest::qWait(300);
        QVERIFY(driver.unanswered().isEmpty());
        QCOMPARE(dialog.event_label->text(), QString(EVENT_A_NAME));
        QCOMPARE(json_str(cfg, "event_id"), std::string(EVENT_A));
    }

    // Here a key is present but not accepted. The outcome is the same as with no key: no dialog
    // opens and the empty event stays as it was.
    void settings_change_event_with_a_refused_key_does_nothing() {
        store_key("not-a-valid-key");
        env->write_config({});
        ordered_json cfg = load_config();
        SyncSettingsDialog dialog(cfg);
        dialog.show();
        ModalDriver driver(2000);
        QTest::mouseClick(dialog.change_event_btn, Qt::LeftButton);
        QTest::qWait(300);
        QVERIFY(driver.unanswered().isEmpty());
        QCOMPARE(dialog.event_label->text(), QString("Kein Event"));
        QCOMPARE(json_str(cfg, "event_id"), std::string());
    }

    void settings_change_event_through_the_event_dialog() {
        store_key();
        env->write_config({{"event_id", EVENT_A}, {"event_name", EVENT_A_NAME}});
        ordered_json cfg = load_config();
        SyncSettingsDialog dialog(cfg);
        dialog.show();
        ModalDriver driver;
        // Event B is chosen because the file holds event A; choosing A again could not show
        // whether anything changed.
        driver.on<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, EVENT_B); });
        QTest::mouseClick(dialog.change_event_btn, Qt::LeftButton);
        QTRY_VERIFY(driver.all_done());
        QVERIFY(driver.unanswered().isEmpty());
        QCOMPARE(dialog.event_label->text(), QString(EVENT_B_NAME));
        QCOMPARE(json_str(dialog.config, "event_id"), std::string(EVENT_B));
        QCOMPARE(json_str(dialog.config, "event_name"), std::string(EVENT_B_NAME));
        // The stage comes along with the event. The configuration written above names no stage, so
        // both stage values must stem from the choice.
        QCOMPARE(json_str(dialog.config, "stage_name"), std::string("Saal 2"));
        QCOMPARE(json_str(dialog.config, "stage_id"), std::string("1765500000201x2"));
        // The caller's record is untouched until a save.
        QCOMPARE(json_str(cfg, "event_id"), std::string(EVENT_A));
        // Not written until saved.
        QCOMPARE(json_str(load_config(), "event_id"), std::string(EVENT_A));
        save_screenshot(&dialog, "datasync_settings_event_changed");
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestSyncDialogs)
#include "test_sync_dialogs.moc"
