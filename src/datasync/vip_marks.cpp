/*
 * Keeps the set of VIP paths in one JSON file. Reading falls back to an empty set, and an update
 * is a read, change and write under one lock.
 */
#include "datasync/vip_marks.h"

#include "core/file_lock.h"
#include "core/json_io.h"
#include "core/paths.h"

#include <QFileInfo>
#include <QStringList>

QString vip_file_path() { return orvi_dir() + "/vip_files.json"; }

QSet<QString> load_vip_marks() {
    QSet<QString> marks;
    if (!QFileInfo::exists(vip_file_path())) return marks;
    try {
        const ordered_json j = read_json_file(vip_file_path());
        if (!j.is_array()) return marks;
        for (const auto& v : j)
            if (v.is_string()) marks.insert(QString::fromStdString(v.get<std::string>()));
    } catch (const std::exception&) {
        // A failure part way through the array must not return half the marks.
        marks.clear();
    }
    return marks;
}

QSet<QString> update_vip_mark(const QString& relative_path, bool is_vip) {
    ensure_orvi_dir();
    const QString path = vip_file_path();
    // Taken before the read, so no other holder of the lock can write between this read and the
    // write below.
    FileUpdateLock lock(path);
    QSet<QString> marks = load_vip_marks();
    if (is_vip) marks.insert(relative_path);
    else marks.remove(relative_path);

    // A QSet has no fixed order; sorting makes equal sets give equal files.
    QStringList sorted(marks.begin(), marks.end());
    sorted.sort();
    ordered_json arr = ordered_json::array();
    for (const QString& p : sorted) arr.push_back(p.toStdString());
    write_json_one_line(path, arr);
    make_owner_only(path);
    return marks;
}
