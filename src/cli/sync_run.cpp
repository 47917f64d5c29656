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
    : QObject(parent), settings_(std::move(settings)), report_(report), engine_(engine) {}

void SyncRun::sign_in(const std::string& account_key) {
    try {
        session_.sign_in(settings_.proxy_url, account_key);
    } catch (const InvalidKeyError&) {
        throw CliConfigError({QStringLiteral("sign-in failed: the proxy refused the account key")});
    } catch (const std::exception& e) {
        throw CliConfigError({QStringLiteral("sign-in failed: %1").arg(terminal_safe(QString::fromUtf8(e.what())))});
    }
    if (!session_.signed_in()) throw CliConfigError({QStringLiteral("sign-in failed: no token received")});
}

void SyncRun::start() {
    if (!QDir().mkpath(settings_.folder)) {
        report_.config_failed({QStringLiteral("cannot create the folder %1").arg(settings_.folder)});
        QTimer::singleShot(0, this, [this] { end(EXIT_CONFIG_FAILED); });
        return;
    }
    connect(&session_, &DataSyncSession::sync_started, this, &SyncRun::on_sync_started);
    connect(&session_, &DataSyncSession::status_changed, this, &SyncRun::on_status);
    connect(&session_, &DataSyncSession::file_list_ready, this, &SyncRun::on_file_list);
    connect(&session_, &DataSyncSession::sync_file_started, this, &SyncRun::on_file_started);
    connect(&session_, &DataSyncSession::file_progress, this,
            [this](qint64 done, qint64 total, const QString& rel) { report_.progress(done, total, rel); });
    connect(&session_, &DataSyncSession::sync_file_finished, this, [this](const QString& rel, const QString& name) {
        ++counts_.downloaded;
        report_.file_finished(rel, name);
    });
    connect(&session_, &DataSyncSession::sync_file_failed, this, &SyncRun::on_file_failed);
    connect(&session_, &DataSyncSession::sync_file_skipped, this, [this](const QString& rel, const QString& name) {
        ++counts_.skipped;
        report_.file_skipped(rel, name);
    });
    connect(&session_, &DataSyncSession::sync_finished, this, [this](int downloaded, int up_to_date) {
        counts_.downloaded = downloaded;
        counts_.up_to_date = up_to_date;
    });
    connect(&session_, &DataSyncSession::sync_error, this, [this](const QString& message) {
        if (cycle_open_) counts_.error = message;
        else if (!stopping_) report_.notice(message);
    });
    connect(&session_, &DataSyncSession::log_msg, this, &SyncRun::on_log);
    connect(&session_, &DataSyncSession::worker_ended, this, &SyncRun::on_worker_finished);
    report_.run_started(settings_);
    for (const QString& n : settings_.notices) report_.notice(n);
    if (!session_.start({settings_.proxy_url, settings_.event_id, settings_.folder, settings_.interval})) {
        report_.config_failed({QStringLiteral("sign-in failed: no token received")});
        QTimer::singleShot(0, this, [this] { end(EXIT_CONFIG_FAILED); });
    }
}

void SyncRun::on_sync_started() {
    if (cycle_open_) finish_cycle();
    ++cycles_;
    counts_ = CycleCounts{};
    counts_.cycle = cycles_;
    cycle_open_ = true;
    cycle_end_seen_ = false;
    sizes_.clear();
    report_.cycle_started(cycles_);
}

void SyncRun::on_status(const QString& status) {
    report_.status(status);
    if (!cycle_open_ || !is_final_status(status) || stopping_) return;
    counts_.status = status;
    cycle_end_seen_ = true;
    if (settings_.once) {
        // One cycle only: the worker ends now; its remaining signals arrive
        // before its finished(), which closes the run.
        session_.wind_down();
        return;
    }
    const int cycle = cycles_;
    QTimer::singleShot(CYCLE_END_GRACE_MS, this, [this, cycle] {
        if (cycle_open_ && cycles_ == cycle) finish_cycle();
    });
}

void SyncRun::on_file_list(const QList<file_info>& to_download, const QList<file_info>& up_to_date) {
    counts_.to_download = int(to_download.size());
    counts_.up_to_date = int(up_to_date.size());
    for (const file_info& f : to_download) sizes_.insert(f.relative_path, f.size);
    report_.file_list(cycles_, counts_.to_download, counts_.up_to_date);
}

void SyncRun::on_file_started(int index, int count, const QString& filename, const QString& rel) {
    report_.file_started(index, count, filename, rel, sizes_.value(rel, 0));
}

void SyncRun::on_file_failed(const QString& rel, const QString& filename, const QString& reason) {
    ++counts_.failed;
    // The engine's short reason, with the technical one of its diagnostic line
    // (for example "HTTP 403") where that says more.
    const QString detail = engine_.take_download_reason(filename);
    QString why = reason;
    if (why.isEmpty()) why = detail;
    else if (!detail.isEmpty() && detail != why) why += QStringLiteral(" (%1)").arg(detail);
    report_.file_failed(rel, filename, why);
}

void SyncRun::on_log(const QString& message, const QString& level) {
    // A listed path that would leave the folder is refused by the engine without a
    // failure signal of its own; here it counts as a failed file.
    static const QString REFUSED = QStringLiteral("SECURITY: Path traversal blocked: ");
    if (level != QLatin1String("error") || !cycle_open_) return;
    if (message.startsWith(REFUSED)) {
        ++counts_.failed;
        report_.file_failed(message.mid(REFUSED.size()), QString(), QStringLiteral("path outside the sync folder refused"));
    } else if (message.startsWith(QLatin1String("SECURITY: "))) {
        // Listing entries the plan refused (their paths already made printable):
        // skipped while the rest syncs, and said once per cycle.
        report_.notice(message);
    }
}

void SyncRun::finish_cycle() {
    if (!cycle_open_) return;
    cycle_open_ = false;
    if (counts_.status.isEmpty()) counts_.status = QStringLiteral("error");
    if (counts_.failed > 0 && counts_.status == QLatin1String("current")) counts_.status = QStringLiteral("error");
    // A file left to another writer is not synced either.
    if (counts_.skipped > 0 && counts_.status == QLatin1String("current")) counts_.status = QStringLiteral("error");
    const bool complete = counts_.status == QLatin1String("current") && counts_.failed == 0 && counts_.skipped == 0;
    last_exit_ = complete ? EXIT_SYNCED : EXIT_DOWNLOADS_FAILED;
    int pause = 0;
    if (!settings_.once) pause = SyncWorker::_pause_seconds(settings_.interval, counts_.status == "offline").value_or(0);
    report_.cycle_finished(counts_, pause);
}

void SyncRun::request_stop(const QString& signal_name) {
    if (ended_ || stopping_) return;
    stopping_ = true;
    report_.stopping(signal_name);
    if (!session_.worker()) {
        end(EXIT_INTERRUPTED);
        return;
    }
    session_.wind_down();
    if (!session_.running()) on_worker_finished();
    // Otherwise the transfer is still ending: finished() follows.
}

void SyncRun::on_worker_finished() {
    if (ended_) return;
    if (stopping_) {
        end(EXIT_INTERRUPTED);
        return;
    }
    if (cycle_open_) finish_cycle();
    end(cycles_ > 0 ? last_exit_ : EXIT_DOWNLOADS_FAILED);
}

void SyncRun::end(int exit_code) {
    if (ended_) return;
    ended_ = true;
    report_.stopped(exit_code, stopping_ ? QStringLiteral("interrupted") : QString());
    emit finished(exit_code);
}
