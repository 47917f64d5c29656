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
    explicit ModalDriver(int patience_ms = 30000) : patience_ms_(patience_ms) {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
        timer_.start();
        idle_.start();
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
        steps_.push_back(std::move(s));
        return *this;
    }

    // Steps whose action has run.
    int done() const { return done_; }
    bool all_done() const { return steps_.empty() && !busy_; }
    const QStringList& unanswered() const { return unanswered_; }

private:
    struct Step {
        std::function<QWidget*(QWidget*)> match;
        std::function<void(QWidget*)> act;
    };

    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            idle_.restart();
            return;
        }
        if (modal != last_seen_) {
            last_seen_ = modal;
            idle_.restart();
        }
        if (!busy_ && !steps_.empty()) {
            if (QWidget* w = steps_.front().match(modal)) {
                Step s = std::move(steps_.front());
                steps_.pop_front();
                busy_ = true;
                idle_.restart();
                QPointer<QWidget> target(w);
                QTimer::singleShot(0, this, [this, s, target] {
                    busy_ = false;
                    ++done_;
                    if (target) s.act(target);
                });
                return;
            }
        }
        if (idle_.elapsed() > patience_ms_) {
            unanswered_ << QString::fromLatin1(modal->metaObject()->className()) + " '" + modal->windowTitle() + "'";
            idle_.restart();
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            else modal->close();
        }
    }

    QTimer timer_;
    QElapsedTimer idle_;
    int patience_ms_;
    std::deque<Step> steps_;
    bool busy_ = false;
    int done_ = 0;
    QPointer<QWidget> last_seen_;
    QStringList unanswered_;
};
