#include "sync/sync_meta_writer.h"

#include "core/file_lock.h"
#include "core/print.h"
#include "sync/sync_paths.h"

#include <QFile>

#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The meta file's bytes as they are now; empty when there is none. A file that is
// there but cannot be read (another user's, held open by another program, a
// read error, a link that leads nowhere readable) throws FileError: its records
// are not known, and replacing it would lose them.
QByteArray read_meta_bytes(const QString& path) {
    auto missing = [&] {
#ifdef _WIN32
        // The name itself, a link not followed (MinGW's symlink_status follows it).
        if (GetFileAttributesW(fs_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
#else
        std::error_code ec;  // set as well when there is nothing
        return std::filesystem::symlink_status(fs_path(path), ec).type() == std::filesystem::file_type::not_found;
#endif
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
        std::lock_guard lock(_mu);
        _stop = true;
    }
    _wake.notify_all();
    if (_flusher.joinable()) _flusher.join();
}

void MetaWriter::set(const std::string& relative_path, ordered_json entry) {
    std::lock_guard lock(_mu);
    if (auto it = _pending_index.find(relative_path); it != _pending_index.end()) {
        _pending[it->second].second = std::move(entry);
        return;
    }
    _pending_index.emplace(relative_path, _pending.size());
    _pending.emplace_back(relative_path, std::move(entry));
}

size_t MetaWriter::pending() const {
    std::lock_guard lock(_mu);
    return _pending.size();
}

MetaWriter::Batch MetaWriter::take_pending() {
    std::lock_guard lock(_mu);
    Batch batch;
    batch.swap(_pending);
    _pending_index.clear();
    return batch;
}

void MetaWriter::restore_pending(Batch batch) {
    std::lock_guard lock(_mu);
    Batch newer;
    newer.swap(_pending);
    _pending_index.clear();
    _pending = std::move(batch);
    for (size_t i = 0; i < _pending.size(); ++i) _pending_index.emplace(_pending[i].first, i);
    for (auto& [key, entry] : newer) {
        if (auto it = _pending_index.find(key); it != _pending_index.end()) {
            _pending[it->second].second = std::move(entry);
        } else {
            _pending_index.emplace(key, _pending.size());
            _pending.emplace_back(key, std::move(entry));
        }
    }
}

void MetaWriter::write(MetaWrite how) {
    std::lock_guard writing(_write_mu);
    Batch batch = take_pending();
    const QString path = sync_meta_path(sync_folder);
    if (batch.empty()) {
        // Nothing new, but the flusher's last write did not wait for the disk.
        if (how == MetaWrite::durable && !_on_disk) wait_for_disk(path);
        return;
    }
    try {
        FileUpdateLock lock(path);
        // What is on disk now: when it is still this writer's last text, the kept
        // record is that file; otherwise another writer has written since.
        const QByteArray on_disk = read_meta_bytes(path);  // throws when it is there but unreadable
        if (!_disk_known || !same_text(on_disk, _disk_text)) {
            _disk_known = false;
            try {
                _disk = SyncMeta::parse(std::string(on_disk.constData(), size_t(on_disk.size())));
            } catch (const std::exception&) {
                _disk = SyncMeta();  // unreadable: counts as empty, as when loading
            }
        }
        for (const auto& [key, entry] : batch) _disk.set(key, entry);
        std::string text = _disk.dump();
        save_meta_text(sync_folder, text, how);
        _disk_text = std::move(text);
        _disk_known = true;
        _on_disk = how == MetaWrite::durable;
        _writes += 1;
        _bytes_written += int64_t(_disk_text.size());
        std::lock_guard said(_mu);
        _last_failure.clear();
    } catch (...) {
        // The kept record may hold entries that never reached the disk: read it
        // afresh next time.
        _disk_known = false;
        _disk = SyncMeta();
        _disk_text.clear();
        restore_pending(std::move(batch));
        std::lock_guard lock(_mu);
        _last_write = Clock::now();
        throw;
    }
    std::lock_guard lock(_mu);
    _last_write = Clock::now();
}

void MetaWriter::wait_for_disk(const QString& path) {
    _on_disk = true;
#ifndef _WIN32
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) ::fsync(f.handle());
#else
    Q_UNUSED(path);
#endif
}

void MetaWriter::write_soon() {
    std::lock_guard lock(_mu);
    if (_stop) return;
    _flush_wanted = true;
    if (!_flusher.joinable()) _flusher = std::thread([this] { flusher_loop(); });
    _wake.notify_all();
}

void MetaWriter::flusher_loop() {
    std::unique_lock lock(_mu);
    while (!_stop) {
        if (!_flush_wanted || _pending.empty()) {
            _flush_wanted = false;
            _wake.wait(lock);
            continue;
        }
        const auto due = _last_write + std::chrono::milliseconds(WRITE_INTERVAL_MS);
        if (Clock::now() < due) {
            _wake.wait_until(lock, due);
            continue;
        }
        _flush_wanted = false;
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
    std::lock_guard lock(_mu);
    if (why == _last_failure) return false;
    _last_failure = why;
    return true;
}
