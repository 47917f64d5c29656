// The release feed's answer as the update check reads it: the body through the
// JSON entry point, the tag as a version, the asset chosen for each system and
// the members the update record takes from the release and its asset.
#include "fuzz_support.h"

#include "core/json_input.h"
#include "updater/update_check.h"
#include "updater/update_linux.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ordered_json release;
    try {
        release = parse_json_input(fuzz::text(data, size));
    } catch (const JsonInputError&) {
        return 0;
    }
    if (!release.is_object()) return 0;
    try {
        (void)_parse_version(json_str(release, "tag_name"));
    } catch (const std::invalid_argument&) {
    }
    const ordered_json assets = release.contains("assets") ? release["assets"] : ordered_json();
    for (const char* os : {"Darwin", "Windows", "Linux"}) {
        const std::string key = platform_key(os);
        const auto asset = key == LINUX_PLATFORM_KEY ? choose_linux_asset(assets) : choose_asset(assets, key);
        if (!asset) continue;
        if (!asset->is_object()) fuzz::fail("the chosen asset is not an object");
        (void)json_str(*asset, "browser_download_url");
        (void)json_str(*asset, "name");
    }
    (void)json_str(release, "body");
    return 0;
}
