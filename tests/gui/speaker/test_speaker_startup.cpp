// Start-up of the Speaker Detection window: key check, key dialog, event dialog
// and what the window does with their results. Dialogs are driven from a timer,
// as a person would, since each runs its own modal loop.
#include "support/speaker_fixtures.h"

#include "core/config.h"
#include "gui/account/account_key_dialog.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/shell/collapsible_log.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/status_dot.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "support/output_capture.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <functional>

namespace {
using In = OrviSpeakerAppTestAccess;

bool log_has(OrviSpeakerApp& w, const QString& text) {
    for (const auto& l : In::log_widget(w)->_all_lines_plain)
        if (l.contains(text)) return true;
    return false;
}

// Calls `step` with the active modal dialog every 10 ms.
class DialogDriver : public QObject {
public:
    explicit DialogDriver(std::function<void(QWidget*)> step) : _step(std::move(step)) {
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (QWidget* m = QApplication::activeModalWidget()) _step(m);
        });
        _timer.start(10);
    }

private:
    std::function<void(QWidget*)> _step;
    QTimer _timer;
};

}  // namespace

class TestSpeakerStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { register_speaker_meta_types(); }

    // First run: key dialog 350 ms after the window, the event dialog at once after
    // a successful key, and a confirmed event loads the speakers.
    void first_run_without_key() {
        DevProxy proxy(speaker_scenario());
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}}, false);
        ordered_json cfg = load_config();
        cfg["event_id"] = cfg["event_name"] = cfg["stage_id"] = cfg["stage_name"] = "";
        save_config(cfg);

        QElapsedTimer clock;
        qint64 key_dialog_at = -1;
        bool event_dialog_at_once = false;
        bool event_confirmed = false;
        bool key_entered = false;
        DialogDriver driver([&](QWidget* m) {
            if (auto* key = qobject_cast<AccountKeyDialog*>(m)) {
                if (key_entered) return;
                key_entered = true;
                key_dialog_at = clock.elapsed();
                save_screenshot(key, "speaker_startup_key_dialog");
                QTest::keyClicks(key->key_input, TEST_KEY);
                QTest::mouseClick(key->submit_btn, Qt::LeftButton);
                // Runs at the next turn of whichever loop comes next: the event
                // dialog's own when it opened at once.
                QTimer::singleShot(0, [&] {
                    event_dialog_at_once = qobject_cast<EventSelectionDialog*>(QApplication::activeModalWidget());
                });
            } else if (auto* ev = qobject_cast<EventSelectionDialog*>(m)) {
                if (ev->confirm_btn->isEnabled() && !event_confirmed) {  // the only event loads by itself
                    event_confirmed = true;
                    QTest::mouseClick(ev->confirm_btn, Qt::LeftButton);
                }
            }
        });
        clock.start();
        OrviSpeakerApp w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(event_confirmed, 20000);
        QVERIFY(key_dialog_at >= 350);
        QVERIFY(event_dialog_at_once);
        QVERIFY(log_has(w, "[WARN] Key-Check:"));
        QVERIFY(log_has(w, "[OK] Account-Key akzeptiert"));
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "[OK] Bühne: Hauptbühne"), 10000);
        QVERIFY(log_has(w, "[OK] Event: Testgipfel 2026"));
        QCOMPARE(In::header_event(w)->text(), QStringLiteral("Testgipfel 2026 · Hauptbühne"));
        QCOMPARE(In::bubble_dot(w)->status(), QStringLiteral("active"));
        const ordered_json saved = load_config();
        QCOMPARE(saved.value("event_id", std::string()), std::string(EVENT_ID));
        QCOMPARE(saved.value("stage_id", std::string()), std::string(STAGE_ID));
        QCOMPARE(saved.value("stage_name", std::string()), std::string("Hauptbühne"));
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(w)->text(), QStringLiteral("3 Speaker · 3 encodings"), 60000);
        QVERIFY(In::start_btn(w)->isEnabled());
    }

    // A stored key: the event dialog about 450 ms after the window; cancelling it keeps
    // the saved event without loading speakers.
    void stored_key_and_cancelled_event_dialog() {
        DevProxy proxy(speaker_scenario());
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}});
        QElapsedTimer clock;
        qint64 event_dialog_at = -1;
        bool key_dialog_seen = false;
        DialogDriver driver([&](QWidget* m) {
            if (qobject_cast<AccountKeyDialog*>(m)) key_dialog_seen = true;
            if (auto* ev = qobject_cast<EventSelectionDialog*>(m); ev && event_dialog_at < 0) {
                event_dialog_at = clock.elapsed();
                QTimer::singleShot(300, ev, [ev] {
                    save_screenshot(ev, "speaker_startup_event_dialog");
                    ev->reject();
                });
            }
        });
        clock.start();
        OrviSpeakerApp w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "Event beibehalten: Testgipfel 2026"), 20000);
        QVERIFY(!key_dialog_seen);
        QVERIFY(event_dialog_at >= 450);
        QVERIFY(log_has(w, "[OK] Key-Check:"));
        QCOMPARE(In::header_event(w)->text(), QStringLiteral("Testgipfel 2026 · Hauptbühne"));
        QCOMPARE(In::header_event(w)->toolTip(), plain_tooltip(QStringLiteral("Testgipfel 2026 · Hauptbühne")));  // escaped
        QCOMPARE(In::bubble_dot(w)->status(), QStringLiteral("active"));
        QTest::qWait(300);
        QCOMPARE(In::speakers_status(w)->text(), QStringLiteral("Warte auf Event..."));
        QVERIFY(In::speaker_rows(w).isEmpty());
        QVERIFY(!In::session(w)->loader());
    }

    // A cancelled key dialog leaves the window without client; loading then fails with a log line.
    void cancelled_key_dialog() {
        DevProxy proxy(speaker_scenario());
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}}, false);
        DialogDriver driver([&](QWidget* m) {
            if (auto* key = qobject_cast<AccountKeyDialog*>(m)) QTest::mouseClick(key->cancel_btn, Qt::LeftButton);
        });
        OrviSpeakerApp w;
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "[WARN] Account-Key-Einrichtung abgebrochen."), 10000);
        QVERIFY(!In::session(w)->bubble());
        In::load_speakers(w);
        QVERIFY(log_has(w, "[ERROR] Kein Account-Key gespeichert"));
        QVERIFY(!In::start_btn(w)->isEnabled());
    }

    // The log panel: last 8 rich lines, every plain line for export, unknown levels as INFO.
    void log_panel() {
        prepare_home("http://127.0.0.1:9/prod", {{"camera_streams", ordered_json::array()}}, false);
        DialogDriver driver([](QWidget* m) {
            if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
        });
        OrviSpeakerApp w;
        const int before = int(In::log_widget(w)->_all_lines_plain.size());
        for (int i = 1; i <= 9; ++i) In::log(w, QStringLiteral("Zeile %1").arg(i), i == 9 ? "debug" : "info");
        In::log(w, "Name <b>fett</b> & Co", "success");
        QCOMPARE(In::log_lines(w).size(), 8);
        QVERIFY(!In::log_widget(w)->log_label->text().contains("Zeile 2<"));
        QVERIFY(In::log_widget(w)->log_label->text().contains("Name &lt;b&gt;fett&lt;/b&gt; &amp; Co"));
        const QStringList plain = In::log_widget(w)->_all_lines_plain.mid(before);
        QCOMPARE(plain.size(), 10);
        QVERIFY(plain[8].endsWith("[INFO] Zeile 9"));
        QVERIFY(plain[9].endsWith("[OK] Name <b>fett</b> & Co"));
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d \\[INFO\\] Zeile 1$").match(plain[0]).hasMatch());
    }

    // Every key the tool reads, with a value of the wrong type: the window opens,
    // one warning names the key, the value in the file stays, and (where the
    // stage is still known) speakers load and detection starts with the defaults.
    void wrong_typed_configuration_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");     // JSON text
        QTest::addColumn<QString>("warning");   // printed on standard output
        QTest::addColumn<bool>("loads");
        const QString typed = QStringLiteral("Konfiguration: \"%1\" hat den falschen Typ");
        const struct {
            const char* key;
            const char* value;
            bool loads;
        } rows[] = {
            {"lip_detection", "\"true\"", true},
            {"confidence_threshold", "\"hoch\"", true},
            {"cooldown_seconds", "[2]", true},
            {"detection_interval_ms", "\"800\"", true},
            {"program_poll_interval_ms", "{\"ms\": 10000}", true},
            {"lip_threshold", "true", true},
            {"camera_max_index", "\"vier\"", true},
            {"event_name", "42", true},
            {"stage_name", "false", true},
            {"event_id", "[]", true},
            {"stage_id", "7", false},
            {"proxy_url", "5", false},
        };
        for (const auto& r : rows)
            QTest::newRow(r.key) << QString(r.key) << QString(r.value) << typed.arg(r.key) << r.loads;
        QTest::newRow("camera_streams") << QStringLiteral("camera_streams") << QStringLiteral("\"rtsp://x\"")
                                        << QStringLiteral("camera_streams ignored: not a list") << true;
    }

    void wrong_typed_configuration() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, warning);
        QFETCH(bool, loads);
        DevProxy proxy(speaker_scenario());
        QVERIFY(proxy.ok());
        const ordered_json wrong = ordered_json::parse(value.toStdString());
        ordered_json extra = {{"camera_streams", ordered_json::array()}};
        extra[key.toStdString()] = wrong;
        prepare_home(proxy.proxy_url(), extra);
        DialogDriver dismiss([](QWidget* m) {
            if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
        });
        OutputCapture out;
        OrviSpeakerApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "Key-Check"), 10000);
        QTest::qWait(600);  // the event dialog came and went
        QVERIFY(w.isVisible());
        if (loads) {
            QTest::mouseClick(In::load_btn(w), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(w)->text(), QStringLiteral("3 Speaker · 3 encodings"), 60000);
            QTest::mouseClick(In::start_btn(w), Qt::LeftButton);
            QVERIFY(w.detection_running());
            QTest::mouseClick(In::start_btn(w), Qt::LeftButton);
            QVERIFY(!w.detection_running());
        }
        if (key == QLatin1String("lip_detection")) save_screenshot(&w, "speaker_window_wrong_typed_config");
        const QString printed = out.text();
        QCOMPARE(printed.count(warning), 1);
        if (key != QLatin1String("camera_max_index"))  // the camera sweep writes the index it found
            QCOMPARE(load_config()[key.toStdString()], wrong);
    }
};

QTEST_MAIN(TestSpeakerStartup)
#include "test_speaker_startup.moc"
