#include "sync/sync_worker_slot.h"

#include "core/retired_threads.h"

SyncWorkerSlot::SyncWorkerSlot(QObject* parent) : QObject(parent) {
    poll_.setInterval(POLL_MS);
    connect(&poll_, &QTimer::timeout, this, &SyncWorkerSlot::check_predecessor);
}

SyncWorkerSlot::~SyncWorkerSlot() { stop(); }

void SyncWorkerSlot::retire(SyncWorker* worker) {
    // The object must outlive its thread: it goes once the thread has ended.
    retire_thread(worker);
}

void SyncWorkerSlot::stop() {
    SyncWorker* old = current_;
    const bool was_started = started_;
    current_ = nullptr;
    started_ = false;
    poll_.stop();
    if (!old) return;
    if (!was_started) {
        delete old;  // never ran
        return;
    }
    old->stop();
    if (old->isRunning()) letting_go_ = old;
    retire(old);
}

void SyncWorkerSlot::replace(SyncWorker* next) {
    stop();
    current_ = next;
    started_ = false;
    if (!next) return;
    if (letting_go_ && !letting_go_->isFinished()) {
        // Starts when the predecessor has let go of its files. Looked at by a
        // timer rather than by its finished() signal, which may already be on
        // its way while the thread still counts as running.
        poll_.start();
        return;
    }
    start_current();
}

void SyncWorkerSlot::check_predecessor() {
    if (!current_ || started_) {
        poll_.stop();
        return;
    }
    if (letting_go_ && !letting_go_->isFinished()) return;
    start_current();
}

void SyncWorkerSlot::start_current() {
    poll_.stop();
    letting_go_.clear();
    started_ = true;
    current_->start();
    emit worker_started(current_);
}
