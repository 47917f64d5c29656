#include "datasync/data_sync_session.h"

#include "backend/bubble_client.h"
#include "sync/sync_client.h"
#include "sync/sync_worker.h"

DataSyncSession::DataSyncSession(QObject* parent) : QObject(parent) {
    connect(&slot_, &SyncWorkerSlot::worker_started, this, [this] { emit worker_started(); });
}

DataSyncSession::~DataSyncSession() { stop(); }

void DataSyncSession::sign_in(const std::string& proxy_url, const std::string& account_key) {
    bubble_ = std::make_shared<BubbleClient>(proxy_url, account_key);
}

bool DataSyncSession::signed_in() const { return bubble_ && !bubble_->jwt().empty(); }

bool DataSyncSession::start(const SyncTarget& target) {
    const std::shared_ptr<BubbleClient> bubble = bubble_;
    const std::string token = bubble ? bubble->jwt() : std::string();
    if (token.empty()) return false;
    stop();
    target_ = target;

    // Runs on the worker's thread when the proxy has refused the token: a fresh key
    // exchange, unless another request already replaced the refused token.
    auto client_slot = std::make_shared<const SyncClient*>(nullptr);
    auto renew = [bubble, client_slot]() -> std::string {
        const std::string refused = *client_slot ? (*client_slot)->current_token() : std::string();
        return bubble->refresh_token(true, refused);
    };
    client_ = std::make_shared<SyncClient>(target.proxy_url, token, renew);
    *client_slot = client_.get();

    auto* worker = new SyncWorker(client_, target.event_id, target.folder, target.interval_seconds);
    listen_to(worker);
    // Starts at once, or as soon as the worker stopped above has let go of its files.
    slot_.replace(worker);
    return true;
}

void DataSyncSession::listen_to(SyncWorker* w) {
    connect(w, &SyncWorker::sync_started, this, &DataSyncSession::sync_started);
    connect(w, &SyncWorker::status_changed, this, &DataSyncSession::status_changed);
    connect(w, &SyncWorker::file_list_ready, this, &DataSyncSession::file_list_ready);
    connect(w, &SyncWorker::sync_file_started, this, &DataSyncSession::sync_file_started);
    connect(w, &SyncWorker::file_progress, this, &DataSyncSession::file_progress);
    connect(w, &SyncWorker::sync_file_finished, this, &DataSyncSession::sync_file_finished);
    connect(w, &SyncWorker::sync_file_failed, this, &DataSyncSession::sync_file_failed);
    connect(w, &SyncWorker::sync_file_skipped, this, &DataSyncSession::sync_file_skipped);
    connect(w, &SyncWorker::sync_finished, this, &DataSyncSession::sync_finished);
    connect(w, &SyncWorker::sync_error, this, &DataSyncSession::sync_error);
    connect(w, &SyncWorker::log_msg, this, &DataSyncSession::log_msg);
    connect(w, &QThread::finished, this, &DataSyncSession::worker_ended);
}

void DataSyncSession::stop() {
    if (SyncWorker* w = slot_.current()) disconnect(w, nullptr, this, nullptr);
    slot_.stop();
    client_.reset();  // a worker still ending keeps its own
}

void DataSyncSession::wind_down() {
    SyncWorker* w = slot_.current();
    if (w && w->isRunning()) w->stop();
}

void DataSyncSession::trigger_now() {
    if (SyncWorker* w = slot_.current(); w && w->isRunning()) w->trigger_now();
}

bool DataSyncSession::running() const {
    const SyncWorker* w = slot_.current();
    return w && w->isRunning();
}
