// An update archive as the installer unpacks it. Checked besides memory safety:
// nothing is written beside the target folder, and every link left in it points
// inside it.
#include "fuzz_support.h"

#include "updater/zip_extract.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& root, const fs::path& p) {
    const auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path work = fuzz::home().toStdString() + "/zip";
    const fs::path archive = work / "update.zip";
    const fs::path dest = work / "extract";
    std::error_code ec;
    fs::remove_all(dest, ec);
    fuzz::write_input(QString::fromStdString(archive.string()), data, size);
    try {
        extract_zip(archive, dest);
    } catch (const ZipError&) {
    } catch (const fs::filesystem_error&) {
    }
    for (const auto& e : fs::directory_iterator(work))
        if (e.path() != archive && e.path() != dest) fuzz::fail("an entry was written beside the target folder");
    if (fs::exists(dest)) {
        const fs::path root = fs::canonical(dest);
        for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_symlink()) continue;
            const fs::path resolved = fs::weakly_canonical(it->path(), ec);
            if (!ec && !inside(root, resolved)) fuzz::fail("a link in the folder points outside it");
        }
    }
    fs::remove_all(dest, ec);
    return 0;
}
