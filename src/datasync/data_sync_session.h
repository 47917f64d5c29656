#pragma once
// DataSyncSession: one event synced into one folder, without widgets. The Data
// Sync window and orvi-sync both run their sync through it.
//
// It owns the backend client it signed in with, the sync client of the running
// worker (whose refused token is renewed through that backend client) and the
// workers, through a SyncWorkerSlot.
//
// Invariant: the session's signals come from its current worker alone. A worker
// replaced by start() or let go by stop() reports nothing more; one wound down by
// wind_down() still delivers what it says until its thread ends, then
// worker_ended() follows. Two workers of one session never write at the same time:
// a new one starts only once its predecessor has let go of its files.
//
// Token renewal: when the proxy refuses a worker's token, its sync client asks for
// a fresh key exchange, unless another request has already replaced the refused
// token (BubbleClient::refresh_token shares one exchange among its callers).
#include "sync/file_info.h"
#include "sync/sync_worker_slot.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class BubbleClient;
class SyncClient;
class SyncWorker;

// What a session syncs: the event's files from the proxy into the folder, a new
// cycle every `interval_seconds` (0: only when triggered).
struct SyncTarget {
    std::string proxy_url;
    QString event_id;
    QString folder;
    int interval_seconds = 60;
};

class DataSyncSession : public QObject {
    Q_OBJECT
public:
    explicit DataSyncSession(QObject* parent = nullptr);
    // Lets go of the current worker (bounded; see SyncWorkerSlot).
    ~DataSyncSession() override;

    // The key exchange with the account key, on the calling thread. Throws what the
    // backend client throws (InvalidKeyError for a refused key); the session's
    // previous client stays on failure.
    void sign_in(const std::string& proxy_url, const std::string& account_key);
    // A client signed in elsewhere, for the following start()s.
    void set_backend(std::shared_ptr<BubbleClient> bubble) { bubble_ = std::move(bubble); }
    const std::shared_ptr<BubbleClient>& backend() const { return bubble_; }
    bool signed_in() const;

    // Syncs `target` from now on: the current worker is let go and a new one starts
    // as soon as it has ended. False, and nothing changed, without a token.
    bool start(const SyncTarget& target);
    // Lets go of the current worker: it stops (bounded) and says nothing more.
    void stop();
    // Stops the current worker but keeps listening: what it still reports arrives,
    // then worker_ended(). Nothing happens without a running worker.
    void wind_down();
    // Wakes the running worker for a cycle now.
    void trigger_now();

    // The worker that runs or is about to run (after a restart), or nullptr.
    SyncWorker* worker() const { return slot_.current(); }
    // The sync client of the current worker, or nullptr.
    const std::shared_ptr<SyncClient>& client() const { return client_; }
    // The target of the last start().
    const SyncTarget& target() const { return target_; }
    bool running() const;
    // A worker waits for its predecessor to let go.
    bool waiting() const { return slot_.waiting(); }

signals:
    // A worker has started (the first one, and each one after a restart).
    void worker_started();
    // The wound-down (or a self-ended) current worker's thread has ended.
    void worker_ended();

    // The current worker's reports (see SyncWorker).
    void sync_started();
    void status_changed(const QString& status);
    void file_list_ready(const QList<file_info>& to_download, const QList<file_info>& up_to_date);
    void sync_file_started(int index, int count, const QString& filename, const QString& relative_path);
    void file_progress(qint64 downloaded, qint64 total, const QString& relative_path);
    void sync_file_finished(const QString& relative_path, const QString& filename);
    void sync_file_failed(const QString& relative_path, const QString& filename, const QString& reason);
    void sync_file_skipped(const QString& relative_path, const QString& filename);
    void sync_finished(int downloaded, int up_to_date);
    void sync_error(const QString& message);
    void log_msg(const QString& message, const QString& level);

private:
    void listen_to(SyncWorker* worker);

    std::shared_ptr<BubbleClient> bubble_;
    std::shared_ptr<SyncClient> client_;
    SyncTarget target_;
    SyncWorkerSlot slot_;
};
