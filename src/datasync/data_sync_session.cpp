/*
 * Runs one sync at a time by handing a SyncWorker to a slot and turning the worker's signals into
 * the session's own. A backend client must be there first, from sign_in or set_backend, since
 * start() takes its token from it. start() then builds the sync client, connects the worker and
 * gives it to the slot, which decides when it runs. Reports about single files pass through the
 * take_ handlers, which update _files before they emit; the others are forwarded signal to signal.
 * stop() cuts these connections, while wind_down() leaves them in place.
 */
#include "datasync/data_sync_session.h"

#include "backend/bubble_client.h"
#include "datasync/vip_marks.h"
#include "sync/local_inventory.h"
#include "sync/sync_client.h"
#include "sync/sync_worker.h"

DataSyncSession::DataSyncSession(QObject* parent) : QObject(parent) {
    connect(&_slot, &SyncWorkerSlot::worker_started, this, [this] { emit worker_started(); });
}

DataSyncSession::~DataSyncSession() { stop(); }

void DataSyncSession::sign_in(const std::string& proxy_url, const std::string& account_key) {
    // The assignment happens only after the constructor has succeeded, so a throw leaves the old
    // client in _bubble.
    _bubble = std::make_shared<BubbleClient>(proxy_url, account_key);
}

bool DataSyncSession::signed_in() const { return _bubble && !_bubble->jwt().empty(); }

bool DataSyncSession::start(const SyncTarget& target) {
    // The renewal callback below captures this copy, so a later sign_in or set_backend does not
    // change the backend a running worker renews through.
    const std::shared_ptr<BubbleClient> bubble = _bubble;
    const std::string token = bubble ? bubble->jwt() : std::string();
    // Tested before stop(), so that a start without a token leaves the current worker running.
    if (token.empty()) return false;
    stop();
    _target = target;

    // Runs on the worker's thread when the proxy has refused the token: a fresh key
    // exchange, unless another request already replaced the refused token.
    auto client_slot = std::make_shared<const SyncClient*>(nullptr);
    // The sync client needs this callback to be built and the callback needs the client, so the
    // pointer is filled in afterwards; until then the refused token counts as empty. It is a raw
    // pointer because a shared one would let the client own itself through its callback.
    auto renew = [bubble, client_slot]() -> std::string {
        const std::string refused = *client_slot ? (*client_slot)->current_token() : std::string();
        return bubble->refresh_token(true, refused);
    };
    _client = std::make_shared<SyncClient>(target.proxy_url, token, renew);
    *client_slot = _client.get();

    auto* worker = new SyncWorker(_client, target.event_id, target.folder, target.interval_seconds);
    // Connected before the slot gets the worker, because the slot may start it at once and its
    // first reports would be lost.
    listen_to(worker);
    // Starts at once, or as soon as the worker stopped above has let go of its files.
    _slot.replace(worker);
    return true;
}

// The session is the receiver, so Qt queues what is emitted on the worker's thread over to the
// session's thread, and the handlers change _files there without a lock.
void DataSyncSession::listen_to(SyncWorker* w) {
    connect(w, &SyncWorker::sync_started, this, &DataSyncSession::sync_started);
    connect(w, &SyncWorker::status_changed, this, &DataSyncSession::status_changed);
    connect(w, &SyncWorker::file_list_ready, this, &DataSyncSession::take_listing);
    connect(w, &SyncWorker::sync_file_started, this, &DataSyncSession::take_file_started);
    connect(w, &SyncWorker::file_progress, this, &DataSyncSession::file_progress);
    connect(w, &SyncWorker::sync_file_finished, this, &DataSyncSession::take_file_finished);
    connect(w, &SyncWorker::sync_file_failed, this, &DataSyncSession::take_file_failed);
    connect(w, &SyncWorker::sync_file_skipped, this, &DataSyncSession::take_file_skipped);
    connect(w, &SyncWorker::sync_finished, this, &DataSyncSession::sync_finished);
    connect(w, &SyncWorker::sync_error, this, &DataSyncSession::sync_error);
    connect(w, &SyncWorker::log_msg, this, &DataSyncSession::log_msg);
    connect(w, &QThread::finished, this, &DataSyncSession::worker_ended);
}

void DataSyncSession::stop() {
    // Comes before the slot's stop, so that the finished() this stop brings about is not passed on
    // as worker_ended(). Only connections to this session are cut.
    if (SyncWorker* w = _slot.current()) disconnect(w, nullptr, this, nullptr);
    _slot.stop();
    _client.reset();  // a worker still ending keeps its own
}

void DataSyncSession::wind_down() {
    SyncWorker* w = _slot.current();
    // Goes to the worker directly and not through the slot: the slot still holds it and the
    // connections stay, which lets its last reports and finished() through.
    if (w && w->isRunning()) w->stop();
}

void DataSyncSession::trigger_now() {
    // A worker still waiting for its predecessor is not running yet, so a trigger in that time is
    // dropped.
    if (SyncWorker* w = _slot.current(); w && w->isRunning()) w->trigger_now();
}

bool DataSyncSession::running() const {
    const SyncWorker* w = _slot.current();
    return w && w->isRunning();
}

void DataSyncSession::take_listing(const QList<file_info>& to_download, const QList<file_info>& up_to_date) {
    const SyncFileStates::Listing listing = _files.apply_listing(to_download, up_to_date);
    emit file_list_ready(to_download, up_to_date);
    emit files_listed(listing);
}

void DataSyncSession::take_file_started(int index, int count, const QString& filename, const QString& relative_path) {
    _files.download_started(index, count, filename, relative_path);
    emit sync_file_started(index, count, filename, relative_path);
}

void DataSyncSession::take_file_finished(const QString& relative_path, const QString& filename) {
    _files.download_finished(relative_path);
    emit sync_file_finished(relative_path, filename);
}

void DataSyncSession::take_file_failed(const QString& relative_path, const QString& filename, const QString& reason) {
    _files.download_failed(relative_path, reason);
    emit sync_file_failed(relative_path, filename, reason);
}

void DataSyncSession::take_file_skipped(const QString& relative_path, const QString& filename) {
    _files.download_skipped(relative_path);
    emit sync_file_skipped(relative_path, filename);
}

int DataSyncSession::load_local_files(const QString& folder) {
    const QList<file_info> local = load_local_synced_files(folder);
    // An empty folder emits nothing. The inventory replaces the entries, so after a real listing
    // this would drop the files still pending or failed from files().
    if (!local.isEmpty()) emit files_listed(_files.apply_listing({}, local));
    return int(local.size());
}

// The leading :: picks the free function; without it the name would mean this method.
void DataSyncSession::load_vip_marks() { _files.set_vip_marks(::load_vip_marks()); }

void DataSyncSession::mark_vip(const QString& relative_path, bool is_vip) {
    QSet<QString> marks = _files.vip_marks();
    if (is_vip) marks.insert(relative_path);
    else marks.remove(relative_path);
    // The mark is set here first so that it holds even if the file update throws. The second call
    // then takes the set as written, with the marks of other windows.
    _files.set_vip_marks(marks);
    _files.set_vip_marks(update_vip_mark(relative_path, is_vip));
}
