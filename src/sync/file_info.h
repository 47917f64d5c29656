#pragma once
// The `file_info` record: one file of an event, as the remote listing delivers
// it, as the sync plan sorts it, as the worker downloads it and as the gallery
// shows it.
#include "core/json_io.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The largest `size` taken from a listing or a meta file: 8 TiB, above the
// largest object the file store holds. Larger (or negative, or fractional)
// values are refused; summed over any listing that fits the JSON limit, sizes
// up to this bound cannot overflow.
constexpr qint64 FILE_SIZE_MAX = qint64(1) << 43;

struct file_info {
    QString relative_path;   // key of the meta file and of the VIP marks; "/"-separated
    QString filename;        // name shown to the user
    qint64 size = 0;         // bytes of the stored object
    QString etag;            // entity tag; changes whenever the content changes
    QString last_modified;   // ISO 8601 upload time; may be empty
    QString program_folder;  // programme folder; its last "_" part is the programme number
    QString program_title;
    QString program_type;
    QStringList program_types;  // empty: `program_type` alone counts
    QString download_url;    // pre-signed URL; empty in records of the local inventory. Never print it.
    bool _vip = false;       // set only by the gallery; never sent, never stored
    // Members of the listing that the system does not read, carried along unchanged.
    ordered_json extra = ordered_json::object();
};

using file_info_list = QList<file_info>;

// A listing record (JSON object) as a `file_info`. Missing or mistyped members
// give empty values; use file_info_missing_field() to check the required ones.
file_info file_info_from_json(const ordered_json& record);
// The record as a JSON object (named members first, then `extra`); without `_vip`.
ordered_json file_info_to_json(const file_info& f);
// The first of "relative_path", "etag", "size" that the listing record lacks
// (or holds with the wrong type), or an empty string when all are there.
std::string file_info_missing_field(const ordered_json& record);
// "size" when the record's `size` is a number but not a whole number from 0 to
// FILE_SIZE_MAX, otherwise an empty string. Such a record is skipped alone.
std::string file_info_invalid_field(const ordered_json& record);

Q_DECLARE_METATYPE(file_info)

// Registers `file_info` and `QList<file_info>` for queued signals. Idempotent;
// SyncWorker calls it itself.
void register_sync_types();
