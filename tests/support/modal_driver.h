#pragma once
// Answers the modal dialogs a window runs with exec(): the steps are queued before
// the window opens them and run one after the other, each on the first visible
// modal widget of its type that satisfies its condition. Each step's action runs
// from the event loop, so an action that opens a further dialog (which blocks in
// its own exec()) does not hold up the next step.
//
// A modal widget that no step answers within the patience time is rejected, so a
// test that went wrong never hangs in exec(); `unanswered()` names such widgets.
#include "support/screenshots.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class ModalDriver : public QObject {
public:
    explicit ModalDriver(int patience_ms = 30000) : _patience_ms(patience_ms) {
        _timer.setInterval(20);
        connect(&_timer, &QTimer::timeout, this, &ModalDriver::poll);
        _timer.start();
        _idle.start();
    }

    // Adds a step for the next modal widget of type T for which `ready` holds.
    template <class T>
    ModalDriver& on(std::function<void(T*)> act, std::function<bool(T*)> ready = {}) {
        Step s;
        s.match = [ready](QWidget* w) -> QWidget* {
            auto* t = qobject_cast<T*>(w);
            if (!t || (ready && !ready(t))) return nullptr;
            return t;
        };
        s.act = [act](QWidget* w) { act(static_cast<T*>(w)); };
        _steps.push_back(std::move(s));
        return *this;
    }

    // Steps whose action has run.
    int done() const { return _done; }
    bool all_done() const { return _steps.empty() && !_busy; }
    const QStringList& unanswered() const { return _unanswered; }

private:
    struct Step {
        std::function<QWidget*(QWidget*)> match;
        std::function<void(QWidget*)> act;
    };

    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            _idle.restart();
            return;
        }
        if (modal != _last_seen) {
            _last_seen = modal;
            _idle.restart();
        }
        if (!_busy && !_steps.empty()) {
            if (QWidget* w = _steps.front().match(modal)) {
                Step s = std::move(_steps.front());
                _steps.pop_front();
                _busy = true;
                _idle.restart();
                QPointer<QWidget> target(w);
                QTimer::singleShot(0, this, [this, s, target] {
                    _busy = false;
                    ++_done;
                    if (target) s.act(target);
                });
                return;
            }
        }
        if (_idle.elapsed() > _patience_ms) {
            _unanswered << QString::fromLatin1(modal->metaObject()->className()) + " '" + modal->windowTitle() + "'";
            _idle.restart();
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            else modal->close();
        }
    }

    QTimer _timer;
    QElapsedTimer _idle;
    int _patience_ms;
    std::deque<Step> _steps;
    bool _busy = false;
    int _done = 0;
    QPointer<QWidget> _last_seen;
    QStringList _unanswered;
};
