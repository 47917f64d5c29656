#pragma once
// MetaWriter: how the sync engine changes a folder's meta file. Several writers
// may share one folder (workers of different events, in one process or in
// several, orvi-sync among them). Each writer keeps only the entries it set since
// its last write; a write takes the folder's meta lock (FileUpdateLock on the
// meta file), reads the file as it is on disk now, applies those entries onto it
// (an existing entry keeps its place, a new one is appended), replaces the file
// atomically in its written form and lets go of the lock. No writer loses the
// records of another; for one relative path the last writer wins.
//
// A meta file that is there but cannot be read is never replaced: a write throws
// FileError then, and the entries stay pending until the file can be read.
//
// Writes may be left to a background flusher (write_soon): it writes at most once
// per WRITE_INTERVAL_MS, so a folder of many small files costs one write per
// second instead of one per file, and a process killed at any moment loses at
// most the records of the last second (those files are downloaded again).
//
// The file's text from this writer's last write is kept with its parsed record
// (and each entry's written text): when the file on disk is still that text, the
// next write serialises only the entries that changed.
#include "sync/sync_meta.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class MetaWriter {
public:
    static constexpr int WRITE_INTERVAL_MS = 1000;

    explicit MetaWriter(QString sync_folder);
    // Ends the flusher (waiting for a write in progress). What is still pending is
    // not written: call write() first.
    ~MetaWriter();
    MetaWriter(const MetaWriter&) = delete;
    MetaWriter& operator=(const MetaWriter&) = delete;

    const QString sync_folder;

    // Sets the entry under `relative_path` for the next write (a second set of the
    // same path before that write replaces the first).
    void set(const std::string& relative_path, ordered_json entry);
    // Writes what is pending now; nothing when nothing is (a durable write then
    // only waits until the file of this writer's last write is on disk). Throws
    // FileError (the lock not had within its bound, the file not writable); the
    // entries stay pending then.
    void write(MetaWrite how = MetaWrite::durable);
    // Leaves the pending entries to the flusher: written as soon as
    // WRITE_INTERVAL_MS have passed since the previous write (at once when they
    // have). A failed background write prints one line; its entries stay pending.
    void write_soon();

    // Entries set and not yet written.
    size_t pending() const;
    // True the first time a write fails for `why` (since the last write that
    // worked): a failure that lasts is said once, not at every write.
    bool first_report_of(const std::string& why);
    // Writes made, and the bytes they wrote to the meta file.
    int64_t writes() const { return _writes.load(); }
    int64_t bytes_written() const { return _bytes_written.load(); }

private:
    using Clock = std::chrono::steady_clock;
    using Batch = std::vector<std::pair<std::string, ordered_json>>;

    void flusher_loop();
    // Takes the pending entries out (in the order they were first set).
    Batch take_pending();
    // Puts a batch that could not be written back; entries set meanwhile win.
    void restore_pending(Batch batch);
    // Waits until the file at `path` has its content on disk.
    void wait_for_disk(const QString& path);

    // Guards the pending entries and the flusher's state.
    mutable std::mutex _mu;
    std::condition_variable _wake;
    Batch _pending;
    std::unordered_map<std::string, size_t> _pending_index;
    bool _flush_wanted = false;
    std::string _last_failure;  // the failure last said; empty after a write that worked
    bool _stop = false;
    Clock::time_point _last_write{};
    std::thread _flusher;

    // One write at a time (the flusher's and the owner's): guards the fields below.
    std::mutex _write_mu;
    SyncMeta _disk;           // the record this writer last wrote
    std::string _disk_text;   // its text; empty when unknown
    bool _disk_known = false;
    bool _on_disk = true;     // the last write waited for the disk

    std::atomic<int64_t> _writes{0};
    std::atomic<int64_t> _bytes_written{0};
};
