#pragma once
// Speaker encodings: the speakers' photos turned into face descriptors, and the
// per-key cache file ~/.orvi/face_cache/_event{event_id}.json that spares later
// loads all downloads and encoding while the set of speaker uids is unchanged.
#include "face/face_types.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Photo downloads run in parallel on at most this many threads.
inline constexpr int MAX_PHOTO_DOWNLOADS = 8;
// Time-out of one photo download, in seconds.
inline constexpr long PHOTO_TIMEOUT_S = 10;
// Photos larger than this (width × height, read from the file's header) are not
// decoded.
inline constexpr long long MAX_PHOTO_PIXELS = 40'000'000;

// Width and height as the header of a JPEG, PNG, GIF, BMP or WebP file states
// them, without decoding the picture; none for another format or a header that
// cannot be read.
std::optional<std::pair<long long, long long>> photo_dimensions(const std::string& bytes);

// ~/.orvi/face_cache (computed from the current HOME).
QString CACHE_DIR();
// Creates CACHE_DIR with its parents at program start; an existing folder is fine.
void init_face_cache();

// "event_{event_id}.json" and the older "event_{event_id}.pkl" in CACHE_DIR. The id
// is written as one file-name segment: ordinary ids unchanged, "/" and other
// characters that could reach another folder percent-encoded.
QString _cache_path(const std::string& event_id);
QString _legacy_cache_path(const std::string& event_id);

// The cached list, or none when there is no usable cache. A cache that is not
// valid JSON, not an array of complete speaker objects, or holds values that do
// not convert is deleted ("Cache corrupt, rebuilding: ..."). A legacy file is
// deleted unread. Throws FileError only when an existing cache cannot be read.
std::optional<std::vector<SpeakerEncoding>> load_encodings(const std::string& event_id);

// Writes the list as the cache for the key (one line, atomically replaced), then
// deletes a legacy file. Throws FileError when the file cannot be written.
void save_encodings(const std::string& event_id, const std::vector<SpeakerEncoding>& speakers);

// A build that was cancelled (build_speaker_encodings).
struct EncodingCancelled : std::runtime_error {
    EncodingCancelled() : std::runtime_error("speaker encodings cancelled") {}
};

// One photo download's outcome; `data` is none without a photo URL or on failure.
struct PhotoDownload {
    std::string uid;
    std::string name;
    std::optional<std::string> data;
};

// Fetches the photo of the speaker record at 1-based `position` (10 s time-out,
// redirects followed, no authentication). Prints "  Download error ({name}): ..."
// on failure. Throws std::invalid_argument when the record has no text uid.
PhotoDownload _download_photo(const nlohmann::ordered_json& speaker, int position);

// Speaker records (uid, name, photo_url) to descriptors. Returns the cached list
// when its uid set equals the input's (unless `force_rebuild`); otherwise fetches
// all photos (http and https only, at most PHOTO_BODY_LIMIT bytes each), encodes
// them in completion order (a photo over MAX_PHOTO_PIXELS or of an unknown format
// is not decoded; that speaker is left out with a line), saves the list (also when empty)
// and returns it. Speakers without photo, with a failed download, an undecodable
// photo or no face are left out. Throws FileError when the cache cannot be
// written, and FaceModelsUnavailable when photos must be encoded without models.
// A record without a text uid is left out with a line (never the whole list).
// Photos are encoded on `encode_threads` threads at once (0: one per core).
// `cancel`, when given and set (from any thread), stops the build between photos:
// no further download or encoding begins, nothing is cached, and EncodingCancelled
// is thrown once the photos under way are done.
std::vector<SpeakerEncoding> build_speaker_encodings(const std::vector<nlohmann::ordered_json>& speakers_data,
                                                     const std::string& event_id, bool force_rebuild = false,
                                                     int encode_threads = 0,
                                                     const std::atomic<bool>* cancel = nullptr);
