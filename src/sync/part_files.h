#pragma once
// A download's own files beside its target, and how their names are told apart
// from the names a listing may use.
//
// While a file downloads, three files live beside its target:
//   the temporary file   ".<name>.orvi-part"       (renamed over the target when whole)
//   its description      ".<name>.orvi-part.json"  (the version a kept beginning belongs to)
//   the download lock    ".<name>.orvi-part.lock"  (one writer per target)
// and, for moments, the files on their way to replace these (the description's
// ".XXXXXX" while it is written, the lock's ".rmlock" while a stale lock is taken
// over). For a name so long that one of these would exceed what a file system
// takes for one name (255 bytes, or 255 UTF-16 units on Windows), the plain form is
// replaced by a short hashed one, ".orvi-part-<32 hex digits>" (plus ".json",
// ".lock"), so every name the file system accepts can be synced. Ordinary names
// keep the plain form, which files left by earlier versions use. The two forms
// never meet: a plain name ends in ".orvi-part", a hashed one in a hex digit.
//
// The names a listing must not use are compared as the file systems of Windows
// and macOS compare them: without regard to case, Unicode normalisation, or (on
// Windows) trailing dots and blanks.
#include "sync/file_info.h"

#include <QLockFile>
#include <QString>

#include <optional>

// The longest name (in the file system's units) whose temporary names keep the
// plain form: 255 less ".", ".orvi-part" and the longest suffix added to that
// (".json" + ".XXXXXX", ".lock" + ".rmlock").
inline constexpr int PLAIN_PART_NAME_MAX = 255 - 11 - 12;

// The hidden temporary file of a download target.
QString part_path_for(const QString& local_path);
// The description of the version a kept temporary file belongs to.
QString part_info_path_for(const QString& local_path);
// The lock file held while a download writes to `local_path`.
QString download_lock_path_for(const QString& local_path);
// The temporary file's name (one path segment) for a target named `file_name`.
QString part_name_for(const QString& file_name);

// What a temporary name is, by its last suffix.
enum class PartFileKind { none, part, description, lock, other };
// The kind of a download's own file named `file_name` (one path segment): none
// for every other name. "other" is a file on its way to replace one of them.
PartFileKind part_file_kind(const QString& file_name);
// True for the name of a download's temporary file, its lock, its description, or
// a file on its way to replace one of these (a hidden name that holds
// ".orvi-part"), in any case and normalisation.
bool is_download_temp_name(const QString& file_name);

// How a file system that ignores case and normalisation sees one path segment:
// case-folded, in Unicode normalisation `form`, trailing dots and blanks removed.
QString folded_segment(const QString& segment, QString::NormalizationForm form = QString::NormalizationForm_C);
// The same for a "/"-separated relative path, segment by segment.
QString folded_path(const QString& relative_path);

// A download lock that nobody can show to be alive (its holder on another
// computer, or a lock file that is empty or unreadable) is taken over once it is
// older than this. A holder on this computer that runs is never taken over; one
// that has died is taken over at once.
inline constexpr qint64 DOWNLOAD_LOCK_STALE_MS = 60LL * 60 * 1000;

enum class DownloadLockTake {
    taken,    // this caller holds the lock now
    held,     // another download holds it
    failed,   // the lock file cannot be created
};
// Tries once, without waiting, to take the download lock `lock` (a QLockFile on
// download_lock_path_for(...)).
DownloadLockTake take_download_lock(QLockFile& lock);

// The description of a kept beginning: the version it belongs to (the record's
// etag, size and last_modified) and, when known, the event whose download keeps
// it ("event_id"), so that a clean-up by another event's worker leaves it alone.
ordered_json part_description(const file_info& f, const QString& event_id);
// What a description file says; none when it is missing, too large or not a
// description.
struct PartDescription {
    ordered_json version;  // etag, size, last_modified as written
    QString event_id;      // empty when the writer did not say (earlier versions)
};
std::optional<PartDescription> read_part_description(const QString& info_path);
// The description file's object as it stands (bounded read); none when it is
// missing, too large or not a JSON object.
std::optional<ordered_json> read_part_description_json(const QString& info_path);
// True when the description names the record's version.
bool part_describes(const PartDescription& d, const file_info& f);
