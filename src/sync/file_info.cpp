/*
 * Converts file records between JSON and the struct, and checks raw records before they are used.
 * Reading is lenient and puts defaults in place of bad members, so the two check functions look at
 * the JSON itself, where a missing size still differs from a real 0. Unknown members pass through
 * in both directions.
 */
#include "sync/file_info.h"

#include "core/json_number.h"

#include <array>
#include <string_view>

namespace {

// Keys that must not land in `extra`. "_vip" is listed although it is never read, so a value in
// the input is dropped and cannot be written out again.
constexpr std::array<std::string_view, 11> NAMED = {
    "relative_path", "filename", "size", "etag", "last_modified", "program_folder",
    "program_title", "program_type", "program_types", "download_url", "_vip"};

bool is_named(const std::string& key) {
    for (auto n : NAMED)
        if (n == key) return true;
    return false;
}

QString str_member(const ordered_json& r, const char* key) {
    return QString::fromStdString(json_str(r, key));
}

}  // namespace

file_info file_info_from_json(const ordered_json& r) {
    file_info f;
    if (!r.is_object()) return f;
    f.relative_path = str_member(r, "relative_path");
    f.filename = str_member(r, "filename");
    // A missing, mistyped or out-of-range size becomes 0.
    f.size = json_whole_member(r, "size", 0, FILE_SIZE_MAX).value_or(0);
    f.etag = str_member(r, "etag");
    f.last_modified = str_member(r, "last_modified");
    f.program_folder = str_member(r, "program_folder");
    f.program_title = str_member(r, "program_title");
    f.program_type = str_member(r, "program_type");
    // Entries that are not text are skipped; the others keep their order.
    if (auto it = r.find("program_types"); it != r.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_string()) f.program_types << QString::fromStdString(v.get<std::string>());
    f.download_url = str_member(r, "download_url");
    for (auto it = r.begin(); it != r.end(); ++it)
        if (!is_named(it.key())) f.extra[it.key()] = it.value();
    return f;
}

ordered_json file_info_to_json(const file_info& f) {
    ordered_json types = ordered_json::array();
    for (const auto& t : f.program_types) types.push_back(t.toStdString());
    ordered_json j = {
        {"relative_path", f.relative_path.toStdString()},
        {"filename", f.filename.toStdString()},
        {"size", f.size},
        {"etag", f.etag.toStdString()},
        {"last_modified", f.last_modified.toStdString()},
        {"program_folder", f.program_folder.toStdString()},
        {"program_title", f.program_title.toStdString()},
        {"program_type", f.program_type.toStdString()},
        {"program_types", types},
        {"download_url", f.download_url.toStdString()},
    };
    // Written last, so an equal key would replace a named member; records read above cannot cause
    // this, as is_named filters those keys out.
    if (f.extra.is_object())
        for (auto it = f.extra.begin(); it != f.extra.end(); ++it) j[it.key()] = it.value();
    return j;
}

std::string file_info_missing_field(const ordered_json& r) {
    // A value that is not an object lacks everything, so the first required name is returned.
    if (!r.is_object()) return "relative_path";
    auto rp = r.find("relative_path");
    if (rp == r.end() || !rp->is_string()) return "relative_path";
    auto et = r.find("etag");
    if (et == r.end() || !et->is_string()) return "etag";
    auto sz = r.find("size");
    if (sz == r.end() || !sz->is_number()) return "size";
    return {};
}

std::string file_info_invalid_field(const ordered_json& r) {
    if (!r.is_object()) return {};
    // A size of -1 or 8796093022209, one above the limit, gives "size". A missing or non-numeric
    // size gives an empty string, because file_info_missing_field reports that case.
    if (auto sz = r.find("size"); sz != r.end() && sz->is_number() && !json_whole_number(*sz, 0, FILE_SIZE_MAX))
        return "size";
    return {};
}

void register_sync_types() {
    // The static initialiser runs once, even when several threads call this together. The list is
    // registered under its alias too, because a signal may be declared with either name.
    static const bool done = [] {
        qRegisterMetaType<file_info>("file_info");
        qRegisterMetaType<QList<file_info>>("QList<file_info>");
        qRegisterMetaType<QList<file_info>>("file_info_list");
        return true;
    }();
    (void)done;
}
