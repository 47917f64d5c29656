#include "sync/sync_meta_writer.h"

#include "core/file_lock.h"
#include "core/print.h"
#include "sync/sync_paths.h"

#include <QFile>

#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// The meta file's bytes as they are now; empty when there is none. A file that is
// there but cannot be read (another user's, held open by another program, a
// read error, a link that leads nowhere readable) throws FileError: its records
// are not known, and replacing it would lose them.
QByteArray read_meta_bytes(const QString& path) {
    auto missing = [&] {
        std::error_code ec;  // set as well when there is nothing
        return std::filesystem::symlink_status(fs_path(path), ec).type() == std::filesystem::file_type::not_found;
    };
    if (missing()) return {};
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray bytes = f.readAll();
        if (f.error() == QFileDevice::NoError) return bytes;
    } else if (missing()) {
        return {};  // gone meanwhile
    }
    throw FileError("the meta file cannot be read (" + f.errorString().toStdString() +
                    "); records are not written until it can be");
}

bool same_text(const QByteArray& bytes, const std::string& text) {
    return size_t(bytes.size()) == text.size() && std::memcmp(bytes.constData(), text.data(), text.size()) == 0;
}

}  // namespace

MetaWriter::MetaWriter(QString folder) : sync_folder(std::move(folder)) {}

MetaWriter::~MetaWriter() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
}

void MetaWriter::set(const std::string& relative_path, ordered_json entry) {
    std::lock_guard lock(mu_);
    if (auto it = pending_index_.find(relative_path); it != pending_index_.end()) {
        pending_[it->second].second = std::move(entry);
        return;
    }
    pending_index_.emplace(relative_path, pending_.size());
    pending_.emplace_back(relative_path, std::move(entry));
}

size_t MetaWriter::pending() const {
    std::lock_guard lock(mu_);
    return pending_.size();
}

MetaWriter::Batch MetaWriter::take_pending() {
    std::lock_guard lock(mu_);
    Batch batch;
    batch.swap(pending_);
    pending_index_.clear();
    return batch;
}

void MetaWriter::restore_pending(Batch batch) {
    std::lock_guard lock(mu_);
    Batch newer;
    newer.swap(pending_);
    pending_index_.clear();
    pending_ = std::move(batch);
    for (size_t i = 0; i < pending_.size(); ++i) pending_index_.emplace(pending_[i].first, i);
    for (auto& [key, entry] : newer) {
        if (auto it = pending_index_.find(key); it != pending_index_.end()) {
            pending_[it->second].second = std::move(entry);
        } else {
            pending_index_.emplace(key, pending_.size());
            pending_.emplace_back(key, std::move(entry));
        }
    }
}

void MetaWriter::write(MetaWrite how) {
    std::lock_guard writing(write_mu_);
    Batch batch = take_pending();
    const QString path = sync_meta_path(sync_folder);
    if (batch.empty()) {
        // Nothing new, but the flusher's last write did not wait for the disk.
        if (how == MetaWrite::durable && !on_disk_) wait_for_disk(path);
        return;
    }
    try {
        FileUpdateLock lock(path);
        // What is on disk now: when it is still this writer's last text, the kept
        // record is that file; otherwise another writer has written since.
        const QByteArray on_disk = read_meta_bytes(path);  // throws when it is there but unreadable
        if (!disk_known_ || !same_text(on_disk, disk_text_)) {
            disk_known_ = false;
            try {
                disk_ = SyncMeta::parse(std::string(on_disk.constData(), size_t(on_disk.size())));
            } catch (const std::exception&) {
                disk_ = SyncMeta();  // unreadable: counts as empty, as when loading
            }
        }
        for (const auto& [key, entry] : batch) disk_.set(key, entry);
        std::string text = disk_.dump();
        save_meta_text(sync_folder, text, how);
        disk_text_ = std::move(text);
        disk_known_ = true;
        on_disk_ = how == MetaWrite::durable;
        writes_ += 1;
        bytes_written_ += int64_t(disk_text_.size());
        std::lock_guard said(mu_);
        last_failure_.clear();
    } catch (...) {
        // The kept record may hold entries that never reached the disk: read it
        // afresh next time.
        disk_known_ = false;
        disk_ = SyncMeta();
        disk_text_.clear();
        restore_pending(std::move(batch));
        std::lock_guard lock(mu_);
        last_write_ = Clock::now();
        throw;
    }
    std::lock_guard lock(mu_);
    last_write_ = Clock::now();
}

void MetaWriter::wait_for_disk(const QString& path) {
    on_disk_ = true;
#ifndef _WIN32
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) ::fsync(f.handle());
#else
    Q_UNUSED(path);
#endif
}

void MetaWriter::write_soon() {
    std::lock_guard lock(mu_);
    if (stop_) return;
    flush_wanted_ = true;
    if (!flusher_.joinable()) flusher_ = std::thread([this] { flusher_loop(); });
    wake_.notify_all();
}

void MetaWriter::flusher_loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        if (!flush_wanted_ || pending_.empty()) {
            flush_wanted_ = false;
            wake_.wait(lock);
            continue;
        }
        const auto due = last_write_ + std::chrono::milliseconds(WRITE_INTERVAL_MS);
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        flush_wanted_ = false;
        lock.unlock();
        try {
            write(MetaWrite::replace);
        } catch (const std::exception& e) {
            if (first_report_of(e.what()))
                print_line("Sync: meta file not written yet, records kept for the next write: " + std::string(e.what()));
        }
        lock.lock();
    }
}

bool MetaWriter::first_report_of(const std::string& why) {
    std::lock_guard lock(mu_);
    if (why == last_failure_) return false;
    last_failure_ = why;
    return true;
}
