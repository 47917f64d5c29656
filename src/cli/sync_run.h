#pragma once
// One orvi-sync run: signs in with the account key, syncs the event into the folder
// through a DataSyncSession (the Data Sync window's session), hands what happens to
// the report and decides the exit code. Winds the session's worker down when asked
// (SIGINT/SIGTERM) or, with --once, after the first cycle.
#include "cli/cli_options.h"
#include "cli/sync_report.h"
#include "datasync/data_sync_session.h"
#include "sync/file_info.h"

#include <QHash>
#include <QObject>

class EngineLines;

class SyncRun : public QObject {
    Q_OBJECT
public:
    SyncRun(SyncSettings settings, SyncReport& report, EngineLines& engine, QObject* parent = nullptr);

    // The key exchange. Throws CliConfigError naming why it failed.
    void sign_in(const std::string& account_key);
    // Starts the worker (after sign_in).
    void start();
    // Aborts the running transfer and ends the run with EXIT_INTERRUPTED.
    void request_stop(const QString& signal_name);

signals:
    void finished(int exit_code);

private:
    void on_sync_started();
    void on_status(const QString& status);
    void on_file_list(const QList<file_info>& to_download, const QList<file_info>& up_to_date);
    void on_file_started(int index, int count, const QString& filename, const QString& relative_path);
    void on_file_failed(const QString& relative_path, const QString& filename, const QString& reason);
    void on_log(const QString& message, const QString& level);
    void on_worker_finished();
    void finish_cycle();
    void end(int exit_code);

    SyncSettings _settings;
    SyncReport& _report;
    EngineLines& _engine;
    DataSyncSession _session;

    CycleCounts _counts;
    bool _cycle_open = false;
    bool _cycle_end_seen = false;
    int _cycles = 0;
    int _last_exit = EXIT_DOWNLOADS_FAILED;
    bool _stopping = false;
    bool _ended = false;
    QHash<QString, qint64> _sizes;
};
