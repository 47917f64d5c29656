/*
 * Gives each file of an event one status, from two kinds of input. apply_listing rebuilds all
 * entries from a full listing, and the download_ methods then change single files between
 * listings. The kept failure reasons tie the two together: a rebuilt entry that is still to load
 * turns "failed" again if a reason for its path is left. VIP marks are held apart from the entries
 * and copied into them, so they outlast a rebuild.
 */
#include "datasync/sync_file_states.h"

SyncFileStates::Listing SyncFileStates::apply_listing(const QList<file_info>& to_download,
                                                      const QList<file_info>& up_to_date) {
    Listing result;
    if (to_download.isEmpty() && up_to_date.isEmpty() && !_entries.isEmpty()) return result;

    QList<Entry> entries;
    entries.reserve(up_to_date.size() + to_download.size());
    for (const file_info& f : up_to_date) entries.append({f, QStringLiteral("synced")});
    for (const file_info& f : to_download) entries.append({f, QStringLiteral("pending")});
    // Holds the statuses as listed, before failures are put in. A file that failed and is listed
    // as pending again thus gives the same signature, and its entry stays "failed". A file listed
    // as pending and then as synced counts as a change, even though download_finished had already
    // set its entry to "synced".
    Signature signature;
    signature.reserve(entries.size());
    for (const Entry& e : std::as_const(entries))
        signature.append({e.file.relative_path, e.file.etag, e.file.size, e.status});
    // The first listing counts as a change even when empty: the window has yet to show it.
    if (signature == _last_signature && !_entries.isEmpty()) return result;
    result.changed = true;

    // Must be read from the old entries, before they are replaced. Failed files count as waiting:
    // with a failed and b synced before, a listing that wants a again is not newly pending, but
    // one that wants a and b is, because of b.
    QSet<QString> waiting;
    for (const Entry& e : std::as_const(_entries))
        if (e.status != "synced") waiting.insert(e.file.relative_path);
    for (const file_info& f : to_download)
        if (!waiting.contains(f.relative_path)) result.newly_pending = true;

    // A file whose last attempt failed keeps saying so until it is tried again.
    QHash<QString, QString> failed;
    // Only reasons of files this listing still wants are carried over; those of files now synced
    // or no longer listed are dropped. They are gathered in a separate hash because the loop is
    // still reading the old one.
    for (Entry& e : entries) {
        e.file._vip = _vip_marks.contains(e.file.relative_path);
        const auto reason = _failed_reasons.constFind(e.file.relative_path);
        if (e.status != "pending" || reason == _failed_reasons.cend()) continue;
        e.status = QStringLiteral("failed");
        failed.insert(e.file.relative_path, *reason);
    }
    _failed_reasons = failed;
    _last_signature = signature;
    _entries = entries;
    return result;
}

void SyncFileStates::download_started(int index, int count, const QString& filename, const QString& relative_path) {
    // A new attempt: a failure of the last one is no longer the file's state.
    const bool retries_failed = _failed_reasons.remove(relative_path) > 0;
    // The removal above both drops the old reason and tells whether there was one, so the flag
    // records how the file looked before this attempt.
    _download = {relative_path, filename, index, count, retries_failed};
    if (retries_failed) set_status(relative_path, QStringLiteral("pending"));
}

void SyncFileStates::download_finished(const QString& relative_path) {
    _failed_reasons.remove(relative_path);
    set_status(relative_path, QStringLiteral("synced"));
}

void SyncFileStates::download_failed(const QString& relative_path, const QString& reason) {
    end_download(relative_path);
    _failed_reasons.insert(relative_path, reason);
    set_status(relative_path, QStringLiteral("failed"));
}

void SyncFileStates::download_skipped(const QString& relative_path) {
    end_download(relative_path);
    _failed_reasons.remove(relative_path);
    set_status(relative_path, QStringLiteral("pending"));
}

void SyncFileStates::set_vip_marks(const QSet<QString>& marks) {
    _vip_marks = marks;
    for (Entry& e : _entries) e.file._vip = _vip_marks.contains(e.file.relative_path);
}

SyncFileStates::Counts SyncFileStates::counts() const {
    Counts c;
    c.total = int(_entries.size());
    // Synced files are what remains: a total of 10 with 3 pending and 1 failed means 6 synced.
    for (const Entry& e : _entries) {
        if (e.status == "pending") ++c.pending;
        else if (e.status == "failed") ++c.failed;
    }
    return c;
}

void SyncFileStates::set_status(const QString& relative_path, const QString& status) {
    // A path that is not in the listing changes nothing.
    for (Entry& e : _entries)
        if (e.file.relative_path == relative_path) e.status = status;
}

void SyncFileStates::end_download(const QString& relative_path) {
    // A report about another file leaves the current download as it is.
    if (_download.relative_path == relative_path) _download.relative_path.clear();
}
