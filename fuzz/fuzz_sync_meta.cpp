// The sync folder's meta file, which a user or another program may have changed:
// parsed as text, read from the folder, written back and read again. Checked
// besides memory safety: the written form reads back as the same record.
#include "fuzz_support.h"

#include "sync/sync_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString folder = fuzz::home() + "/sync";
    const SyncMeta parsed = SyncMeta::parse(std::string(fuzz::text(data, size)));

    fuzz::write_input(sync_meta_path(folder), data, size);
    SyncMeta meta = _load_meta(folder);
    if (meta.size() != parsed.size()) fuzz::fail("the file and its text give different records");
    for (const auto& [rel, entry] : meta.entries()) {
        if (!meta.find(rel)) fuzz::fail("an entry cannot be found by its key");
        (void)entry;
    }
    const std::string written = meta.dump();
    if (SyncMeta::parse(written).dump() != written) fuzz::fail("the written form does not read back the same");

    file_info f;
    f.relative_path = "Keynote_1/Agenda.pdf";
    f.etag = "\"a1b2c3\"";
    f.size = 15;
    meta.set(f.relative_path.toStdString(), make_meta_entry(f, "2026-04-14T18:12:00"));
    try {
        _save_meta(folder, meta, MetaWrite::replace);
    } catch (const FileError&) {
        return 0;
    }
    if (_load_meta(folder).dump() != meta.dump()) fuzz::fail("a saved record does not load back the same");
    return 0;
}
