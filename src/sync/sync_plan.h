#pragma once
// The sync plan: which listed files must be downloaded and which are already up
// to date in the sync folder.
#include "sync/file_info.h"

#include <QStringList>

struct SyncPlan {
    file_info_list to_download;  // in listing order, with their download URLs
    file_info_list up_to_date;   // in listing order
    qint64 total_download_size = 0;
    // Records whose relative_path was refused (not canonical, reserved, outside
    // the folder, or in conflict with another): "{printable path} ({why})".
    QStringList refused;
};

// Compares the listing (a JSON array of listing records) with the folder's meta
// file and the files on disk. A file is up to date when it exists, has a meta
// entry and the entry's etag and size equal the record's; for such files the
// non-empty descriptive values of the listing are written into the entry (the
// entries that changed are merged into the meta file once, under its lock).
// Records whose relative_path is not canonical or names one of the folder's own
// files are refused with
// "  SECURITY: Path refused ({why}): {rel}", those whose target lies outside the
// folder with "  SECURITY: Path traversal blocked: {rel}". Records that cannot
// be put in place are refused with "  Sync: Path refused ({why}): {rel}": two
// listed paths that differ only in case or Unicode normalisation (both), a file
// listed beside a folder of the same name (the file), and a file whose target is
// a folder on disk. All of these are in neither list but in `refused`.
// Throws std::runtime_error when a record lacks relative_path, etag or size, and
// FileError when the meta file cannot be written.
SyncPlan compute_sync_plan(const ordered_json& remote_files, const QString& sync_folder);
