// config.json and the event history as a user or another program may have left
// them: loaded, and merged with a window's change under the file's lock.
#include "fuzz_support.h"

#include "core/config.h"
#include "core/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)fuzz::home();
    fuzz::write_input(CONFIG_PATH(), data, size);
    fuzz::write_input(HISTORY_PATH(), data, size);
    (void)load_history();
    ordered_json before;
    try {
        before = load_config();
    } catch (const FileError&) {
        return 0;
    }
    if (!before.is_object()) fuzz::fail("the configuration is not an object");
    const ordered_json defaults = DEFAULT_CONFIG();
    for (const auto& [key, value] : defaults.items())
        if (!before.contains(key)) fuzz::fail("a default key is missing");
    ordered_json after = before;
    after["language"] = before.value("language", ordered_json()) == "en" ? "de" : "en";
    try {
        const ordered_json written = save_config_changes(before, after);
        if (written["language"] != after["language"]) fuzz::fail("a changed key was not written");
        if (load_config()["language"] != after["language"]) fuzz::fail("a written key does not load back");
    } catch (const FileError&) {
    }
    return 0;
}
