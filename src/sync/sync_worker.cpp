#include "sync/sync_worker.h"

#include "core/print.h"
#include "sync/part_cleanup.h"
#include "sync/sync_meta.h"
#include "sync/sync_paths.h"
#include "sync/sync_plan.h"

#include <QDeadlineTimer>
#include <QDir>
#include <algorithm>

void WakeEvent::set() {
    QMutexLocker lock(&_mu);
    _set = true;
    _cond.wakeAll();
}

void WakeEvent::clear() {
    QMutexLocker lock(&_mu);
    _set = false;
}

bool WakeEvent::wait(std::optional<int> timeout_ms) {
    QMutexLocker lock(&_mu);
    if (!timeout_ms) {
        while (!_set) _cond.wait(&_mu);
        return true;
    }
    QDeadlineTimer deadline(*timeout_ms);
    while (!_set)
        if (!_cond.wait(&_mu, deadline)) break;
    return _set;
}

SyncWorker::SyncWorker(std::shared_ptr<SyncClient> c, QString ev, QString folder, int interval_seconds,
                       QObject* parent)
    : QThread(parent),
      client(std::move(c)),
      event_id(std::move(ev)),
      sync_folder(std::move(folder)),
      interval(interval_seconds),
      _meta(std::make_unique<MetaWriter>(sync_folder)) {
    register_sync_types();
}

SyncWorker::~SyncWorker() {
    if (isRunning()) {
        _running = false;
        _stop_requested = true;
        _trigger.set();
        wait();
    }
}

void SyncWorker::start() {
    // Set here rather than in run(), so that a stop() right after start() is not
    // overwritten by the thread starting up.
    _stop_requested = false;
    _running = true;
    QThread::start();
}

void SyncWorker::trigger_now() { _trigger.set(); }

void SyncWorker::stop() {
    _running = false;
    _stop_requested = true;
    _trigger.set();
    wait(QDeadlineTimer(STOP_WAIT_MS));
}

std::optional<int> SyncWorker::_pause_seconds(int interval_seconds, bool offline) {
    if (interval_seconds <= 0 && !offline) return std::nullopt;
    return std::max(offline ? 15 : interval_seconds, 5);
}

void SyncWorker::run() {
    emit status_changed(QStringLiteral("inactive"));
    while (_running) {
        const bool offline = _do_sync();
        const auto pause = _pause_seconds(interval, offline);
        _trigger.wait(pause ? std::optional<int>(*pause * 1000) : std::nullopt);
        _trigger.clear();
    }
}

bool SyncWorker::report_offline(const QString& why) {
    record_finished_files();
    emit status_changed(QStringLiteral("offline"));
    emit sync_error(QStringLiteral("Keine Internetverbindung"));
    emit log_msg(QStringLiteral("Offline: ") + why, QStringLiteral("warning"));
    return true;
}

void SyncWorker::report_error(const QString& why) {
    record_finished_files();
    emit status_changed(QStringLiteral("error"));
    emit sync_error(why);
    emit log_msg(QStringLiteral("Sync-Fehler: ") + why, QStringLiteral("error"));
}

bool SyncWorker::_do_sync() {
    const bool offline = run_cycle();
    // Whichever way the cycle ended (stopped, offline, failed): the files it put
    // in place go on record now, if they are not already.
    record_finished_files();
    return offline;
}

void SyncWorker::record_finished_files() {
    // A completed cycle writes its records before its completion signals (and
    // reports a failure to write as its error); an offline or failed one writes
    // them before it says so. Records that cannot be written stay with the
    // writer for the next cycle.
    if (_meta->pending() == 0) return;
    try {
        _meta->write();
    } catch (const std::exception& e) {
        if (_meta->first_report_of(e.what()))
            print_line("Sync: meta file not written, records kept for the next cycle: " + std::string(e.what()));
    }
}

namespace {

// What this event's downloads left behind and no download will continue goes at
// the end of a cycle (part_cleanup.h); one line says how much.
void clean_up_after(const QString& sync_folder, const QString& event_id, const SyncPlan& plan) {
    const int removed = clean_kept_parts(sync_folder, event_id, plan.to_download, plan.up_to_date);
    if (removed > 0) print_line(QStringLiteral("  Sync: %1 zurückgelassene Teildatei(en) entfernt").arg(removed));
}

}  // namespace

bool SyncWorker::run_cycle() {
    if (!_running) return false;
    emit sync_started();
    emit status_changed(QStringLiteral("syncing"));
    emit log_msg(QStringLiteral("Sync gestartet für Event %1...").arg(event_id), QStringLiteral("info"));

    try {
        const ordered_json listing = client->list_remote_files(event_id.toStdString(), &_stop_requested);
        if (!_running) return false;

        const SyncPlan plan = compute_sync_plan(listing, sync_folder);
        if (!plan.refused.isEmpty()) {
            // Once per cycle, however many: the rest of the listing syncs.
            constexpr int SHOWN = 5;
            QString text = QStringLiteral("SECURITY: %1 Pfad(e) der Dateiliste abgelehnt: ").arg(plan.refused.size());
            text += QStringList(plan.refused.mid(0, SHOWN)).join(QStringLiteral("; "));
            if (plan.refused.size() > SHOWN) text += QStringLiteral("; …");
            emit log_msg(text, QStringLiteral("error"));
        }
        emit file_list_ready(plan.to_download, plan.up_to_date);
        const int n = int(plan.up_to_date.size());
        const int k = int(plan.to_download.size());
        if (k == 0) {
            clean_up_after(sync_folder, event_id, plan);
            emit log_msg(QStringLiteral("Alle %1 Dateien aktuell.").arg(n), QStringLiteral("success"));
            emit sync_finished(0, n);
            emit status_changed(QStringLiteral("current"));
            return false;
        }
        emit log_msg(QStringLiteral("%1 neue/geänderte Dateien, %2 aktuell.").arg(k).arg(n), QStringLiteral("info"));

        SyncFolderPaths paths(sync_folder);
        int downloaded = 0;
        int failed = 0;
        int skipped = 0;
        for (int i = 0; i < k; ++i) {
            if (!_running) return false;
            const file_info& f = plan.to_download[i];
            const auto target = paths.target_for(f.relative_path);
            if (!target) {
                emit log_msg(QStringLiteral("SECURITY: Path traversal blocked: ") + f.relative_path,
                             QStringLiteral("error"));
                continue;
            }
            emit sync_file_started(i + 1, k, f.filename, f.relative_path);
            const QString rel = f.relative_path;
            DownloadResult result;
            try {
                // The path as the listing names it below the folder: a link on it is
                // refused by the download, not followed.
                result = client->download_file(
                    f, QDir(sync_folder).filePath(f.relative_path),
                    [this, &rel](qint64 done, qint64 total) { emit file_progress(done, total, rel); }, &_stop_requested,
                    event_id, sync_folder);
            } catch (const TransportError&) {
                if (!_running) return false;  // stopped meanwhile: no further signals
                record_finished_files();
                emit sync_file_failed(rel, f.filename, download_failure_text(DownloadFailure::interrupted));
                emit status_changed(QStringLiteral("offline"));
                emit log_msg(QStringLiteral("Verbindung verloren — Sync pausiert bei %1").arg(f.filename),
                             QStringLiteral("warning"));
                emit sync_error(QStringLiteral("Keine Internetverbindung"));
                return true;
            }
            switch (result.outcome) {
            case DownloadOutcome::stopped:
                return false;
            case DownloadOutcome::locked:
                ++skipped;
                if (!_running) return false;
                emit log_msg(QStringLiteral("Übersprungen (wird gerade anderswo geladen): %1").arg(f.filename),
                             QStringLiteral("info"));
                emit sync_file_skipped(rel, f.filename);
                break;
            case DownloadOutcome::done:
                ++downloaded;
                // The file is in place; its record follows within a second (one
                // write for however many files arrive in it, merged under the
                // folder's meta lock), the rest at the end of the cycle.
                _meta->set(rel.toStdString(), make_meta_entry(f, synced_at_now()));
                _meta->write_soon();
                if (!_running) return false;
                emit sync_file_finished(rel, f.filename);
                break;
            case DownloadOutcome::failed: {
                ++failed;
                if (!_running) return false;
                const QString reason = download_failure_text(result.failure);
                emit log_msg(QStringLiteral("Download fehlgeschlagen: %1").arg(f.filename),
                             QStringLiteral("error"));
                emit sync_file_failed(rel, f.filename, reason);
                break;
            }
            }
        }
        // Every record of the cycle on disk (waiting for it) before it counts as done.
        _meta->write(MetaWrite::durable);
        if (_running) clean_up_after(sync_folder, event_id, plan);
        emit log_msg(QStringLiteral("Sync abgeschlossen: %1 heruntergeladen, %2 bereits aktuell.").arg(downloaded).arg(n),
                     QStringLiteral("success"));
        emit sync_finished(downloaded, n);
        if (failed > 0 || skipped > 0) {
            // A cycle with missing files does not end as "current": neither one in
            // which downloads failed nor one that left files to another writer.
            emit status_changed(QStringLiteral("error"));
            QStringList why;
            if (failed > 0) why << QStringLiteral("%1 Download(s) fehlgeschlagen").arg(failed);
            if (skipped > 0) why << QStringLiteral("%1 Datei(en) übersprungen (werden anderswo geladen)").arg(skipped);
            emit sync_error(why.join(QStringLiteral(", ")));
        } else {
            emit status_changed(QStringLiteral("current"));
        }
        return false;
    } catch (const TransferAborted&) {
        return false;  // the listing was aborted by stop()
    } catch (const TransportError& e) {
        if (!_running) return false;
        return report_offline(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        if (!_running) return false;
        report_error(QString::fromStdString(e.what()));
        return false;
    }
}
