/*
 * Takes over threads their owners have finished with and deletes them once they have ended,
 * without blocking the caller. The finished signal and a repeating timer both lead to sweep, which
 * empties the list step by step. join_retired_threads is the blocking end, for quitting. The list
 * and the flag have no lock, so calls belong on the GUI thread.
 */
#include "core/retired_threads.h"

#include "core/print.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

QList<QPointer<QThread>>& retired() {
    static QList<QPointer<QThread>> threads;  // GUI thread only
    return threads;
}

bool sweep_pending = false;

// A thread that was never started counts as ended, or it would stay listed for good.
bool ended(const QThread* t) { return t->isFinished() || !t->isRunning(); }

void sweep();

void schedule_sweep() {
    // One timer at a time; the chain stops when the list is empty.
    if (sweep_pending || retired().isEmpty() || !QCoreApplication::instance()) return;
    sweep_pending = true;
    QTimer::singleShot(RETIRED_SWEEP_MS, QCoreApplication::instance(), [] {
        sweep_pending = false;
        sweep();
    });
}

// Deletes every retired thread that has ended (deferred, so that a caller that has
// just retired one may still finish its statement).
void sweep() {
    auto& list = retired();
    for (qsizetype i = 0; i < list.size();) {
        QThread* t = list[i].data();
        if (!t) {
            // Deleted elsewhere, which cleared the QPointer.
            list.removeAt(i);
        } else if (ended(t)) {
            list.removeAt(i);
            t->deleteLater();  // its destructor waits for the last steps of a thread just ending
        } else {
            ++i;
        }
    }
    schedule_sweep();
}

}  // namespace

void retire_thread(QThread* thread) {
    if (!thread) return;
    // A parent could delete the thread while it still runs, which Qt treats as fatal.
    thread->setParent(nullptr);
    for (const auto& p : retired())
        if (p == thread) return;  // retired already
    retired().append(thread);
    if (QCoreApplication::instance())
        QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), [] { sweep(); },
                         Qt::QueuedConnection);
    // Catches a thread that finished before the connection was made, and starts the timer for the
    // others.
    sweep();
}

int retired_thread_count() {
    int n = 0;
    for (const auto& p : retired()) n += p ? 1 : 0;
    return n;
}

int join_retired_threads(int timeout_ms) {
    // Shared by all waits: with 1000 ms and three threads the total is about 1000 ms, not 3000.
    const QDeadlineTimer deadline(timeout_ms);
    for (const auto& p : retired())
        if (p && !ended(p)) p->wait(deadline);
    int running = 0;
    for (const auto& p : retired()) {
        if (!p || ended(p)) continue;
        ++running;
        print_line(QStringLiteral("  Thread did not end before quit: %1")
                       .arg(QString::fromLatin1(p->metaObject()->className())));
    }
    sweep();
    // Runs the deletions now, as the event loop may not turn again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return running;
}
