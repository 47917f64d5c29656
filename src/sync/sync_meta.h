#pragma once
// The sync meta file ".orvi_sync_meta.json": one per sync folder, the one place
// where the engine remembers which version of which file it has downloaded.
// Top level: an object keyed by `relative_path`, members in the order in which
// they were first added; each value an entry object
// {etag, size, synced_at, filename, program_folder, program_title, program_type,
//  program_types, last_modified}. Written with two-blank indentation, non-ASCII
// characters as \u escapes, replaced atomically.
#include "sync/file_info.h"

#include <QString>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

inline const QString SYNC_META_FILE = QStringLiteral(".orvi_sync_meta.json");

// The meta record: the file's top-level object, with member order kept and a
// hash index so that folders with many thousands of files stay fast.
class SyncMeta {
public:
    using Entries = std::vector<std::pair<std::string, ordered_json>>;

    // The entry under `relative_path`, or nullptr.
    const ordered_json* find(const std::string& relative_path) const;
    ordered_json* find(const std::string& relative_path);
    // Replaces the entry (keeping its place) or appends it.
    void set(const std::string& relative_path, ordered_json entry);

    const Entries& entries() const { return _entries; }
    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }

    // The written form (same bytes as dump_indented of to_json()).
    std::string dump() const;
    ordered_json to_json() const;
    // Builds the record from JSON text; invalid JSON or a top level that is not an
    // object gives an empty record.
    static SyncMeta parse(const std::string& text);

private:
    Entries _entries;
    std::unordered_map<std::string, size_t> _index;
    // Each entry's written text ("  \"key\": {...}"), kept between writes so that
    // rewriting the file after every download does not serialise every entry
    // again; empty when the entry may have changed.
    mutable std::vector<std::string> _written;
};

// Reads the folder's meta file. A missing, unreadable or malformed file (or one
// whose top level is not an object) gives an empty record. Never fails.
SyncMeta _load_meta(const QString& sync_folder);
// How a meta-file write meets the disk. Both write the whole record into a
// temporary file beside the meta file and rename it over the old one, so a
// process killed at any moment leaves either the old or the new file whole.
enum class MetaWrite {
    // Waits until the file system has the new content on disk before the rename.
    durable,
    // Does not wait for the disk: the rewrite after each of many downloaded files
    // costs a file-system write instead of a disk flush.
    replace,
};

// Writes the whole record to the folder's meta file. Throws FileError. A writer
// that shares the folder with others goes through MetaWriter (sync_meta_writer.h),
// which changes only its own entries.
void _save_meta(const QString& sync_folder, const SyncMeta& meta, MetaWrite how = MetaWrite::durable);
// Writes `text` (a record's dump()) as the folder's meta file. Throws FileError.
void save_meta_text(const QString& sync_folder, const std::string& text, MetaWrite how);

// Path of the folder's meta file.
QString sync_meta_path(const QString& sync_folder);

// A fresh entry for a downloaded file, members in their written order.
ordered_json make_meta_entry(const file_info& f, const QString& synced_at);
// Local date and time now, ISO 8601 without zone, to the microsecond; the
// fraction is left out when it is zero ("2026-04-14T18:12:00.123456").
QString synced_at_now();

// The descriptive members of an entry, in their written order.
inline constexpr const char* META_DESCRIPTIVE_MEMBERS[] = {
    "filename", "program_folder", "program_title", "program_type", "program_types", "last_modified"};
