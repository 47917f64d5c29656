// The detection settings dialog on its own (levels, key card, event card, save and
// cancel) and in the Speaker Detection window against orvi-devproxy ("Wechseln",
// "Ändern", and a save while detection runs with real models).
#include "dialog_driver.h"
#include "support/speaker_fixtures.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/config.h"
#include "core/paths.h"
#include "face/face_engine.h"
#include "gui/account/account_key_dialog.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/level_selector.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "speaker/detection_worker.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "gui/speaker/settings_dialog.h"
#include "speaker/speaker_loader.h"
#include "support/event_choice.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
using In = OrviSpeakerAppTestAccess;

// A credential store whose every read fails with an exception (a broken store).
class BrokenStore : public CredentialStore {
public:
    // Refuses the write and says so through its result. Only the read throws, so key_card can tell
    // a store that breaks from one that merely holds nothing.
    bool set_password(const QString&, const QString&, const QString&) override { return false; }
    std::optional<QString> get_password(const QString&, const QString&) override {
        // The exception is what leads to "Nicht verfügbar" in key_card; an empty optional would
        // stand for a missing key instead.
        throw std::runtime_error("Secret Service kaputt");
    }
    void delete_password(const QString&, const QString&) override {}
};

// settings_scenario registers this key as a further account, so the proxy accepts it when
// change_key_replaces_client types it. It has to differ from TEST_KEY, or the stored token would
// prove nothing about the change.
const char* NEW_KEY = "second-account-key-5d1f0a9c3e7b42d8";

// Looks the text up by the selected index, so it needs a selector that has a valid selection.
QString level_label(const LevelSelector* s) { return s->_levels[s->selected()].first; }

// Clicks the real button, pairing _levels[i] with _buttons[i] by position. A label that matches no
// level clicks nothing and reports nothing, so a caller should check a value afterwards.
void click_level(LevelSelector* s, const QString& label) {
    for (int i = 0; i < int(s->_levels.size()); ++i)
        if (s->_levels[i].first == label) QTest::mouseClick(s->_buttons[i], Qt::LeftButton);
}

// Every key other than the three named ones ends at the mouth-movement selector. A data row with a
// new key needs its own branch here, otherwise it would test the wrong selector.
LevelSelector* selector_for(SettingsDialog& d, const QString& key) {
    if (key == "confidence_threshold") return d.f__confidence;
    if (key == "cooldown_seconds") return d.f__cooldown;
    if (key == "program_poll_interval_ms") return d.f__poll;
    return d.f__lip_threshold;
}

// Gives a test a known start: no token, and the defaults plus `extra` on disk. The returned record
// equals what was saved, so tests can compare it with load_config(). The credential store is
// replaced before delete_token() runs, so the deletion goes to the test's store and not to the one
// installed before.
ordered_json fresh_config(const ordered_json& extra = ordered_json::object()) {
    set_credential_store(std::make_unique<FailingCredentialStore>());
    delete_token();
    QDir().mkpath(orvi_dir());
    ordered_json c = DEFAULT_CONFIG();
    // Values are replaced whole by top-level key. An object or array in `extra` is not merged with
    // the default it displaces.
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    save_config(c);
    return c;
}

// Extends the list of accounts instead of replacing it, so the key the window starts with keeps
// working beside the new one.
ordered_json settings_scenario(const std::string& program) {
    ordered_json sc = speaker_scenario(program);
    sc["accounts"].push_back({{"account_key", NEW_KEY}, {"token_lifetime", 3600}, {"events", {EVENT_ID}}});
    return sc;
}

}  // namespace

// The tests that build SettingsDialog directly hand it a record and compare three things
// afterwards: that record, the file on disk and the saved signal. The tests with a WindowSession
// click the window's gear button and work on the dialog from a handler set up beforehand.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test function. Types carried by queued signals must
    // be known to Qt's meta-type system before such a signal is delivered.
    void initTestCase() { register_speaker_meta_types(); }

    // Each selector shows the level nearest to the stored value (the earlier one on
    // a tie, the third when the value is not a number); saving writes the level's value.
    void levels_from_stored_values_data() {
        QTest::addColumn<QString>("key");
        // Text instead of a number, because some rows need a stored value that is no number at
        // all: a JSON string or null.
        QTest::addColumn<QString>("stored");  // JSON text
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("saved");
        // 2.5 lies 0.5 above the 2s level, and an equally near later level must not win.
        QTest::newRow("cooldown 2.5 ties to 2s") << "cooldown_seconds" << "2.5" << "2s" << 2.0;
        QTest::newRow("cooldown not a number") << "cooldown_seconds" << "\"schnell\"" << "2s" << 2.0;
        QTest::newRow("cooldown 0.1") << "cooldown_seconds" << "0.1" << "0.5s" << 0.5;
        // 0.6 is 0.05 away from 0.55 but 0.15 away from 0.75.
        QTest::newRow("accuracy 0.6") << "confidence_threshold" << "0.6" << "Mittel" << 0.55;
        // A value beyond a level is pulled back to it: 0.9 is shown as the 0.75 level, and saving
        // lowers the stored number to 0.75.
        QTest::newRow("accuracy 0.9") << "confidence_threshold" << "0.9" << "Sehr hoch" << 0.75;
        QTest::newRow("polling 15000 ties to 10s") << "program_poll_interval_ms" << "15000" << "10s" << 10000.0;
        QTest::newRow("polling 60000") << "program_poll_interval_ms" << "60000" << "60s" << 60000.0;
        // The mouth levels run the other way round: a higher sensitivity is a smaller threshold,
        // with 10 for "Sehr hoch", 17 for "Hoch", 25 for "Mittel" and 35 for "Niedrig". So 12 is 2
        // away from 10 and 5 away from 17.
        QTest::newRow("mouth 12") << "lip_threshold" << "12" << "Sehr hoch" << 10.0;
        QTest::newRow("mouth null") << "lip_threshold" << "null" << "Mittel" << 25.0;
    }
    void levels_from_stored_values() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, label);
        QFETCH(double, saved);
        // The record must be complete before the dialog is built, since the selectors are checked
        // without any further step that would load it.
        ordered_json config = fresh_config({{key.toStdString(), ordered_json::parse(stored.toStdString())}});
        SettingsDialog d(config);
        QSignalSpy spy(&d, &SettingsDialog::saved);
        QCOMPARE(level_label(selector_for(d, key)), label);
        // No selector was touched, yet saving replaces the stored number with that of the level
        // shown: 0.6 becomes 0.55, and the string "schnell" becomes 2.0.
        QTest::mouseClick(d.save_btn, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const ordered_json file = load_config();
        QCOMPARE(file[key.toStdString()].get<double>(), saved);
        QCOMPARE(config[key.toStdString()].get<double>(), saved);  // the caller's record, changed in place
        QCOMPARE(file["event_name"], config["event_name"]);        // the rest is written whole
        QCOMPARE(file["lip_detection"], ordered_json(false));
    }

    void key_card_data() {
        QTest::addColumn<QString>("stored");  // "" = no key, "!" = broken store
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("colour");
        // The first and last four characters stay readable around eight dots. The number of dots
        // is fixed, so it does not tell the length of the key.
        QTest::newRow("32 characters") << "3f9a1c7e5b2d48a6c0e4f7b9d1a3c5e8" << "3f9a••••••••c5e8" << ORVI_DARK;
        // With eight characters the first four and the last four would be the whole key, so only
        // dots are shown.
        QTest::newRow("8 characters") << "abcdefgh" << "••••••••" << ORVI_DARK;
        // The shortest key that shows its ends: of nine characters just the "e" in the middle is
        // hidden.
        QTest::newRow("9 characters") << "abcdefghi" << "abcd••••••••fghi" << ORVI_DARK;
        QTest::newRow("no key") << "" << "Kein Schlüssel hinterlegt" << ERROR;
        QTest::newRow("store fails") << "!" << "Nicht verfügbar" << ERROR;
    }
    void key_card() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, colour);
        ordered_json config = fresh_config();
        // The store has to be in its final state before the dialog is built, because the label is
        // checked right after construction. It also has to follow fresh_config(), which installs a
        // store of its own.
        if (stored == "!")
            set_credential_store(std::make_unique<BrokenStore>());
        else if (!stored.isEmpty())
            store_token(stored.toStdString());
        SettingsDialog d(config);
        QCOMPARE(d.key_label->text(), shown);
        QVERIFY(d.key_label->styleSheet().contains("color: " + colour));
        // The full key must not appear in the label. The two exceptions are needed because every
        // string contains the empty one and because "!" is a marker of the data table, not a key.
        QVERIFY(!d.key_label->text().contains(stored) || stored.isEmpty() || stored == "!");
        if (stored == "!") save_screenshot(&d, "speaker_settings_key_unavailable");
        // The store is shared by the whole process, so the broken one must not outlive this row.
        set_credential_store(std::make_unique<FailingCredentialStore>());
    }

    void event_card_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none chosen") << "" << "" << "Kein Event ausgewählt  ·  Keine Bühne";
        QTest::newRow("chosen") << "Testgipfel 2026" << "Hauptbühne" << "Testgipfel 2026  ·  Hauptbühne";
    }
    void event_card() {
        QFETCH(QString, event);
        QFETCH(QString, stage);
        QFETCH(QString, shown);
        ordered_json config = fresh_config({{"event_name", event.toStdString()}, {"stage_name", stage.toStdString()}});
        SettingsDialog d(config);
        QCOMPARE(d.event_label->text(), shown);
        // Called directly instead of through the button, to show that the handler copes with a
        // dialog that has no parent window.
        d._change_event();  // no window behind it: nothing happens
        // Rejected is also the result a QDialog starts with, so this shows that the dialog was not
        // accepted.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(d.minimumWidth() >= 520);
    }

    // Cancel and Escape discard every change.
    void cancel_discards_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Abbrechen") << false;
        QTest::newRow("Escape") << true;
    }
    void cancel_discards() {
        QFETCH(bool, escape);
        ordered_json config = fresh_config({{"lip_detection", true}, {"lip_threshold", 35.0}});
        // A copy taken before the dialog gets hold of `config`, which it changes in place when it
        // saves.
        const ordered_json before = config;
        SettingsDialog d(config);
        QVERIFY(d.f_lip->isChecked());
        QCOMPARE(level_label(d.f__lip_threshold), QStringLiteral("Niedrig"));
        QSignalSpy spy(&d, &SettingsDialog::saved);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        click_level(d.f__confidence, "Sehr hoch");
        click_level(d.f__cooldown, "5s");
        d.f_lip->click();
        // Proves that the click reached the selector. Without this, a click that missed would look
        // just like a change that was discarded.
        QCOMPARE(d.f__confidence->value(), 0.75);
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            QTest::mouseClick(d.cancel_btn, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(config, before);
        QCOMPARE(load_config(), before);
    }

    // A configuration file that cannot be written: the dialog stays open and says
    // so; the caller's record keeps its values and nothing is reported as saved.
    void failed_write_keeps_the_dialog_open() {
        ordered_json config = fresh_config();
        const ordered_json before = config;
        // A folder at the file's path makes the write fail even for a user whom file permissions
        // would not stop.
        QVERIFY(QFile::remove(CONFIG_PATH()));
        QVERIFY(QDir().mkpath(CONFIG_PATH()));  // a folder where the file belongs
        SettingsDialog d(config);
        QSignalSpy spy(&d, &SettingsDialog::saved);
        // The dialog has to be shown here, because isVisible() is false for any widget whose
        // window is hidden, the error label included.
        d.show();
        click_level(d.f__cooldown, "5s");
        QTest::mouseClick(d.save_btn, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(spy.count(), 0);
        QVERIFY(d.error_label->isVisible());
        QVERIFY(d.error_label->text().startsWith("Einstellungen nicht gespeichert: "));
        // The record must still be the old one after the failure, so the dialog may not leave new
        // values in it before the file is written.
        QCOMPARE(config, before);
        d.reject();
        // Clears the path again, so that later tests can save a configuration file there.
        QVERIFY(QDir(CONFIG_PATH()).removeRecursively());
    }

    // "Wechseln" after changing a level: nothing is saved, the window's event
    // dialog opens (and, cancelled there, the event is kept).
    void change_event_saves_nothing() {
        WindowSession session(settings_scenario(""), {{"camera_streams", ordered_json::array()}});
        QVERIFY(session.started());
        OrviSpeakerApp& w = *session.window;
        auto& events = session.events;
        QCOMPARE(events.count, 1);  // the start-up's event dialog
        QVERIFY(log_has(w, "Event beibehalten: Testgipfel 2026"));
        // The handler is set up before the click on the gear, because that click returns only
        // after the dialog is done: `ran` is checked directly after it. A failing check inside the
        // lambda leaves just the lambda, but Qt Test still records the failure for the test.
        auto ran = on_dialog<SettingsDialog>([&](SettingsDialog* d) {
            save_screenshot(d, "speaker_settings_dialog");
            QCOMPARE(d->key_label->text(), QString(TEST_KEY).left(4) + "••••••••" + QString(TEST_KEY).right(4));
            QCOMPARE(d->event_label->text(), QStringLiteral("Testgipfel 2026  ·  Hauptbühne"));
            click_level(d->f__cooldown, "5s");
            click_level(d->f__confidence, "Hoch");
            QCOMPARE(d->f__cooldown->value(), 5.0);
            QTest::mouseClick(d->change_event_btn, Qt::LeftButton);
            // Accepted only says that the dialog closed for a further step. It does not mean that
            // anything was saved, which the checks after the handler show.
            QCOMPARE(d->result(), int(QDialog::Accepted));
        });
        QTest::mouseClick(In::gear_btn(w), Qt::LeftButton);
        QVERIFY(*ran);
        // The event dialog comes up after the settings have closed, so the count is awaited: 1
        // from the start-up, 2 with this one.
        QTRY_COMPARE_WITH_TIMEOUT(events.count, 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(log_count(w, "Event beibehalten: Testgipfel 2026"), 2, 5000);
        // Still the defaults, 2.0 and 0.55, and not the 5.0 clicked in the handler. The window's
        // own record is checked as well, since a change there would reach the file with a later
        // save.
        QCOMPARE(load_config()["cooldown_seconds"].get<double>(), 2.0);
        QCOMPARE(load_config()["confidence_threshold"].get<double>(), 0.55);
        QCOMPARE(In::config(w)["cooldown_seconds"].get<double>(), 2.0);
        QVERIFY(!log_has(w, "Einstellungen gespeichert."));
    }

    // "Ändern": a cancelled key dialog leaves the settings open; a new key that the
    // proxy accepts replaces the window's client and ends the settings without a save.
    void change_key_replaces_client() {
        WindowSession session(settings_scenario(""), {{"camera_streams", ordered_json::array()}});
        QVERIFY(session.started());
        OrviSpeakerApp& w = *session.window;
        // Makes sure that a client exists before the key changes; otherwise there would be nothing
        // to compare the new one with.
        QVERIFY(In::ensure_bubble(w));
        const auto old_client = In::session(w)->bubble();
        bool stayed_open = false;
        auto ran = on_dialog<SettingsDialog>([&](SettingsDialog* d) {
            // An unsaved change on purpose: the file must still say 10000 at the end, not 60000.
            click_level(d->f__poll, "60s");
            // The key dialog opens on top of the settings, so its handler has to be registered
            // from inside this one, before the button is clicked. The second click needs a handler
            // of its own.
            auto cancelled = on_dialog<AccountKeyDialog>([](AccountKeyDialog* k) {
                QTest::mouseClick(k->cancel_btn, Qt::LeftButton);
            });
            QTest::mouseClick(d->change_key_btn, Qt::LeftButton);
            QVERIFY(*cancelled);
            // Kept in a variable because the dialog may be gone once the gear click returns, while
            // the test function checks it there.
            stayed_open = d->isVisible() && d->result() != QDialog::Accepted;
            auto entered = on_dialog<AccountKeyDialog>([](AccountKeyDialog* k) {
                QTest::keyClicks(k->key_input, NEW_KEY);
                QTest::mouseClick(k->submit_btn, Qt::LeftButton);
            });
            QTest::mouseClick(d->change_key_btn, Qt::LeftButton);
            QVERIFY(*entered);
            QCOMPARE(d->result(), int(QDialog::Accepted));
        });
        QTest::mouseClick(In::gear_btn(w), Qt::LeftButton);
        QVERIFY(*ran);
        QVERIFY(stayed_open);
        QVERIFY(In::session(w)->bubble());
        QVERIFY(In::session(w)->bubble() != old_client);
        QCOMPARE(QString::fromStdString(get_token()), QString(NEW_KEY));
        QCOMPARE(load_config()["program_poll_interval_ms"].get<int>(), 10000);
        QVERIFY(!log_has(w, "Einstellungen gespeichert."));
        QVERIFY(log_has(w, "[OK] Account-Key geändert"));
    }

    // While the window is open a Data Sync window saves its event, folder and
    // interval and the launcher the language. Whatever the Speaker Detection window
    // then saves, it writes only its own keys: the others' settings stay.
    void writes_only_its_own_keys_data() {
        QTest::addColumn<QString>("writer");
        QTest::newRow("settings saved") << QStringLiteral("settings");
        QTest::newRow("event chosen") << QStringLiteral("event");
        QTest::newRow("camera sweep") << QStringLiteral("cameras");
    }
    void writes_only_its_own_keys() {
        QFETCH(QString, writer);
        WindowSession session(settings_scenario(""), {{"camera_streams", ordered_json::array()}});
        QVERIFY(session.started());
        OrviSpeakerApp& w = *session.window;
        session.events.timer.stop();  // this test answers the event dialog itself

        const ordered_json loaded = load_config();
        // The window read its record before these five changes reached the disk. If it wrote that
        // whole record back, they would be lost, which is what each writer below is checked for.
        ordered_json others = loaded;
        others["sync_folder"] = "/data/orvi-sync";
        others["sync_interval_seconds"] = 300;
        others["language"] = "en";
        others["event_id"] = "ev-sync";
        others["event_name"] = "Sync-Event";
        save_config_changes(loaded, others);

        // The event id expected at the end. Only the "event" writer may change it; the other two
        // must leave the foreign choice alone.
        std::string event_now = "ev-sync";
        if (writer == "settings") {
            auto ran = on_dialog<SettingsDialog>([](SettingsDialog* d) {
                click_level(d->f__cooldown, "5s");
                d->f_lip->click();
                QTest::mouseClick(d->save_btn, Qt::LeftButton);
            });
            QTest::mouseClick(In::gear_btn(w), Qt::LeftButton);
            QVERIFY(*ran);
            QCOMPARE(load_config()["cooldown_seconds"].get<double>(), 5.0);
            QCOMPARE(load_config()["lip_detection"], ordered_json(true));
        } else if (writer == "event") {
            auto ran = on_dialog<EventSelectionDialog>([](EventSelectionDialog* d) { choose_event(d, EVENT_ID); });
            QTest::mouseClick(In::event_btn(w), Qt::LeftButton);
            // Awaited, unlike the settings dialog above, because the event dialog may open only
            // after the click has returned.
            QTRY_VERIFY_WITH_TIMEOUT(*ran, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "[OK] Bühne: Hauptbühne"), 10000);
            event_now = EVENT_ID;  // the operator's choice is this window's to write
            QCOMPARE(json_str(load_config(), "stage_id"), std::string(STAGE_ID));
        } else {
            // Puts the result of a sweep in place and calls its completion handler directly, so
            // the test depends on no real camera.
            CameraDevice found;
            found.index = 3;
            found.name = QStringLiteral("Capture");
            In::cameras(w) = {found};
            In::on_cameras_done(w);
            QCOMPARE(load_config()["camera_max_index"].get<int>(), 5);
        }
        const ordered_json now = load_config();
        QCOMPARE(json_str(now, "sync_folder"), std::string("/data/orvi-sync"));
        QCOMPARE(now["sync_interval_seconds"].get<int>(), 300);
        QCOMPARE(json_str(now, "language"), std::string("en"));
        QCOMPARE(json_str(now, "event_id"), event_now);
    }

    // Saving while detection runs: the camera view's badge and the worker's
    // mouth-movement settings change at once; accuracy and cooldown wait for the
    // next engine.
    void save_while_detecting() {
        WindowSession session(settings_scenario(PROG_MAIN),
                              {{"camera_streams", ordered_json::array()}, {"detection_interval_ms", 300}});
        QVERIFY(session.started());
        OrviSpeakerApp& w = *session.window;
        In::load_speakers(w);
        // Detection is started only once all three speakers have their encodings. Real models
        // compute them, hence the long limit.
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(w)->text(), QStringLiteral("3 Speaker · 3 encodings"), 60000);
        QTest::mouseClick(In::start_btn(w), Qt::LeftButton);
        QVERIFY(w.detection_running());
        // Kept so that the later comparison can show that saving did not swap the engine.
        const auto engine = In::session(w)->detection_worker()->engine();
        QVERIFY(engine);
        QCOMPARE(In::camera_view(w)->detection_mode(), QStringLiteral("Gesichtserkennung"));
        QVERIFY(!In::session(w)->detection_worker()->lip_detection());

        auto ran = on_dialog<SettingsDialog>([&](SettingsDialog* d) {
            QVERIFY(!d->f_lip->isChecked());
            d->f_lip->click();
            click_level(d->f__lip_threshold, "Hoch");
            click_level(d->f__confidence, "Sehr hoch");
            click_level(d->f__cooldown, "5s");
            click_level(d->f__poll, "30s");
            save_screenshot(d, "speaker_settings_dialog_changed");
            QTest::mouseClick(d->save_btn, Qt::LeftButton);
        });
        QTest::mouseClick(In::gear_btn(w), Qt::LeftButton);
        QVERIFY(*ran);
        QVERIFY(log_has(w, "[OK] Einstellungen gespeichert."));
        QCOMPARE(In::camera_view(w)->detection_mode(), QStringLiteral("Spracherkennung"));
        QVERIFY(In::session(w)->detection_worker()->lip_detection());
        QCOMPARE(In::session(w)->detection_worker()->lip_threshold(), 17.0);
        // The same engine keeps running with its old values, 0.55 and 2.0, although the file
        // already holds 0.75 and 5.0.
        QCOMPARE(In::session(w)->detection_worker()->engine(), engine);
        QCOMPARE(engine->confidence_threshold(), 0.55);
        QCOMPARE(engine->cooldown_seconds(), 2.0);
        const ordered_json file = load_config();
        QCOMPARE(file["lip_detection"], ordered_json(true));
        QCOMPARE(file["lip_threshold"].get<double>(), 17.0);
        QCOMPARE(file["confidence_threshold"].get<double>(), 0.75);
        QCOMPARE(file["cooldown_seconds"].get<double>(), 5.0);
        QCOMPARE(file["program_poll_interval_ms"].get<int>(), 30000);
        // The window's record and the file must agree completely, or a later save would start from
        // a different state.
        QCOMPARE(In::config(w), file);
        // The badge follows at the next frame.
        In::on_frame(w, stage_frame({{ANNA, 640}}));
        save_screenshot(&w, "speaker_window_lip_mode");
        // The same button stops a running detection. The worker is gone afterwards, but the badge
        // keeps the mode that was saved.
        QTest::mouseClick(In::start_btn(w), Qt::LeftButton);
        QVERIFY(!In::session(w)->detection_worker());
        QCOMPARE(In::camera_view(w)->detection_mode(), QStringLiteral("Spracherkennung"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the code that moc generates has to be included
// after it.
QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
