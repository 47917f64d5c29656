// The application's failure hook: exceptions escaping slots, event handlers and
// timers are printed and the window stays usable.
#include "gui/shell/gradient_button.h"
#include "gui/shell/orvi_application.h"
#include "support/output_capture.h"
#include "support/leak_check_pause.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <stdexcept>

// Throws from a button handler and from a timer callback, and checks that the exception's type and
// message reach standard error while the event loop carries on. Each test starts a capture before
// the throw and reads its text afterwards. The button test clicks again after the failure, because
// a report alone would not show that the window still works.
class TestFailureHook : public QObject {
    Q_OBJECT
private slots:
    void exception_in_button_handler_is_printed_and_window_stays_usable() {
        // Held for the whole function, since both clicks on the failing button send an exception
        // through Qt's event delivery.
        const LeakCheckPause qt_keeps_the_crossed_events;
        QWidget window;
        auto* lay = new QVBoxLayout(&window);
        auto* failing = new GradientButton("Fail", "primary", &window);
        auto* working = new GradientButton("Work", "secondary", &window);
        lay->addWidget(failing);
        lay->addWidget(working);
        int failing_runs = 0, working_runs = 0;
        connect(failing, &QPushButton::clicked, [&] {
            ++failing_runs;
            throw std::runtime_error("speaker list broken");
        });
        connect(working, &QPushButton::clicked, [&] { ++working_runs; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Started after the window is up, so that output from showing it does not get into the
        // text.
        OutputCapture err(OutputCapture::Stderr);
        QTest::mouseClick(failing, Qt::LeftButton);
        const QString printed = err.text();
        QVERIFY2(printed.contains("std::runtime_error: speaker list broken"), qPrintable(printed));
        QVERIFY2(printed.contains("Traceback"), qPrintable(printed));
        // The report also has to name the class of the widget whose handler threw.
        QVERIFY2(printed.contains("GradientButton"), qPrintable(printed));

        // The same button and another one still work afterwards.
        QTest::mouseClick(working, Qt::LeftButton);
        QCOMPARE(working_runs, 1);
        OutputCapture err2(OutputCapture::Stderr);
        QTest::mouseClick(failing, Qt::LeftButton);
        // Two runs show that the first exception neither cut the connection nor disabled the
        // button.
        QCOMPARE(failing_runs, 2);
        QVERIFY(err2.text().contains("speaker list broken"));
        QVERIFY(window.isVisible());
    }

    void exception_in_timer_callback_is_printed_and_loop_goes_on() {
        OutputCapture err(OutputCapture::Stderr);
        bool later_ran = false;
        // An int has no what(), so the report falls back to the type name and "(no message)".
        QTimer::singleShot(0, [] { throw 42; });
        // Due after the throwing timer, so its flag proves that the loop survived the exception.
        QTimer::singleShot(20, [&] { later_ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later_ran, 5000);
        const QString printed = err.text();
        QVERIFY2(printed.contains("int: (no message)"), qPrintable(printed));
    }
};

int main(int argc, char** argv) {
    OrviApplication app(argc, argv);
    TestFailureHook t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_failure_hook.moc"
