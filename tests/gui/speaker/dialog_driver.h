#pragma once
// Driving modal dialogs from a test: the window runs them with exec(), so the
// test's steps for a dialog run from the event loop once the dialog is up. Also
// the window's log as the tests read it.
#include "support/speaker_fixtures.h"

#include "gui/account/event_selection_dialog.h"
#include "gui/shell/collapsible_log.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Rejects every modal dialog that opens (the start-up's event dialog) while it
// lives, so that a test can drive the window itself.
class ModalDismisser : public QObject {
public:
    ModalDismisser() {
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        timer.start();
    }
    QTimer timer;
};

// Runs `steps` once on the next visible modal dialog of type T. A dialog that
// is still open after the steps is rejected, so a failed step never leaves the
// test hanging in exec(). The returned flag is true once the steps have run.
template <class T>
std::shared_ptr<bool> on_dialog(std::function<void(T*)> steps) {
    auto ran = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, steps, ran] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        QPointer<T> guard(d);
        steps(d);
        if (guard && guard->isVisible()) guard->reject();
        *ran = true;
    });
    timer->start();
    return ran;
}

// Rejects every modal dialog of type T as soon as it is up, and counts them.
template <class T>
class DialogRejecter {
public:
    DialogRejecter() {
        timer.setInterval(30);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible() || d == last) return;
            last = d;
            ++count;
            d->reject();
        });
        timer.start();
    }
    QTimer timer;
    QPointer<T> last;
    int count = 0;
};

// Counts the dialogs of type T that show up; any beyond the first `allowed` is
// rejected as soon as it shows, so a surplus dialog never blocks the test.
template <class T>
class DialogCounter : public QObject {
public:
    explicit DialogCounter(int _allowed = 1) : allowed(_allowed) { qApp->installEventFilter(this); }
    ~DialogCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            if (auto* d = qobject_cast<T*>(o)) {
                if (++count > allowed) QTimer::singleShot(0, d, [d] { d->reject(); });
            }
        }
        return false;
    }
    int allowed;
    int count = 0;
};

// The plain lines of the window's log that contain `text`.
inline int log_count(OrviSpeakerApp& w, const QString& text) {
    int n = 0;
    for (const auto& l : OrviSpeakerAppTestAccess::log_widget(w)->_all_lines_plain)
        if (l.contains(text)) ++n;
    return n;
}
inline bool log_has(OrviSpeakerApp& w, const QString& text) { return log_count(w, text) > 0; }

// The window against the stand-in server with `scenario`; the start-up's event
// dialog is cancelled, so the configured event and stage are kept.
struct WindowSession {
    WindowSession(const ordered_json& scenario, const ordered_json& home_extra) : proxy(scenario) {
        if (proxy.ok()) prepare_home(proxy.proxy_url(), home_extra);
        window = std::make_unique<OrviSpeakerApp>();
        window->show();
    }
    // True once the start-up flow has kept the configured event (at most 10 s).
    bool started() {
        QElapsedTimer t;
        t.start();
        while (!log_has(*window, "Event beibehalten") && t.elapsed() < 10000) QTest::qWait(20);
        return proxy.ok() && log_has(*window, "Event beibehalten");
    }
    DevProxy proxy;
    DialogRejecter<EventSelectionDialog> events;
    std::unique_ptr<OrviSpeakerApp> window;
};
