#pragma once
// SyncFileStates: what a Data Sync session knows about each file of its event, kept
// from the worker's reports and shown by the window: the last listing's files in
// listing order (up to date first, then those still to load), each "synced",
// "pending" or "failed", the reason of every failed download, the file being
// downloaded now, and the VIP marks. No widgets.
//
// Invariants: a file is "failed" exactly while its reason is kept; a reason lasts
// until the file is tried again (or done, or skipped), also across listings; an
// empty listing never wipes files already known (the proxy answered nothing new).
#include "sync/file_info.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <tuple>

class SyncFileStates {
public:
    struct Entry {
        file_info file;
        QString status;  // "synced", "pending" or "failed"
    };
    struct Counts {
        int total = 0;
        int pending = 0;
        int failed = 0;
    };
    // What a listing did: whether the files or their statuses differ from the last
    // listing, and (only then) whether it brought a file to load that was not waiting
    // before.
    struct Listing {
        bool changed = false;
        bool newly_pending = false;
    };
    // The download begun last (index and count within its cycle, from 1).
    struct Download {
        QString relative_path;
        QString filename;
        int index = 0;
        int count = 0;
        bool retries_failed = false;  // the file showed a failure when this attempt began
    };

    // A listing from the worker (or the local inventory: all up to date). Files still
    // to load whose last attempt failed stay "failed" with their reason.
    Listing apply_listing(const QList<file_info>& to_download, const QList<file_info>& up_to_date);
    // A download begins (a failure the file showed ends with it).
    void download_started(int index, int count, const QString& filename, const QString& relative_path);
    void download_finished(const QString& relative_path);
    void download_failed(const QString& relative_path, const QString& reason);
    // Another writer has the file: it waits for a later cycle, not counted as failed.
    void download_skipped(const QString& relative_path);

    // The VIP marks; every entry's `_vip` follows them.
    void set_vip_marks(const QSet<QString>& marks);
    const QSet<QString>& vip_marks() const { return _vip_marks; }

    const QList<Entry>& entries() const { return _entries; }
    bool empty() const { return _entries.isEmpty(); }
    Counts counts() const;
    // The reason of the file's failed download, or an empty text.
    QString failed_reason(const QString& relative_path) const { return _failed_reasons.value(relative_path); }
    const QHash<QString, QString>& failed_reasons() const { return _failed_reasons; }
    // The download begun last; it stays after the file arrived, and its relative_path
    // is emptied when that file failed or was skipped.
    const Download& download() const { return _download; }

private:
    void set_status(const QString& relative_path, const QString& status);
    void end_download(const QString& relative_path);

    using Signature = QList<std::tuple<QString, QString, qint64, QString>>;
    QList<Entry> _entries;
    Signature _last_signature;
    QHash<QString, QString> _failed_reasons;  // relative_path -> reason
    QSet<QString> _vip_marks;
    Download _download;
};
