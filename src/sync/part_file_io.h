#pragma once
// How a download touches the disk where a link could lead it astray or a power
// loss could leave it with bytes it never wrote.
//
// - A download's temporary file is opened without following a link, and what
//   was opened is checked: a regular file with one name. A link or a second
//   name (a hard link) planted at its place would otherwise let the download
//   write outside the sync folder.
// - No component of a target's path inside the sync folder may be a link (a
//   symbolic link, or a junction or other reparse point on Windows).
// - What a kept beginning holds is forced to the disk before its description
//   vouches for it; the description also names the boot it was written in, so
//   that after a restart only what was forced to the disk is trusted.
#include <QFile>
#include <QString>

#include <optional>

// The identity of an open file or of the file at a path (device and file number).
struct FileIdentity {
    quint64 device = 0;
    quint64 file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Opens the temporary file at `path` for a download, never through a link.
// `create`: the file must not exist yet and is made (write only); otherwise the
// existing file is opened for reading and writing. What was opened must be a
// regular file with exactly one name. On success `file` is open (unbuffered) and
// `opened` names it; otherwise `why` says what was refused and nothing was
// written.
bool open_part_file(QFile& file, const QString& path, bool create, FileIdentity& opened, QString& why);

// The identity of the file at `path` itself (a link is not followed); none when
// nothing is there or it is not a regular file.
std::optional<FileIdentity> regular_file_identity(const QString& path);

// Forces what was written to `file` (an open file) onto the disk.
bool flush_to_disk(QFile& file);

// The first component of `path` below `folder`, the last one included, that is a
// link (symbolic link; junction or other reparse point on Windows), as a path;
// empty when there is none. A `path` that does not lie below `folder` (compared
// as written) counts as a link at `path` itself.
QString link_on_path(const QString& folder, const QString& path);

// Names the current run of the operating system: the same for every process
// until the machine restarts. Empty when it cannot be told.
QString boot_session();
