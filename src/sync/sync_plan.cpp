#include "sync/sync_plan.h"

#include "core/json_number.h"
#include "core/print.h"
#include "sync/part_files.h"
#include "sync/sync_meta.h"
#include "sync/sync_meta_writer.h"
#include "sync/sync_paths.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <stdexcept>

namespace {

bool entry_matches(const ordered_json* entry, const file_info& f) {
    if (!entry || !entry->is_object() || entry->empty()) return false;
    const auto etag = entry->find("etag");
    const auto size = entry->find("size");
    if (etag == entry->end() || !etag->is_string() || size == entry->end()) return false;
    const std::optional<long long> stored = json_whole_number(*size, 0, FILE_SIZE_MAX);
    return stored && etag->get<std::string>() == f.etag.toStdString() && *stored == f.size;
}

ordered_json descriptive_value(const file_info& f, std::string_view member) {
    if (member == "filename") return f.filename.toStdString();
    if (member == "program_folder") return f.program_folder.toStdString();
    if (member == "program_title") return f.program_title.toStdString();
    if (member == "program_type") return f.program_type.toStdString();
    if (member == "last_modified") return f.last_modified.toStdString();
    ordered_json types = ordered_json::array();
    for (const auto& t : f.program_types) types.push_back(t.toStdString());
    return types;
}

// Writes the listing's non-empty descriptive values into the entry; true when
// anything changed. A member that was missing is appended at the end.
bool refresh_descriptive(ordered_json& entry, const file_info& f) {
    bool changed = false;
    for (const char* member : META_DESCRIPTIVE_MEMBERS) {
        ordered_json v = descriptive_value(f, member);
        if (v.empty() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
        auto it = entry.find(member);
        if (it != entry.end() && *it == v) continue;
        entry[member] = std::move(v);
        changed = true;
    }
    return changed;
}

// The record as one line, without its download URL (never printed).
std::string record_for_output(const ordered_json& record) {
    ordered_json r = record;
    if (r.is_object()) r.erase("download_url");
    return dump_one_line(r);
}

}  // namespace

SyncPlan compute_sync_plan(const ordered_json& remote_files, const QString& sync_folder) {
    if (!remote_files.is_array()) throw std::runtime_error("file listing is not an array");
    SyncMeta meta = _load_meta(sync_folder);
    SyncFolderPaths paths(sync_folder);
    SyncPlan plan;
    // Only the entries refreshed here are written, merged into the file as it is
    // then (another worker may share the folder).
    MetaWriter refreshed(sync_folder);

    struct Candidate {
        file_info f;
        SyncFolderPaths::Target target;
        QString key;  // the path as a volume that ignores case and normalisation sees it
    };
    std::vector<Candidate> candidates;
    for (const auto& record : remote_files) {
        if (const std::string missing = file_info_missing_field(record); !missing.empty())
            throw std::runtime_error("file record without " + missing + ": " + record_for_output(record));
        if (const std::string bad = file_info_invalid_field(record); !bad.empty()) {
            print_line(QStringLiteral("  Record skipped (%1 out of range): %2")
                           .arg(QString::fromStdString(bad),
                                printable_path(QString::fromStdString(json_str(record, "relative_path")))));
            continue;
        }
        file_info f = file_info_from_json(record);
        if (const QString why = listing_path_refusal(f.relative_path); !why.isEmpty()) {
            const QString shown = printable_path(f.relative_path);
            const bool climbs = why == QLatin1String("dot segment") || why == QLatin1String("absolute path");
            print_line(climbs ? "  SECURITY: Path traversal blocked: " + shown
                              : "  SECURITY: Path refused (" + why + "): " + shown);
            plan.refused << shown + " (" + why + ")";
            continue;
        }
        const auto target = paths.resolve(f.relative_path);
        if (!target) {
            print_line("  SECURITY: Path traversal blocked: " + printable_path(f.relative_path));
            plan.refused << printable_path(f.relative_path) + QStringLiteral(" (outside the folder)");
            continue;
        }
        QString key = folded_path(f.relative_path);
        candidates.push_back({std::move(f), *target, std::move(key)});
    }

    // Paths that one file system keeps apart and another does not: two listed
    // names that differ only in case or normalisation would be one file on
    // Windows and macOS (each download replacing the other), and a file listed
    // beside a folder of its name can never be put in place. Such records are
    // refused, every cycle the same, instead of failing after their download.
    QHash<QString, QSet<QString>> spellings;  // key -> listed paths
    QSet<QString> folders;                    // keys of the folders the listing uses
    for (const Candidate& c : candidates) {
        spellings[c.key].insert(c.f.relative_path);
        for (qsizetype at = c.key.indexOf(QLatin1Char('/')); at >= 0; at = c.key.indexOf(QLatin1Char('/'), at + 1))
            folders.insert(c.key.left(at));
    }

    for (Candidate& c : candidates) {
        file_info& f = c.f;
        QString conflict;
        if (spellings.value(c.key).size() > 1) conflict = QStringLiteral("listed again in another case or form");
        else if (folders.contains(c.key)) conflict = QStringLiteral("listed as a file and as a folder");
        else if (c.target.folder) conflict = QStringLiteral("a folder of that name is in the way");
        if (!conflict.isEmpty()) {
            const QString shown = printable_path(f.relative_path);
            print_line("  Sync: Path refused (" + conflict + "): " + shown);
            plan.refused << shown + " (" + conflict + ")";
            continue;
        }
        ordered_json* entry = meta.find(f.relative_path.toStdString());
        if (c.target.exists && entry_matches(entry, f)) {
            if (refresh_descriptive(*entry, f)) refreshed.set(f.relative_path.toStdString(), *entry);
            plan.up_to_date.append(std::move(f));
        } else {
            plan.total_download_size += f.size;
            plan.to_download.append(std::move(f));
        }
    }
    refreshed.write();
    return plan;
}
