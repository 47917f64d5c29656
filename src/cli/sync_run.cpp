/*
 * Drives one run of the sync: signs in, starts the session and turns its signals into report calls
 * and counts for the current cycle. A cycle opens when the session says a sync started. It closes
 * a short time after its final status, when the next one starts, or when the worker ends,
 * whichever comes first; with --once the final status winds the worker down instead of starting
 * the timer. The last closed cycle decides the exit code, and all endings go through end(), which
 * emits finished() once.
 */
#include "cli/sync_run.h"

#include "backend/bubble_client.h"
#include "cli/engine_lines.h"
#include "sync/sync_worker.h"

#include <QDir>
#include <QTimer>

namespace {
// After a cycle's last status, the worker may still send that cycle's error
// message; the cycle's line waits this long for it (or for the next cycle).
constexpr int CYCLE_END_GRACE_MS = 150;

bool is_final_status(const QString& s) {
    return s == QLatin1String("current") || s == QLatin1String("error") || s == QLatin1String("offline");
}
}  // namespace

SyncRun::SyncRun(SyncSettings settings, SyncReport& report, EngineLines& engine, QObject* parent)
    : QObject(parent), _settings(std::move(settings)), _report(report), _engine(engine) {}

// Must succeed before start(). Failures of any standard exception type become CliConfigError, so
// the caller handles a refused key and an unreachable proxy like a missing setting.
void SyncRun::sign_in(const std::string& account_key) {
    try {
        _session.sign_in(_settings.proxy_url, account_key);
    } catch (const InvalidKeyError&) {
        throw CliConfigError({QStringLiteral("sign-in failed: the proxy refused the account key")});
    } catch (const std::exception& e) {
        throw CliConfigError({QStringLiteral("sign-in failed: %1").arg(terminal_safe(QString::fromUtf8(e.what())))});
    }
    if (!_session.signed_in()) throw CliConfigError({QStringLiteral("sign-in failed: no token received")});
}

void SyncRun::start() {
    if (!QDir().mkpath(_settings.folder)) {
        _report.config_failed({QStringLiteral("cannot create the folder %1").arg(_settings.folder)});
        // start() may run before the event loop, where asking the application to exit has no
        // effect. The timer delays the end until the loop is running.
        QTimer::singleShot(0, this, [this] { end(EXIT_CONFIG_FAILED); });
        return;
    }
    connect(&_session, &DataSyncSession::sync_started, this, &SyncRun::on_sync_started);
    connect(&_session, &DataSyncSession::status_changed, this, &SyncRun::on_status);
    connect(&_session, &DataSyncSession::file_list_ready, this, &SyncRun::on_file_list);
    connect(&_session, &DataSyncSession::sync_file_started, this, &SyncRun::on_file_started);
    connect(&_session, &DataSyncSession::file_progress, this,
            [this](qint64 done, qint64 total, const QString& rel) { _report.progress(done, total, rel); });
    connect(&_session, &DataSyncSession::sync_file_finished, this, [this](const QString& rel, const QString& name) {
        ++_counts.downloaded;
        _report.file_finished(rel, name);
    });
    connect(&_session, &DataSyncSession::sync_file_failed, this, &SyncRun::on_file_failed);
    connect(&_session, &DataSyncSession::sync_file_skipped, this, [this](const QString& rel, const QString& name) {
        ++_counts.skipped;
        _report.file_skipped(rel, name);
    });
    // The worker's own totals replace the numbers counted from the single file signals.
    connect(&_session, &DataSyncSession::sync_finished, this, [this](int downloaded, int up_to_date) {
        _counts.downloaded = downloaded;
        _counts.up_to_date = up_to_date;
    });
    connect(&_session, &DataSyncSession::sync_error, this, [this](const QString& message) {
        // Within a cycle the message is kept for the cycle's closing line, a later one replacing
        // it. Outside a cycle it is shown at once, unless a stop is under way.
        if (_cycle_open) _counts.error = message;
        else if (!_stopping) _report.notice(message);
    });
    connect(&_session, &DataSyncSession::log_msg, this, &SyncRun::on_log);
    connect(&_session, &DataSyncSession::worker_ended, this, &SyncRun::on_worker_finished);
    _report.run_started(_settings);
    for (const QString& n : _settings.notices) _report.notice(n);
    if (!_session.start({_settings.proxy_url, _settings.event_id, _settings.folder, _settings.interval})) {
        _report.config_failed({QStringLiteral("sign-in failed: no token received")});
        QTimer::singleShot(0, this, [this] { end(EXIT_CONFIG_FAILED); });
    }
}

void SyncRun::on_sync_started() {
    // The next cycle can start before the grace timer of the last one fires; close that one first,
    // while its counts are still there.
    if (_cycle_open) finish_cycle();
    ++_cycles;
    _counts = CycleCounts{};
    _counts.cycle = _cycles;
    _cycle_open = true;
    _cycle_end_seen = false;
    _sizes.clear();
    _report.cycle_started(_cycles);
}

void SyncRun::on_status(const QString& status) {
    _report.status(status);
    // Intermediate statuses are only reported. After a stop request a final status no longer
    // closes the cycle, since the run ends as interrupted.
    if (!_cycle_open || !is_final_status(status) || _stopping) return;
    _counts.status = status;
    _cycle_end_seen = true;
    if (_settings.once) {
        // One cycle only: the worker ends now; its remaining signals arrive
        // before its finished(), which closes the run.
        _session.wind_down();
        return;
    }
    // The number is captured so that a late timer for cycle 3 finds cycle 4 open and leaves it
    // alone.
    const int cycle = _cycles;
    QTimer::singleShot(CYCLE_END_GRACE_MS, this, [this, cycle] {
        if (_cycle_open && _cycles == cycle) finish_cycle();
    });
}

void SyncRun::on_file_list(const QList<file_info>& to_download, const QList<file_info>& up_to_date) {
    _counts.to_download = int(to_download.size());
    _counts.up_to_date = int(up_to_date.size());
    // The signal for a started file carries no size, so sizes are looked up here by relative path;
    // an unlisted path gives 0, meaning unknown.
    for (const file_info& f : to_download) _sizes.insert(f.relative_path, f.size);
    _report.file_list(_cycles, _counts.to_download, _counts.up_to_date);
}

void SyncRun::on_file_started(int index, int count, const QString& filename, const QString& rel) {
    _report.file_started(index, count, filename, rel, _sizes.value(rel, 0));
}

void SyncRun::on_file_failed(const QString& rel, const QString& filename, const QString& reason) {
    ++_counts.failed;
    // The engine's short reason, with the technical one of its diagnostic line
    // (for example "HTTP 403") where that says more.
    const QString detail = _engine.take_download_reason(filename);
    QString why = reason;
    // An empty reason is replaced by the detail, and an equal one is not repeated. "download
    // failed" with the detail "HTTP 403" becomes "download failed (HTTP 403)".
    if (why.isEmpty()) why = detail;
    else if (!detail.isEmpty() && detail != why) why += QStringLiteral(" (%1)").arg(detail);
    _report.file_failed(rel, filename, why);
}

void SyncRun::on_log(const QString& message, const QString& level) {
    // A listed path that would leave the folder is refused by the engine without a
    // failure signal of its own; here it counts as a failed file.
    static const QString REFUSED = QStringLiteral("SECURITY: Path traversal blocked: ");
    if (level != QLatin1String("error") || !_cycle_open) return;
    if (message.startsWith(REFUSED)) {
        ++_counts.failed;
        _report.file_failed(message.mid(REFUSED.size()), QString(), QStringLiteral("path outside the sync folder refused"));
    } else if (message.startsWith(QLatin1String("SECURITY: "))) {
        // Listing entries the plan refused (their paths already made printable):
        // skipped while the rest syncs, and said once per cycle.
        _report.notice(message);
    }
}

void SyncRun::finish_cycle() {
    if (!_cycle_open) return;
    _cycle_open = false;
    // A cycle closed without a final status, for example because the worker ended early, counts as
    // failed.
    if (_counts.status.isEmpty()) _counts.status = QStringLiteral("error");
    // Failed files override a "current" status, but "offline" is kept, as it selects the wording
    // of the report and the pause.
    if (_counts.failed > 0 && _counts.status == QLatin1String("current")) _counts.status = QStringLiteral("error");
    // A file left to another writer is not synced either.
    if (_counts.skipped > 0 && _counts.status == QLatin1String("current")) _counts.status = QStringLiteral("error");
    const bool complete = _counts.status == QLatin1String("current") && _counts.failed == 0 && _counts.skipped == 0;
    _last_exit = complete ? EXIT_SYNCED : EXIT_DOWNLOADS_FAILED;
    int pause = 0;
    // A pause of 0 makes the report leave out the next cycle; it stays 0 with --once.
    if (!_settings.once) pause = SyncWorker::_pause_seconds(_settings.interval, _counts.status == "offline").value_or(0);
    _report.cycle_finished(_counts, pause);
}

void SyncRun::request_stop(const QString& signal_name) {
    // Repeated requests, and those after the end, are ignored.
    if (_ended || _stopping) return;
    _stopping = true;
    _report.stopping(signal_name);
    // Without a worker no end signal would follow, so the run ends here.
    if (!_session.worker()) {
        end(EXIT_INTERRUPTED);
        return;
    }
    _session.wind_down();
    // The worker may already be done when wind_down() returns. If its end signal comes as well,
    // the check of _ended makes the second call harmless.
    if (!_session.running()) on_worker_finished();
    // Otherwise the transfer is still ending: finished() follows.
}

void SyncRun::on_worker_finished() {
    if (_ended) return;
    // An interrupted run gets no closing line for its open cycle, and its exit code does not
    // depend on the cycles before.
    if (_stopping) {
        end(EXIT_INTERRUPTED);
        return;
    }
    if (_cycle_open) finish_cycle();
    // If the worker ended before a cycle began, nothing was synced, so this counts as a failure.
    end(_cycles > 0 ? _last_exit : EXIT_DOWNLOADS_FAILED);
}

void SyncRun::end(int exit_code) {
    if (_ended) return;
    // Set before the signal goes out, so that a call made from a connected slot returns at once.
    _ended = true;
    _report.stopped(exit_code, _stopping ? QStringLiteral("interrupted") : QString());
    emit finished(exit_code);
}
