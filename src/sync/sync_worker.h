#pragma once
// SyncWorker: the background loop of one Data Sync window (one event, one sync
// folder). Each cycle lists the event's files, computes the plan, downloads what
// is new or changed one file after the other and records each finished file in
// the meta file through its MetaWriter: merged with what other workers on the
// same folder have written, at most once per second while files arrive, and at
// the end of every cycle (also a stopped or broken one). Between cycles it sleeps
// for the interval (at least 5 s; 15 s after a lost connection; until
// trigger_now() when the interval is 0 or less). Everything it has to say goes
// out through signals, which reach the window as queued connections.
//
// Status values of status_changed: "inactive", "syncing", "current", "offline", "error".
#include "sync/file_info.h"
#include "sync/sync_client.h"
#include "sync/sync_meta_writer.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <optional>

// A manual-reset wake-up event shared by two threads.
class WakeEvent {
public:
    void set();
    void clear();
    // Waits until set; without a limit when `timeout_ms` is none. True when set.
    bool wait(std::optional<int> timeout_ms);

private:
    QMutex _mu;
    QWaitCondition _cond;
    bool _set = false;
};

class SyncWorker : public QThread {
    Q_OBJECT
public:
    // The client is shared with the window: a worker whose thread still runs after
    // stop() keeps its client alive.
    SyncWorker(std::shared_ptr<SyncClient> client, QString event_id, QString sync_folder,
               int interval_seconds = 60, QObject* parent = nullptr);
    // Ends a still-running thread (waits without a bound): delete a worker only
    // after its finished() signal.
    ~SyncWorker() override;

    const std::shared_ptr<SyncClient> client;
    const QString event_id;
    const QString sync_folder;
    const int interval;

    // Starts the thread, which runs the loop.
    void start();
    // Ends the current pause at once; triggers during a cycle give one more cycle.
    void trigger_now();
    // Ends the loop: a listing or download in progress is aborted (its temporary
    // file removed, nothing published or recorded), then waits for the thread at
    // most STOP_WAIT_MS and returns in any case; check isFinished() to know
    // whether it has let go. The thread ends without further signals.
    void stop();
    static constexpr int STOP_WAIT_MS = 5000;
    bool is_stopping() const { return !_running.load(); }

    // The pause after a cycle in seconds, or none for "until triggered".
    static std::optional<int> _pause_seconds(int interval_seconds, bool offline);

    // One cycle; true when a lost connection was detected ("offline"). On every
    // way out, the records of the files it put in place are written.
    bool _do_sync();

    // The writer of this worker's meta records (its counts serve the benchmarks).
    const MetaWriter& meta_writer() const { return *_meta; }

signals:
    void sync_started();
    // Before each file's download; index counts from 1 within the cycle's download list.
    void sync_file_started(int index, int count, const QString& filename, const QString& relative_path);
    // After each 64 KiB chunk of a download whose total is known.
    void file_progress(qint64 downloaded, qint64 total, const QString& relative_path);
    void sync_finished(int downloaded, int up_to_date);
    void sync_error(const QString& message);
    void status_changed(const QString& status);
    // Once per cycle, right after the plan.
    void file_list_ready(const QList<file_info>& to_download, const QList<file_info>& up_to_date);
    // level: "info", "success", "warning", "error".
    void log_msg(const QString& message, const QString& level);
    // A file is complete at its final path (renamed into place): the window may
    // complete its card from the file now. Its record reaches the meta file within
    // a second (MetaWriter::WRITE_INTERVAL_MS), and at the latest when the cycle
    // ends; a process killed before that downloads the file again next time.
    void sync_file_finished(const QString& relative_path, const QString& filename);
    // A download failed; the previous version (if any) is untouched and the file
    // is listed again next cycle. `reason` is the short text its card shows
    // ("Link abgelaufen", "Verbindung unterbrochen", "Größe stimmt nicht",
    // "Prüfsumme falsch", "Kein Speicherplatz", "Download fehlgeschlagen").
    void sync_file_failed(const QString& relative_path, const QString& filename, const QString& reason);
    // Another download (another window or process) writes this file now; it is
    // left alone this cycle, not counted as failed, and tried again next cycle. A
    // cycle with such a file does not end as "current" (it is not synced): its
    // end is status "error" with "{k} Datei(en) übersprungen (werden anderswo geladen)".
    void sync_file_skipped(const QString& relative_path, const QString& filename);

protected:
    void run() override;

private:
    bool run_cycle();
    bool report_offline(const QString& why);
    void report_error(const QString& why);
    void record_finished_files();

    std::atomic<bool> _running{false};
    std::atomic<bool> _stop_requested{false};  // aborts the transfer in progress
    WakeEvent _trigger;
    std::unique_ptr<MetaWriter> _meta;
};
