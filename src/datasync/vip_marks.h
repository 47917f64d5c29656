#pragma once
// The VIP marks: ~/.orvi/vip_files.json, one JSON array (on one line) of the
// relative paths marked VIP, shared by every Data Sync window of every event.
// No widgets.
#include <QSet>
#include <QString>

QString vip_file_path();

// The marks in the file; a missing or unreadable file (or one that holds no JSON
// array) gives no marks.
QSet<QString> load_vip_marks();

// Sets or clears one mark: under the file's lock the file is read afresh, the one
// path added or removed and the whole set written back (sorted, owner-only), so
// that marks another window set meanwhile stay. Returns the marks as written.
// Throws FileError.
QSet<QString> update_vip_mark(const QString& relative_path, bool is_vip);
