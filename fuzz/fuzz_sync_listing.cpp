// The listing answer of the auth proxy as the sync worker meets it: the body read
// through the JSON entry point, its "files" turned into records and compared with
// a sync folder that already holds two of the files (with their meta entries).
// Checked besides memory safety: every planned file lies inside the folder, and
// no failure text carries a pre-signed URL.
#include "fuzz_support.h"

#include "core/json_input.h"
#include "sync/file_info.h"
#include "sync/sync_meta.h"
#include "sync/sync_plan.h"

#include <QDir>

namespace {

struct Folder {
    QString path;
    std::string meta_text;
};

// Files already synced: the seeds list them with the same etag and size.
const Folder& folder() {
    static const Folder f = [] {
        Folder out;
        out.path = fuzz::home() + "/sync";
        const struct {
            const char* rel;
            const char* etag;
            const char* bytes;
        } present[] = {{"Keynote_1/Agenda.pdf", "\"a1b2c3\"", "%PDF-1.4 agenda"},
                       {"Workshop_2/slides.pptx", "\"d4e5f6\"", "PK\x03\x04 slides"}};
        SyncMeta meta;
        for (const auto& p : present) {
            const QByteArray bytes(p.bytes);
            const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.constData());
            fuzz::write_input(out.path + "/" + p.rel, data, size_t(bytes.size()));
            file_info fi;
            fi.relative_path = p.rel;
            fi.filename = QString(p.rel).section('/', -1);
            fi.etag = p.etag;
            fi.size = bytes.size();
            meta.set(p.rel, make_meta_entry(fi, "2026-04-14T18:12:00"));
        }
        out.meta_text = meta.dump();
        return out;
    }();
    return f;
}

const std::string URL_MARK = "Signature=";

// A failure text quotes a pre-signed URL that nothing else in the listing holds.
bool leaks_url(const std::string& message, const ordered_json& files) {
    if (!files.is_array()) return false;
    ordered_json without_urls = files;
    std::vector<std::string> urls;
    for (auto& r : without_urls) {
        if (!r.is_object()) continue;
        auto it = r.find("download_url");
        if (it == r.end()) continue;
        if (it->is_string() && it->get_ref<const std::string&>().find(URL_MARK) != std::string::npos)
            urls.push_back(*it);
        r.erase(it);
    }
    const std::string rest = without_urls.dump();
    for (const auto& u : urls)
        if (message.find(u) != std::string::npos && rest.find(u) == std::string::npos) return true;
    return false;
}

void check_inside(const file_info_list& list, const QString& root) {
    for (const file_info& f : list) {
        const QString target = QDir::cleanPath(root + "/" + f.relative_path);
        if (!target.startsWith(root + "/")) fuzz::fail("a planned file lies outside the sync folder");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folder& dir = folder();
    const std::string_view input = fuzz::text(data, size);
    ordered_json body;
    try {
        body = parse_json_input(input);
    } catch (const JsonInputError& e) {
        if (input.find(URL_MARK) != std::string_view::npos && std::string(e.what()).find(URL_MARK) != std::string::npos)
            fuzz::fail("a parse error quotes the input");
        return 0;
    }
    if (!body.is_object()) return 0;
    const auto it = body.find("files");
    if (it == body.end()) return 0;
    const ordered_json& files = *it;
    if (files.is_array()) {
        for (const auto& record : files) {
            if (!record.is_object()) continue;
            (void)file_info_missing_field(record);
            (void)file_info_to_json(file_info_from_json(record));
        }
    }
    const uint8_t* meta = reinterpret_cast<const uint8_t*>(dir.meta_text.data());
    fuzz::write_input(sync_meta_path(dir.path), meta, dir.meta_text.size());
    try {
        const SyncPlan plan = compute_sync_plan(files, dir.path);
        const QString root = QDir(dir.path).absolutePath();
        check_inside(plan.to_download, root);
        check_inside(plan.up_to_date, root);
    } catch (const std::exception& e) {
        if (leaks_url(e.what(), files)) fuzz::fail("a failure text carries a download URL");
    }
    return 0;
}
