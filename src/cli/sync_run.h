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

    SyncSettings settings_;
    SyncReport& report_;
    EngineLines& engine_;
    DataSyncSession session_;

    CycleCounts counts_;
    bool cycle_open_ = false;
    bool cycle_end_seen_ = false;
    int cycles_ = 0;
    int last_exit_ = EXIT_DOWNLOADS_FAILED;
    bool stopping_ = false;
    bool ended_ = false;
    QHash<QString, qint64> sizes_;
};
