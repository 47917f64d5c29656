/*
 * Turns the folder's meta file into a file list without hashing or opening the listed files. Each
 * entry is checked against the disk by its relative path, filtered by type, then copied field by
 * field. Gaps in the entry are filled from the path or from the file itself.
 */
#include "sync/local_inventory.h"

#include "core/json_number.h"
#include "sync/sync_meta.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

QString entry_str(const ordered_json& e, const char* key) {
    return QString::fromStdString(json_str(e, key));
}

}  // namespace

file_info_list load_local_synced_files(const QString& sync_folder) {
    const SyncMeta meta = _load_meta(sync_folder);
    const QDir folder(sync_folder);
    file_info_list out;
    out.reserve(qsizetype(meta.size()));
    for (const auto& [key, entry] : meta.entries()) {
        // Checked before the file's existence, so one malformed entry ends the whole load even if
        // its file is gone.
        if (!entry.is_object())
            throw std::runtime_error("meta entry for \"" + key + "\" is not an object");
        const QString rel = QString::fromStdString(key);
        const QFileInfo local(folder.filePath(rel));
        if (!local.exists()) continue;
        if (entry_str(entry, "program_type").trimmed().compare(QLatin1String("blocker"), Qt::CaseInsensitive) == 0)
            continue;

        const QStringList parts = rel.split(QLatin1Char('/'));
        file_info f;
        f.relative_path = rel;
        f.filename = entry_str(entry, "filename");
        // split gives at least one part, so last() is valid even for a key without a slash.
        if (f.filename.isEmpty()) f.filename = parts.last();
        f.program_folder = entry_str(entry, "program_folder");
        // "A/b/c.pdf" gives the folder "A"; "c.pdf" has no folder part and leaves the field empty.
        if (f.program_folder.isEmpty() && parts.size() >= 2) f.program_folder = parts.first();
        f.program_title = entry_str(entry, "program_title");
        f.program_type = entry_str(entry, "program_type");
        f.last_modified = entry_str(entry, "last_modified");
        f.etag = entry_str(entry, "etag");
        if (auto it = entry.find("program_types"); it != entry.end() && it->is_array())
            for (const auto& v : *it)
                if (v.is_string()) f.program_types << QString::fromStdString(v.get<std::string>());
        // A size that is missing or not a byte count: the file's own size.
        f.size = json_whole_member(entry, "size", 0, FILE_SIZE_MAX).value_or(local.size());
        out.append(std::move(f));
    }
    return out;
}
