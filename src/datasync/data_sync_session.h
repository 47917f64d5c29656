#pragma once
// DataSyncSession: one event synced into one folder, without widgets. The Data
// Sync window and orvi-sync both run their sync through it.
//
// It owns the backend client it signed in with, the sync client of the running
// worker (whose refused token is renewed through that backend client) and the
// workers, through a SyncWorkerSlot, and the state of each file as the current
// worker reported it (SyncFileStates: statuses, failure reasons, the download
// under way, VIP marks). That state is brought up to date before the report is
// passed on, so a handler of the session's signals reads it as of that report.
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
#include "datasync/sync_file_states.h"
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
    void set_backend(std::shared_ptr<BubbleClient> bubble) { _bubble = std::move(bubble); }
    const std::shared_ptr<BubbleClient>& backend() const { return _bubble; }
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
    SyncWorker* worker() const { return _slot.current(); }
    // The sync client of the current worker, or nullptr.
    const std::shared_ptr<SyncClient>& client() const { return _client; }
    // The target of the last start().
    const SyncTarget& target() const { return _target; }
    bool running() const;
    // A worker waits for its predecessor to let go.
    bool waiting() const { return _slot.waiting(); }

    // The state of the event's files; kept across restarts (a restart for another
    // event brings a new listing).
    const SyncFileStates& files() const { return _files; }
    // Shows the folder's local inventory as the files up to date until the first
    // listing; the number of files found. Throws what load_local_synced_files throws.
    int load_local_files(const QString& folder);
    // Reads the VIP marks from the shared file (another window may have changed them).
    void load_vip_marks();
    // Sets or clears one VIP mark, here at once and in the shared file, and takes over
    // the marks other windows set meanwhile. Throws FileError when the file cannot be
    // written (the mark then holds for this session only).
    void mark_vip(const QString& relative_path, bool is_vip);

signals:
    // A worker has started (the first one, and each one after a restart).
    void worker_started();
    // The wound-down (or a self-ended) current worker's thread has ended.
    void worker_ended();

    // The current worker's reports (see SyncWorker).
    void sync_started();
    void status_changed(const QString& status);
    void file_list_ready(const QList<file_info>& to_download, const QList<file_info>& up_to_date);
    // After every listing (and the local inventory): files() has taken it in.
    void files_listed(const SyncFileStates::Listing& listing);
    void sync_file_started(int index, int count, const QString& filename, const QString& relative_path);
    void file_progress(qint64 downloaded, qint64 total, const QString& relative_path);
    void sync_file_finished(const QString& relative_path, const QString& filename);
    void sync_file_failed(const QString& relative_path, const QString& filename, const QString& reason);
    void sync_file_skipped(const QString& relative_path, const QString& filename);
    void sync_finished(int downloaded, int up_to_date);
    void sync_error(const QString& message);
    void log_msg(const QString& message, const QString& level);

private:
    // Tests feed worker reports through the handlers below.
    friend class DataSyncSessionTestAccess;

    void listen_to(SyncWorker* worker);
    // The current worker's per-file reports: files() takes each in, then the
    // session's signal of the same name is sent.
    void take_listing(const QList<file_info>& to_download, const QList<file_info>& up_to_date);
    void take_file_started(int index, int count, const QString& filename, const QString& relative_path);
    void take_file_finished(const QString& relative_path, const QString& filename);
    void take_file_failed(const QString& relative_path, const QString& filename, const QString& reason);
    void take_file_skipped(const QString& relative_path, const QString& filename);

    std::shared_ptr<BubbleClient> _bubble;
    std::shared_ptr<SyncClient> _client;
    SyncTarget _target;
    SyncWorkerSlot _slot;
    SyncFileStates _files;
};
