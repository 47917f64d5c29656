#pragma once
// SyncWorkerSlot: the one running sync worker of a DataSyncSession (which the Data
// Sync window and orvi-sync both use). Replacing it stops the old worker first; the
// new one starts only once the old one has let go of its thread, so two workers of
// one owner never write at the same time. Workers that are replaced or stopped
// delete themselves when their thread has ended.
#include "sync/sync_worker.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class SyncWorkerSlot : public QObject {
    Q_OBJECT
public:
    explicit SyncWorkerSlot(QObject* parent = nullptr);
    // Stops the current worker (bounded) and lets go of any waiting one.
    ~SyncWorkerSlot() override;

    // Takes `next` (not started, no parent). The current worker is stopped
    // (SyncWorker::stop, bounded); `next` starts at once when the old one has
    // ended, or as soon as its thread finishes.
    void replace(SyncWorker* next);
    // Stops the current worker; a worker still waiting to start is dropped.
    void stop();

    // The worker that runs or is about to run, or nullptr.
    SyncWorker* current() const { return _current; }
    // True while `current()` waits for its predecessor to let go.
    bool waiting() const { return _current && !_started; }

signals:
    // `worker` has just been started.
    void worker_started(SyncWorker* worker);

private:
    static constexpr int POLL_MS = 100;
    void start_current();
    void check_predecessor();
    static void retire(SyncWorker* worker);

    SyncWorker* _current = nullptr;
    bool _started = false;
    QPointer<SyncWorker> _letting_go;  // the stopped predecessor whose thread still runs
    QTimer _poll;
};
