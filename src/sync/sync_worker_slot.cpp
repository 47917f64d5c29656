#include "sync/sync_worker_slot.h"

#include "core/retired_threads.h"

SyncWorkerSlot::SyncWorkerSlot(QObject* parent) : QObject(parent) {
    _poll.setInterval(POLL_MS);
    connect(&_poll, &QTimer::timeout, this, &SyncWorkerSlot::check_predecessor);
}

SyncWorkerSlot::~SyncWorkerSlot() { stop(); }

void SyncWorkerSlot::retire(SyncWorker* worker) {
    // The object must outlive its thread: it goes once the thread has ended.
    retire_thread(worker);
}

void SyncWorkerSlot::stop() {
    SyncWorker* old = _current;
    const bool was_started = _started;
    _current = nullptr;
    _started = false;
    _poll.stop();
    if (!old) return;
    if (!was_started) {
        delete old;  // never ran
        return;
    }
    old->stop();
    if (old->isRunning()) _letting_go = old;
    retire(old);
}

void SyncWorkerSlot::replace(SyncWorker* next) {
    stop();
    _current = next;
    _started = false;
    if (!next) return;
    if (_letting_go && !_letting_go->isFinished()) {
        // Starts when the predecessor has let go of its files. Looked at by a
        // timer rather than by its finished() signal, which may already be on
        // its way while the thread still counts as running.
        _poll.start();
        return;
    }
    start_current();
}

void SyncWorkerSlot::check_predecessor() {
    if (!_current || _started) {
        _poll.stop();
        return;
    }
    if (_letting_go && !_letting_go->isFinished()) return;
    start_current();
}

void SyncWorkerSlot::start_current() {
    _poll.stop();
    _letting_go.clear();
    _started = true;
    _current->start();
    emit worker_started(_current);
}
