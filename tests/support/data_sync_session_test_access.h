#pragma once
// Feeds a DataSyncSession the reports its worker would send, for tests and
// benchmarks of what the session and the Data Sync window make of them.
#include "datasync/data_sync_session.h"

class DataSyncSessionTestAccess {
public:
    static void listing(DataSyncSession& s, const QList<file_info>& to_download, const QList<file_info>& up_to_date) {
        s.take_listing(to_download, up_to_date);
    }
    static void file_started(DataSyncSession& s, int index, int count, const QString& filename,
                             const QString& relative_path) {
        s.take_file_started(index, count, filename, relative_path);
    }
    static void file_finished(DataSyncSession& s, const QString& relative_path, const QString& filename) {
        s.take_file_finished(relative_path, filename);
    }
    static void file_failed(DataSyncSession& s, const QString& relative_path, const QString& filename,
                            const QString& reason) {
        s.take_file_failed(relative_path, filename, reason);
    }
    static void file_skipped(DataSyncSession& s, const QString& relative_path, const QString& filename) {
        s.take_file_skipped(relative_path, filename);
    }
};
