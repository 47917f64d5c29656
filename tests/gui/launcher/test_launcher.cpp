// The launcher as a user drives it: tiles, the open-mode question, the language
// menu, the key button, fall-backs for missing artwork, the failure hook.
#include "core/config.h"
#include "core/file_lock.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "gui/datasync/sync_app.h"
#include "gui/launcher/launcher_window.h"
#include "gui/launcher/launcher_window_test_access.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/resources.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "support/event_choice.h"
#include "support/leak_check_pause.h"
#include "support/modal_driver.h"
#include "support/test_support.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "backend/token_store.h"

namespace {
using In = LauncherWindowTestAccess;

void write_config(const ordered_json& changes) {
    ordered_json config = DEFAULT_CONFIG();
    for (auto it = changes.begin(); it != changes.end(); ++it) config[it.key()] = it.value();
    save_config(config);
}

QString saved_language() { return QString::fromStdString(json_str(load_config(), "language")); }

QList<SyncApp*> sync_windows(const LauncherWindow& l) {
    QList<SyncApp*> out;
    for (QWidget* w : In::child_windows(l))
        if (auto* s = qobject_cast<SyncApp*>(w)) out.append(s);
    return out;
}

// Asks for `w` to be the active window and tells whether it is; asked again on
// every try of a QTRY_, because a tool window that is still starting up may take
// the activation after the first request.
bool activated(QWidget& w) {
    w.activateWindow();
    return QApplication::activeWindow() == &w;
}

void press_tile(QWidget* tile) { QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(40, 40)); }

// Answers the next open-mode question with the button of that text (or Escape),
// recording what the box showed.
struct QuestionAnswer {
    QString title, text, informative;
    QStringList buttons;
    QString default_button;
    bool seen = false;
};
// Parent of the watchers that when_up starts; each test's cleanup() deletes those
// still waiting, so none outlives the test whose answers it records.
QObject& watchers() {
    static QObject* parent = new QObject(qApp);
    return *parent;
}

// Runs `act` on the widget `find` returns as soon as there is one: polled every
// 20 ms for as long as the test runs, so a slow machine never leaves a modal box
// unanswered.
void when_up(const std::function<QWidget*()>& find, const std::function<void(QWidget*)>& act) {
    auto* timer = new QTimer(&watchers());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* w = find();
        if (!w) return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

// `meanwhile` runs while the box is up, before it is answered.
void answer_question(const QString& button_text, QuestionAnswer* seen, const QString& screenshot = {},
                     const std::function<void()>& meanwhile = {}) {
    // Only the launcher's own question: a box that a starting tool window puts up
    // in between is the watchdog's, and must not use up this answer.
    auto open_mode_box = []() -> QWidget* {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box && box->objectName() == "openModeBox" ? box : nullptr;
    };
    when_up(open_mode_box, [=](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->informative = box->informativeText();
        for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
        seen->default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
        if (!screenshot.isEmpty()) save_screenshot(box, screenshot);
        if (meanwhile) meanwhile();
        if (button_text.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button_text) QTest::mouseClick(b, Qt::LeftButton);
    });
}

// The stand-in server with one account and three events, each with a stage and an
// empty programme folder: tool windows sign in, isolated ones can pick an event.
const char* KEY = "launcher-test-key-7c21";
const QStringList EVENTS = {"1765600000001x100000000000000001", "1765600000002x200000000000000002",
                            "1765600000003x300000000000000003"};
const QStringList EVENT_NAMES = {"Messe A", "Forum B", "Gipfel C"};

ordered_json backend_scenario(const QString& empty_dir) {
    ordered_json events = ordered_json::object(), stages = ordered_json::object(), sync = ordered_json::object();
    for (qsizetype i = 0; i < EVENTS.size(); ++i) {
        const std::string id = EVENTS[i].toStdString();
        events[id] = {{"_id", id}, {"Event name (public)", EVENT_NAMES[i].toStdString()}};
        stages[id] = ordered_json::array({{{"uid", id + "-stage"}, {"name", "Halle"}}});
        sync[id]["folders"].push_back({{"dir", empty_dir.toStdString()},
                                       {"program_folder", "Keynote_1"},
                                       {"program_title", "Keynote"},
                                       {"program_type", "Keynote"},
                                       {"program_types", ordered_json::array({"Keynote"})}});
    }
    ordered_json account_events = ordered_json::array();
    for (const QString& id : EVENTS) account_events.push_back(id.toStdString());
    return {{"accounts", ordered_json::array({{{"account_key", KEY}, {"token_lifetime", 3600}, {"events", account_events}}})},
            {"events", events},
            {"stages", stages},
            {"sync", {{"url_lifetime", 3600}, {"events", sync}}}};
}

// The operator's choice in an isolated window's event dialog.
ModalDriver& pick_event(ModalDriver& driver, const QString& event_id) {
    return driver.on<EventSelectionDialog>([event_id](EventSelectionDialog* d) { choose_event(d, event_id); });
}

// A window has settled once its start-up is over: it has its event and its worker.
bool settled(SyncApp* s, const QString& event_id) {
    return s && s->sync_worker() && json_str(s->config(), "event_id") == event_id.toStdString();
}
}  // namespace

class TestLauncher : public QObject {
    Q_OBJECT

    // Tool windows may ask their own questions at start (key, event, sync folder);
    // those are dismissed so they never block the test.
    QTimer watchdog;
    // Stops the watchdog for a test that answers every dialog itself; started again
    // however the test ends.
    struct WatchdogPause {
        QTimer& t;
        explicit WatchdogPause(QTimer& timer) : t(timer) { t.stop(); }
        ~WatchdogPause() { t.start(400); }
    };

private slots:
    void initTestCase() {
        set_credential_store(std::make_unique<FailingCredentialStore>());  // key file only
        connect(&watchdog, &QTimer::timeout, [] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() != "openModeBox")
                if (auto* dlg = qobject_cast<QDialog*>(modal)) dlg->reject();
        });
        watchdog.start(400);
    }

    void init() {
        QFile::remove(CONFIG_PATH());
        set_language("de");
        delete_token();
        set_resource_folder({});
    }

    void cleanup() { qDeleteAll(watchers().findChildren<QTimer*>(Qt::FindDirectChildrenOnly)); }

    void layout_and_screenshots_in_each_language() {
        for (const Language& lang : LANGUAGES()) {
            write_config({{"language", lang.code.toStdString()}});
            set_language(lang.code);
            LauncherWindow l;
            l.show();
            QVERIFY(QTest::qWaitForWindowExposed(&l));
            QCOMPARE(l.size(), QSize(720, 560));
            QCOMPARE(l.windowTitle(), QString("orvi Tools"));
            QVERIFY(l.windowFlags() & Qt::FramelessWindowHint);
            QCOMPARE(In::title_label(l)->text(), translation_in(lang.code, "welcome_to_orvi_tools"));
            QCOMPARE(In::lang_button(l)->text(), LANGUAGE_FLAGS(lang.code));
            QCOMPARE(In::key_button(l)->text(), translation_in(lang.code, "account_key_missing"));
            QCOMPARE(In::version_label(l)->text(), QString("v1.10.3"));
            QVERIFY(!In::logo_label(l)->pixmap().isNull());
            save_screenshot(&l, "launcher_" + lang.code + "_no_key");
            store_token("ak_live_test_key");
            In::refresh_key_button(l);
            QCOMPARE(In::key_button(l)->text(), translation_in(lang.code, "account_key_present"));
            save_screenshot(&l, "launcher_" + lang.code + "_key");
            delete_token();
        }
    }

    void key_button_states() {
        LauncherWindow l;
        QVERIFY(!In::has_account_key(l));
        QCOMPARE(In::key_button(l)->property("has_key").toBool(), false);
        QCOMPARE(In::key_button(l)->text(), t("account_key_missing"));
        store_token("ak_live_test_key");
        QVERIFY(In::has_account_key(l));
        In::refresh_key_button(l);
        QCOMPARE(In::key_button(l)->property("has_key").toBool(), true);
        delete_token();
        // Without the core units the button always shows "no key".
        store_token("ak_live_test_key");
        MODULES_OK = false;
        QVERIFY(!In::has_account_key(l));
        LauncherWindow without_core;
        QCOMPARE(In::version_label(without_core)->text(), QString());
        QCOMPARE(In::key_button(without_core)->text(), t("account_key_missing"));
        MODULES_OK = true;
        delete_token();
    }

    void key_turns_green_after_the_dialog_stored_a_key() {
        // The watchdog would reject the dialog now and then before the poll
        // below sees it: paused for this test (and started again however it ends).
        const WatchdogPause paused(watchdog);
        LauncherWindow l;
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        bool dialog_seen = false;
        // Polls until the modal dialog is up (however long a loaded machine takes).
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            poll.stop();
            dialog_seen = true;
            store_token("ak_live_entered");  // what a successful entry leaves behind
            dlg->accept();
        });
        poll.start();
        In::key_button(l)->click();
        QVERIFY(dialog_seen);
        QCOMPARE(In::key_button(l)->text(), t("account_key_present"));
    }

    void second_speaker_click_raises_the_open_window() {
        LauncherWindow l;
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        press_tile(In::speaker_tile(l));
        QCOMPARE(In::child_windows(l).size(), 1);
        auto* speaker = qobject_cast<OrviSpeakerApp*>(In::child_windows(l).first());
        QVERIFY(speaker);
        QTRY_VERIFY(speaker->isMaximized());
        QVERIFY(speaker->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!l._drag_pos);  // a tile press starts no drag

        QTRY_VERIFY(activated(l));
        press_tile(In::speaker_tile(l));
        QCOMPARE(In::child_windows(l).size(), 1);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(speaker));

        // Once closed, the next click opens a fresh window.
        speaker->close();
        QTRY_VERIFY(In::child_windows(l).isEmpty());
        press_tile(In::speaker_tile(l));
        QCOMPARE(In::child_windows(l).size(), 1);
        In::child_windows(l).first()->close();
        QTRY_VERIFY(In::child_windows(l).isEmpty());
    }

    void data_sync_new_window_excludes_open_events() {
        // The tool windows start for real: each signs in at the stand-in server and
        // an isolated one asks for its event, which the driver answers as the operator
        // would. Each step waits until the window it opened has settled, so no
        // start-up still under way can take the activation or close a window later.
        const WatchdogPause paused(watchdog);
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("programme")) && QDir().mkpath(root.filePath("sync")));
        DevProxy backend(backend_scenario(root.filePath("programme")));
        QVERIFY(backend.ok());
        store_token(KEY);
        write_config({{"event_id", EVENTS[0].toStdString()},
                      {"event_name", EVENT_NAMES[0].toStdString()},
                      {"proxy_url", backend.proxy_url().toStdString()},
                      {"sync_folder", root.filePath("sync").toStdString()}});
        ModalDriver driver;

        LauncherWindow l;
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        press_tile(In::sync_tile(l));  // none open: no question, a normal window
        QCOMPARE(sync_windows(l).size(), 1);
        QPointer<SyncApp> first = sync_windows(l).first();
        QVERIFY(!first->isolated());
        QTRY_VERIFY_WITH_TIMEOUT(settled(first, EVENTS[0]), 30000);

        QuestionAnswer q;
        pick_event(driver, EVENTS[1]);
        answer_question("Neues Fenster", &q, "launcher_open_mode_question");
        press_tile(In::sync_tile(l));
        QVERIFY(q.seen);
        QCOMPARE(q.title, QString("Dateisynchronisierung ist bereits geöffnet"));
        QCOMPARE(q.text, QString("Dateisynchronisierung läuft bereits (1 Fenster offen)."));
        QCOMPARE(q.informative, QString("Möchtest du das bestehende Fenster in den Vordergrund holen, oder parallel "
                                        "ein weiteres Fenster öffnen?"));
        QCOMPARE(q.default_button, QString("Bestehendes öffnen"));
        for (const char* b : {"Bestehendes öffnen", "Neues Fenster", "Abbrechen"}) QVERIFY(q.buttons.contains(b));
        QCOMPARE(sync_windows(l).size(), 2);
        QPointer<SyncApp> second = sync_windows(l).last();
        QVERIFY(second->isolated());
        QCOMPARE(second->excluded_event_ids(), QStringList{EVENTS[0]});
        QTRY_VERIFY_WITH_TIMEOUT(settled(second, EVENTS[1]), 30000);

        // A third window excludes the events of both.
        QuestionAnswer q3;
        pick_event(driver, EVENTS[2]);
        answer_question("Neues Fenster", &q3);
        press_tile(In::sync_tile(l));
        QCOMPARE(q3.text, QString("Dateisynchronisierung läuft bereits (2 Fenster offen)."));
        QCOMPARE(sync_windows(l).size(), 3);
        QPointer<SyncApp> third = sync_windows(l).last();
        QCOMPARE(third->excluded_event_ids(), QStringList({EVENTS[0], EVENTS[1]}));
        QTRY_VERIFY_WITH_TIMEOUT(settled(third, EVENTS[2]), 30000);
        QVERIFY(driver.all_done());
        QVERIFY2(driver.unanswered().isEmpty(), qPrintable(driver.unanswered().join(", ")));

        // "Bestehendes öffnen" brings the one opened last to the front.
        QTRY_VERIFY(activated(l));
        QuestionAnswer qr;
        answer_question("Bestehendes öffnen", &qr);
        press_tile(In::sync_tile(l));
        QVERIFY(qr.seen);
        QCOMPARE(sync_windows(l).size(), 3);
        QTRY_VERIFY(QApplication::activeWindow() == third);

        // Closed while the question is up: the one opened last of those still open
        // comes to the front, the closed one stays closed.
        QTRY_VERIFY(activated(l));
        QuestionAnswer qx;
        answer_question("Bestehendes öffnen", &qx, {}, [third] { third->close(); });
        press_tile(In::sync_tile(l));
        QVERIFY(qx.seen);
        QVERIFY(!third || !third->isVisible());
        QTRY_VERIFY(!third);
        QCOMPARE(sync_windows(l).size(), 2);
        QTRY_VERIFY(QApplication::activeWindow() == second);

        // "Abbrechen" and Escape open nothing.
        QuestionAnswer qc, qe;
        answer_question("Abbrechen", &qc);
        press_tile(In::sync_tile(l));
        QVERIFY(qc.seen);
        answer_question({}, &qe);
        press_tile(In::sync_tile(l));
        QVERIFY(qe.seen);
        QCOMPARE(sync_windows(l).size(), 2);

        // Closing the launcher leaves the tools running.
        l.close();
        for (SyncApp* s : sync_windows(l)) QVERIFY(s->isVisible());

        // After all are closed, the next click opens a normal window without asking.
        for (SyncApp* s : sync_windows(l)) s->close();
        QTRY_VERIFY(In::child_windows(l).isEmpty());
        QuestionAnswer none;
        answer_question("Neues Fenster", &none);
        press_tile(In::sync_tile(l));
        // The question would have been asked inside the press; the window it opened shows it was not.
        QCOMPARE(sync_windows(l).size(), 1);
        QVERIFY(!none.seen);
        QVERIFY(!sync_windows(l).first()->isolated());
        sync_windows(l).first()->close();
        QTRY_VERIFY(In::child_windows(l).isEmpty());
    }

    void the_only_window_closed_while_the_question_is_up_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");  // the closed window's deletion has already run
        QTest::newRow("bring to front, closed") << "Bestehendes öffnen" << false;
        QTest::newRow("bring to front, deleted") << "Bestehendes öffnen" << true;
        QTest::newRow("new window, closed") << "Neues Fenster" << false;
        QTest::newRow("new window, deleted") << "Neues Fenster" << true;
    }

    void the_only_window_closed_while_the_question_is_up() {
        // With no window left, either answer opens a normal window: nothing to bring
        // to the front, nothing to exclude.
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        write_config({{"event_id", "evt_A"}, {"event_name", "Messe A"}});
        LauncherWindow l;
        press_tile(In::sync_tile(l));
        QPointer<SyncApp> first = sync_windows(l).first();
        QuestionAnswer q;
        answer_question(answer, &q, {}, [first, deleted] {
            if (deleted) delete first.data();
            else first->close();
        });
        press_tile(In::sync_tile(l));
        QVERIFY(q.seen);
        QVERIFY(!first || !first->isVisible());
        QTRY_VERIFY(!first);
        QCOMPARE(sync_windows(l).size(), 1);
        SyncApp* opened = sync_windows(l).first();
        QVERIFY(opened->isVisible());
        QVERIFY(!opened->isolated());
        QCOMPARE(opened->excluded_event_ids(), QStringList{});
        opened->close();
        QTRY_VERIFY(In::child_windows(l).isEmpty());
    }

    void new_window_next_to_one_without_event_excludes_nothing() {
        LauncherWindow l;
        press_tile(In::sync_tile(l));
        QuestionAnswer q;
        answer_question("Neues Fenster", &q);
        press_tile(In::sync_tile(l));
        QCOMPARE(sync_windows(l).size(), 2);
        QVERIFY(sync_windows(l).last()->isolated());
        QCOMPARE(sync_windows(l).last()->excluded_event_ids(), QStringList{});
        for (SyncApp* s : sync_windows(l)) s->close();
        QTRY_VERIFY(In::child_windows(l).isEmpty());
    }

    void language_menu_switches_saves_and_relabels() {
        LauncherWindow l;
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        QStringList items;
        when_up([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, [&](QWidget* w) {
            auto* menu = static_cast<QMenu*>(w);
            for (QAction* a : menu->actions()) items << a->text();
            save_screenshot(menu, "launcher_language_menu");
            for (QAction* a : menu->actions())
                if (a->data().toString() == "en")
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        });
        QTest::mouseClick(In::lang_button(l), Qt::LeftButton);
        QCOMPARE(items, QStringList({LANGUAGE_FLAGS("de") + "   ✓  Deutsch", LANGUAGE_FLAGS("en") + "       English",
                                     LANGUAGE_FLAGS("es") + "       Español", LANGUAGE_FLAGS("tr") + "       Türkçe"}));
        QCOMPARE(current_language(), QString("en"));
        QCOMPARE(saved_language(), QString("en"));
        QCOMPARE(In::lang_button(l)->text(), LANGUAGE_FLAGS("en"));
        QCOMPARE(In::title_label(l)->text(), QString("Welcome to orvi Tools"));
        QCOMPARE(In::key_button(l)->text(), translation_in("en", "account_key_missing"));

        // A dismissed menu changes nothing.
        when_up([] { return QApplication::activePopupWidget(); },
                [](QWidget* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
        QTest::mouseClick(In::lang_button(l), Qt::LeftButton);
        QCOMPARE(saved_language(), QString("en"));

        // Unknown codes are ignored; Turkish relabels again.
        In::change_language(l, "xx");
        In::change_language(l, "");
        QCOMPARE(saved_language(), QString("en"));
        In::change_language(l, "tr");
        QCOMPARE(In::title_label(l)->text(), translation_in("tr", "welcome_to_orvi_tools"));
        QCOMPARE(saved_language(), QString("tr"));

        // The next start comes up in the saved language.
        set_language("de");
        prepare_application(*qApp);
        QCOMPARE(current_language(), QString("tr"));
    }

    // A Data Sync window saves its folder at the moment the language changes: the
    // launcher writes the language under the file's lock over what the file holds
    // then, so both settings stay.
    void language_change_keeps_what_another_window_saves() {
        write_config({{"language", "de"}});
        LauncherWindow l;
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        std::atomic<bool> locked{false};
        std::thread other([&locked] {
            FileUpdateLock lock(CONFIG_PATH());
            ordered_json config = load_config();
            locked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            config["sync_folder"] = "/data/orvi-sync";
            save_config(config);
        });
        while (!locked) std::this_thread::yield();
        In::change_language(l, "en");
        other.join();
        QCOMPARE(saved_language(), QString("en"));
        QCOMPARE(json_str(load_config(), "sync_folder"), std::string("/data/orvi-sync"));
        QCOMPARE(current_language(), QString("en"));
        set_language("de");
    }

    void unknown_language_starts_german_with_globe() {
        write_config({{"language", "fr"}});
        prepare_application(*qApp);
        QCOMPARE(current_language(), QString("de"));
        LauncherWindow l;
        QCOMPARE(In::lang_button(l)->text(), QString("🌐"));
        QCOMPARE(In::title_label(l)->text(), translation_in("de", "welcome_to_orvi_tools"));
    }

    void unreadable_configuration_starts_with_defaults() {
        ensure_orvi_dir();
        QFile f(CONFIG_PATH());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
        f.close();
        prepare_application(*qApp);
        QCOMPARE(current_language(), QString("de"));
        LauncherWindow l;
        QCOMPARE(In::lang_button(l)->text(), LANGUAGE_FLAGS("de"));
    }

    void missing_logo_and_icon_fall_back() {
        // The build puts the icon beside the program: on Windows its .ico, which is
        // looked for before the PNG.
#ifdef _WIN32
        QVERIFY2(window_icon_path().endsWith("/orvi.ico"), qPrintable(window_icon_path()));
#else
        QVERIFY2(window_icon_path().endsWith("/orvi_icon.png"), qPrintable(window_icon_path()));
#endif
        prepare_application(*qApp);
        QVERIFY(!QApplication::windowIcon().isNull());

        QTemporaryDir empty;
        set_resource_folder(empty.path());
        QCOMPARE(window_icon_path(), QString());
        LauncherWindow l;
        QVERIFY(In::logo_label(l)->pixmap().isNull());
        QCOMPARE(In::logo_label(l)->text(), QString("orvi"));
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        save_screenshot(&l, "launcher_text_logo");

        // An icon file of a later name serves when the earlier ones are missing.
        QFile::copy(QCoreApplication::applicationDirPath() + "/orvi_icon.png", empty.filePath("orvi_icon.png"));
        QCOMPARE(window_icon_path(), empty.filePath("orvi_icon.png"));
        QFile ico(empty.filePath("orvi.ico"));
        QVERIFY(ico.open(QIODevice::WriteOnly));
        ico.close();
        QCOMPARE(window_icon_path(), empty.filePath("orvi.ico"));
        set_resource_folder({});
    }

    void drag_from_empty_area_moves_the_launcher() {
        LauncherWindow l;
        l.move(50, 50);
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        const QPoint start = l.pos();
        const QPoint empty_area(360, 120);
        QTest::mousePress(l.windowHandle(), Qt::LeftButton, {}, empty_area);
        QVERIFY(l._drag_pos);
        QTest::mouseMove(l.windowHandle(), empty_area + QPoint(25, 15));
        QTRY_COMPARE(l.pos(), start + QPoint(25, 15));
        QTest::mouseRelease(l.windowHandle(), Qt::LeftButton, {}, empty_area);
        QVERIFY(!l._drag_pos);
    }

    void failure_in_a_button_handler_keeps_the_launcher_usable() {
        const LeakCheckPause qt_keeps_the_crossed_event;
        LauncherWindow l;
        auto* failing = new GradientButton("Fehler", "ghost", l.root());
        l.root()->layout()->addWidget(failing);
        connect(failing, &QPushButton::clicked, [] { throw std::logic_error("handler failed"); });
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        QTest::mouseClick(failing, Qt::LeftButton);
        // The window goes on: the sync tile still opens a window.
        press_tile(In::sync_tile(l));
        QCOMPARE(sync_windows(l).size(), 1);
        sync_windows(l).first()->close();
        QTRY_VERIFY(In::child_windows(l).isEmpty());
        QVERIFY(l.isVisible());
    }
};

int main(int argc, char** argv) {
    OrviApplication app(argc, argv);
    TestLauncher t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_launcher.moc"
