// The speaker descriptor cache ~/.orvi/face_cache/_event{id}.json: read as the
// Speaker Detection window reads it at start, written back and read again.
#include "fuzz_support.h"

#include "core/json_io.h"
#include "face/speaker_encodings.h"

// Checks that whatever the cache reader accepts survives a save and a second load unchanged. Input
// that is refused with FileError or gives no value ends the run quietly, as does a failed save; a
// difference after a successful save aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process; HOME must be set before the cache folder is made.
    static const bool ready = [] {
        (void)fuzz::home();
        init_face_cache();
        return true;
    }();
    (void)ready;
    const std::string key = "fuzz";
    fuzz::write_input(_cache_path(key), data, size);
    std::optional<std::vector<SpeakerEncoding>> loaded;
    try {
        loaded = load_encodings(key);
    } catch (const FileError&) {
        return 0;
    }
    if (!loaded) return 0;
    try {
        save_encodings(key, *loaded);
    } catch (const FileError&) {
        return 0;
    }
    const auto again = load_encodings(key);
    if (!again || again->size() != loaded->size()) fuzz::fail("a written cache does not load back");
    // Compares by position, so order must survive too, and descriptors must match exactly, without
    // tolerance.
    for (size_t i = 0; i < loaded->size(); ++i) {
        const SpeakerEncoding& a = (*loaded)[i];
        const SpeakerEncoding& b = (*again)[i];
        if (a.bubble_uid != b.bubble_uid || a.name != b.name || a.encodings != b.encodings)
            fuzz::fail("a written cache loads back different values");
    }
    return 0;
}
