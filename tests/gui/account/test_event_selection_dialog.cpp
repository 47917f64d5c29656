// The event and stage choice driven as a person would, against the stand-in server.
#include "backend/bubble_client.h"
#include "core/config.h"
#include "core/paths.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/shell/gradient_button.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

// 71 characters, longer than the 48 a button shows: there it ends in "nachhaltige Ver", while the
// state line has it in full.
const std::string LONG_NAME = "Internationale Fachkonferenz für nachhaltige Veranstaltungstechnik 2026";
// The ids are 32 characters long, so cuts at 20 and 24 are both visible. They differ within the
// first 13 digits and stay distinct when shortened.
const std::string ID_A = "1765400000001x100000000000000001";
const std::string ID_NONAME = "1765400000002x200000000000000002";
const std::string ID_LONG = "1765400000003x300000000000000003";
const std::string ID_EMPTY = "1765400000004x400000000000000004";
const std::string ID_BROKEN = "1765400000005x500000000000000005";

// Builds the data the server answers with: an account key leads to event ids, and an event id
// leads to its record and its stages. The events differ on purpose: the name sits under different
// fields, ID_NONAME has none, ID_NONAME and ID_EMPTY have no stages, the stage of ID_BROKEN lacks
// a name, and "e6" and "e7" have no record. Tests address buttons by position, so the order of the
// ids within an account matters.
ordered_json scenario() {
    return {
        {"accounts",
         {{{"account_key", "one"}, {"events", {ID_A}}},
          {{"account_key", "three"}, {"events", {ID_A, ID_NONAME, ID_LONG}}},
          {{"account_key", "many"}, {"events", {ID_A, ID_EMPTY, ID_BROKEN, ID_NONAME}}},
          {{"account_key", "none"}},
          {{"account_key", "seven"}, {"events", {ID_A, ID_NONAME, ID_LONG, ID_EMPTY, ID_BROKEN, "e6", "e7"}}}}},
        {"events",
         {{ID_A, {{"Event name (public)", ""}, {"Event_Title", "orvi Summit 2026"}}},
          {ID_NONAME, {{"Location", "Berlin"}}},
          {ID_LONG, {{"Name", LONG_NAME}}},
          {ID_EMPTY, {{"name", "Partnertag"}}},
          {ID_BROKEN, {{"Name", "Kaputte Bühnen"}}}}},
        {"stages",
         {{ID_A, {{{"uid", "st1"}, {"name", "Hauptbühne"}}, {{"uid", "st2"}, {"name", "Workshop-Raum"}}}},
          {ID_LONG, {{{"uid", "st3"}, {"name", "Saal 1"}}}},
          {ID_BROKEN, {{{"uid", "st9"}}}}}}};
}

}  // namespace

// The account key given to client() picks the case under test. Event names and the automatic load
// arrive through the event loop and are polled for, while a click on an event button has finished
// loading when it returns, so its effects are checked directly.
class TestEventSelectionDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;

    std::shared_ptr<BubbleClient> client(const std::string& key) {
        return std::make_shared<BubbleClient>(dp->proxy_url().toStdString(), key);
    }
    // An index outside the list gives a null pointer instead of an assertion, so compare the
    // number of buttons first where it is in doubt.
    static QPushButton* button_for(EventSelectionDialog& dlg, int i) { return dlg.event_buttons.value(i); }

private slots:
    void initTestCase() {
        dp = std::make_unique<DevProxy>(scenario());
        QVERIFY(dp->ok());
    }
    void init() {
        dp->clear_faults();
        // Confirming writes the history. Without this removal, entry 0 could come from an earlier
        // test, and the check for an empty history after Escape would fail.
        QFile::remove(HISTORY_PATH());
    }

    void one_event_loads_by_itself() {
        EventSelectionDialog dlg(client("one"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.size(), QSize(500, 580));
        QCOMPARE(dlg.windowTitle(), QString("orvi · Event auswählen"));
        // No click has happened: a single event is loaded once the event loop runs, and the
        // enabled button marks the end of that load.
        QTRY_VERIFY(dlg.confirm_btn->isEnabled());
        // The record's public name field is present but empty, so the title comes from the next
        // usable field. An empty name must not win over a filled one.
        QCOMPARE(button_for(dlg, 0)->text(), QString("  orvi Summit 2026"));
        QCOMPARE(dlg.event_name_label->text(), QString("✓  orvi Summit 2026"));
        QCOMPARE(dlg.stage_combo->count(), 2);
        QCOMPARE(dlg.stage_combo->currentText(), QString("Hauptbühne"));
        QVERIFY(dlg.stage_combo->isEnabled());
        save_screenshot(&dlg, "event_selection_dialog_loaded");

        QTest::mouseClick(dlg.confirm_btn, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The stage was not touched, so the handed-over values are the event and the first entry
        // of the list, "st1".
        QCOMPARE(dlg.selected_event_id, QString::fromStdString(ID_A));
        QCOMPARE(dlg.selected_event_name, QString("orvi Summit 2026"));
        QCOMPARE(dlg.selected_stage_id, QString("st1"));
        QCOMPARE(dlg.selected_stage_name, QString("Hauptbühne"));
        const ordered_json history = load_history();
        QCOMPARE(history.at(0)["id"].get<std::string>(), ID_A);
        QCOMPARE(history.at(0)["name"].get<std::string>(), std::string("orvi Summit 2026"));
    }

    void three_events_are_named_and_nothing_loads() {
        EventSelectionDialog dlg(client("three"));
        QCOMPARE(dlg.event_buttons.size(), 3);
        // Before the event loop runs: shortened ids.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(button_for(dlg, i)->text(), "  " + dlg._account_events[i].left(20) + "…");
        save_screenshot(&dlg, "event_selection_dialog_ids");
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Names replace the shortened ids one after another while the event loop runs, so every
        // button is polled separately.
        QTRY_COMPARE(button_for(dlg, 0)->text(), QString("  orvi Summit 2026"));
        QTRY_COMPARE(button_for(dlg, 2)->text(), "  " + QString::fromStdString(LONG_NAME).left(48));
        // No display-name field: the first 24 characters of the id.
        QTRY_COMPARE(button_for(dlg, 1)->text(), "  " + QString::fromStdString(ID_NONAME).left(24));
        // That nothing happens cannot be polled for. The pause gives an unwanted automatic load
        // time to show before the checks below.
        QTest::qWait(300);
        QVERIFY(!dlg.confirm_btn->isEnabled());
        QVERIFY(!dlg.stage_combo->isEnabled());
        QCOMPARE(dlg.stage_combo->currentText(), QString("Erst Event laden..."));
        QVERIFY(dlg.selected_event_id.isEmpty());
        save_screenshot(&dlg, "event_selection_dialog_named");

        // The long name is shown whole in the state line.
        QTest::mouseClick(button_for(dlg, 2), Qt::LeftButton);
        QCOMPARE(dlg.event_name_label->text(), "✓  " + QString::fromStdString(LONG_NAME));
        QCOMPARE(dlg.stage_combo->currentText(), QString("Saal 1"));
        QVERIFY(dlg.confirm_btn->isEnabled());
        save_screenshot(&dlg, "event_selection_dialog_long_name");
    }

    void zero_stages_block_confirm() {
        EventSelectionDialog dlg(client("many"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Position 1 of this account is ID_EMPTY: the event itself loads and is named, but there
        // is no stage to choose.
        QTest::mouseClick(button_for(dlg, 1), Qt::LeftButton);
        QCOMPARE(dlg.event_name_label->text(), QString("✓  Partnertag"));
        QCOMPARE(dlg.stage_combo->count(), 0);
        QVERIFY(!dlg.stage_combo->isEnabled());
        QVERIFY(!dlg.confirm_btn->isEnabled());
        // A click on a disabled button does nothing, so the method is called directly. It has to
        // refuse by itself when no stage is selected.
        dlg._confirm();
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QVERIFY(dlg.selected_stage_id.isEmpty());
        save_screenshot(&dlg, "event_selection_dialog_no_stages");
    }

    void failed_second_load_keeps_first_choice() {
        EventSelectionDialog dlg(client("many"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(button_for(dlg, 0), Qt::LeftButton);
        // Deliberately not the preselected stage: if a failed load refilled the list, the choice
        // would fall back to "Hauptbühne" and the checks below would notice.
        dlg.stage_combo->setCurrentIndex(1);  // "Workshop-Raum"

        // Position 3 is ID_NONAME, which the server knows, so the fault is what makes its load
        // fail. init() clears it before the next test.
        dp->add_fault({{"path", "/prod/event/" + ID_NONAME}, {"status", 500}});
        QTest::mouseClick(button_for(dlg, 3), Qt::LeftButton);
        QCOMPARE(dlg.event_name_label->text(), QString("Event nicht gefunden."));
        QCOMPARE(dlg.stage_combo->currentText(), QString("Workshop-Raum"));
        QVERIFY(dlg.confirm_btn->isEnabled());
        save_screenshot(&dlg, "event_selection_dialog_not_found");

        // A stage without a name: an error line, the first choice still stands.
        QTest::mouseClick(button_for(dlg, 2), Qt::LeftButton);
        QVERIFY(dlg.event_name_label->text().startsWith("Fehler: "));
        // At most 58 characters: 8 for "Fehler: " and 50 for the cause, so a long exception text
        // cannot stretch the line.
        QVERIFY(dlg.event_name_label->text().size() <= QString("Fehler: ").size() + 50);
        QCOMPARE(dlg.selected_event_id, QString::fromStdString(ID_A));
        save_screenshot(&dlg, "event_selection_dialog_error");

        // After two failed loads the confirmation still hands over the first event together with
        // the second stage, and the history records that event and not the last one clicked.
        QTest::mouseClick(dlg.confirm_btn, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.selected_event_id, QString::fromStdString(ID_A));
        QCOMPARE(dlg.selected_stage_id, QString("st2"));
        QCOMPARE(dlg.selected_stage_name, QString("Workshop-Raum"));
        QCOMPARE(load_history().at(0)["id"].get<std::string>(), ID_A);
    }

    void account_without_events() {
        EventSelectionDialog dlg(client("none"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.event_buttons.isEmpty());
        const auto labels = dlg.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == "Keine Events verfügbar"; }));
        // Found by its object name, as the wording may change; the @ shows that a contact address
        // is part of the message.
        auto* msg = dlg.findChild<QLabel*>("no_events_message");
        QVERIFY(msg && msg->text().contains('@'));
        // Time for a late load to enable the button by mistake, as with three events above.
        QTest::qWait(200);
        QVERIFY(!dlg.confirm_btn->isEnabled());
        save_screenshot(&dlg, "event_selection_dialog_no_events");
    }

    void many_events_scroll_and_stay_reachable() {
        EventSelectionDialog dlg(client("seven"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.event_buttons.size(), 7);
        // Position 3 is ID_EMPTY in this account. Waiting for its name shows that buttons further
        // down the list are named too.
        QTRY_COMPARE(button_for(dlg, 3)->text(), QString("  Partnertag"));
        // The stage choice and the buttons stay inside the fixed dialog.
        const QPoint confirm_bottom = dlg.confirm_btn->mapTo(&dlg, QPoint(0, dlg.confirm_btn->height()));
        QVERIFY(confirm_bottom.y() <= dlg.height());
        QVERIFY(dlg.stage_combo->mapTo(&dlg, QPoint(0, 0)).y() > 0);
        save_screenshot(&dlg, "event_selection_dialog_many_events");
        // The last event is reached by scrolling and loads like any other.
        auto* last = button_for(dlg, 6);
        QTest::mouseClick(button_for(dlg, 0), Qt::LeftButton);
        QCOMPARE(dlg.event_name_label->text(), QString("✓  orvi Summit 2026"));
        // click() needs no position on screen, so it works even while the button is scrolled out
        // of the visible area. Its id "e7" has no record, so the load fails and the first event
        // remains selected.
        last->click();
        QCOMPARE(dlg.event_name_label->text(), QString("Event nicht gefunden."));  // unknown to the backend
        QCOMPARE(dlg.selected_event_id, QString::fromStdString(ID_A));
    }

    void without_client_every_load_says_no_connection() {
        EventSelectionDialog dlg(nullptr);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Called directly, with an arbitrary id: without a client the load has to stop with a
        // message before the id matters.
        dlg._load_by_id("whatever");
        QVERIFY(dlg.event_name_label->text().startsWith("Keine Verbindung — "));
        QVERIFY(!dlg.confirm_btn->isEnabled());
        save_screenshot(&dlg, "event_selection_dialog_no_connection");
    }

    void escape_rejects_and_changes_nothing() {
        EventSelectionDialog dlg(client("one"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Escape is pressed after the load has finished, when there is a complete choice that
        // could be handed over by mistake.
        QTRY_VERIFY(dlg.confirm_btn->isEnabled());
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // The list already shows a stage, but its id is copied to the result on confirming, so
        // after Escape it has to be empty.
        QVERIFY(dlg.selected_stage_id.isEmpty());
        QVERIFY(load_history().empty());
    }
};

QTEST_MAIN(TestEventSelectionDialog)
#include "test_event_selection_dialog.moc"
