/*
 * Finds leftover download files under the sync folder and deletes those no later download would
 * continue. The listing is first indexed by temporary file path, then a scan of the tree groups
 * what is on disk under the same path. For each group, unwanted weighs the description against the
 * listing. Deletion happens under the group's download lock, and the scan is complete before the
 * first file goes.
 */
#include "sync/part_cleanup.h"

#include "sync/part_files.h"
#include "sync/sync_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMap>

#include <filesystem>

namespace {

struct Listed {
    // Points into the lists passed to clean_kept_parts, which must outlive the index.
    const file_info* f = nullptr;
    bool wanted = false;  // still to download
};

struct Group {
    bool part = false;
    bool description = false;
    bool lock = false;
};

QString part_key(const QString& folder, const QString& rel) {
    // Cleaned like the scanned paths, because the two are matched as plain strings.
    return QDir::cleanPath(part_path_for(QDir(folder).filePath(rel)));
}

bool remove_file(const QString& path) {
    std::error_code ec;
    // False also when nothing was there, so the count covers only files this call deleted.
    return std::filesystem::remove(fs_path(path), ec) && !ec;
}

// True when the group's temporary file and description are to go.
bool unwanted(const Group& g, const QString& part_path, const Listed* listed, const QString& event_id) {
    const auto d = g.description ? read_part_description(part_path + QStringLiteral(".json")) : std::nullopt;
    // A listed file keeps its beginning only if it is still to download and the description
    // matches its version. A missing part or an unreadable description fails this too.
    if (listed) return !(listed->wanted && g.part && d && part_describes(*d, *listed->f));
    if (!g.part || !d) return true;  // nothing any download would continue
    // With an empty event id, a complete pair for an unlisted file stays.
    return !event_id.isEmpty() && d->event_id == event_id;
}

}  // namespace

int clean_kept_parts(const QString& sync_folder, const QString& event_id, const file_info_list& to_download,
                     const file_info_list& listed_files) {
    const QString root = QDir::cleanPath(QDir(sync_folder).absolutePath());
    QHash<QString, Listed> listed;
    for (const file_info& f : listed_files) listed.insert(part_key(root, f.relative_path), {&f, false});
    // Inserted second so that it replaces an entry with the same path from the other list: a file
    // in both counts as wanted.
    for (const file_info& f : to_download) listed.insert(part_key(root, f.relative_path), {&f, true});

    // The temporary files there are, grouped by the temporary file they belong to.
    QMap<QString, Group> groups;
    const QString thumbs = root + QStringLiteral("/.orvi_thumbs/");
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next());
        const QString name = it.fileName();
        if (!name.startsWith(QLatin1Char('.')) || path.startsWith(thumbs)) continue;
        switch (part_file_kind(name)) {
        case PartFileKind::part: groups[path].part = true; break;
        // ".json" and ".lock" are five characters each: ".a.txt.orvi-part.json" falls into the
        // group ".a.txt.orvi-part".
        case PartFileKind::description: groups[path.chopped(5)].description = true; break;
        case PartFileKind::lock: groups[path.chopped(5)].lock = true; break;
        case PartFileKind::none:
        case PartFileKind::other: break;
        }
    }

    int removed = 0;
    for (auto g = groups.cbegin(); g != groups.cend(); ++g) {
        const QString& part_path = g.key();
        const auto l = listed.constFind(part_path);
        const Listed* entry = l == listed.cend() ? nullptr : &*l;
        const bool drop = (g->part || g->description) && unwanted(*g, part_path, entry, event_id);
        // A group with nothing to drop still goes on if it has a lock file, since that may be a
        // leftover.
        if (!drop && !g->lock) continue;
        // A download that holds the lock is writing these files now.
        QLockFile lock(part_path + QStringLiteral(".lock"));
        // Both a held lock and one that cannot be created leave the group untouched.
        if (take_download_lock(lock) != DownloadLockTake::taken) continue;
        if (drop) {
            if (g->part && remove_file(part_path)) ++removed;
            if (g->description && remove_file(part_path + QStringLiteral(".json"))) ++removed;
        }
        lock.unlock();  // removes the lock file, also one left behind
        // Counts only a lock file seen by the scan, not one that taking the lock has just created.
        // A group that loses all three files adds 3.
        if (g->lock) ++removed;
    }
    return removed;
}
