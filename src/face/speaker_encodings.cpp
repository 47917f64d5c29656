/*
 * Turns speaker records into face descriptors and keeps the outcome in one JSON file per event id.
 * A build first tries that file and accepts it when its uids match the records; otherwise it
 * downloads the photos on one thread pool, then checks and encodes them on a second, and saves the
 * list. Trouble with one photo costs that speaker alone, while cancellation, missing models or a
 * failed save end the build with an exception. Worker threads share the result lists, so each pool
 * is waited for before its results are read.
 */
#include "face/speaker_encodings.h"

#include <cstring>

#include "face/face_analysis.h"
#include "face/face_models.h"

#include "core/http.h"
#include "core/json_input.h"
#include "core/json_io.h"
#include "core/paths.h"
#include "core/print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>

using json = nlohmann::ordered_json;

QString CACHE_DIR() { return orvi_dir() + "/face_cache"; }

// The folder must exist before its permissions can be set. They are applied at each call, so an
// existing folder is also narrowed to its owner.
void init_face_cache() {
    ensure_orvi_dir();
    QDir().mkpath(CACHE_DIR());
    QFile::setPermissions(CACHE_DIR(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString _cache_path(const std::string& event_id) {
    return CACHE_DIR() + "/event_" + to_q(path_segment(event_id)) + ".json";
}

QString _legacy_cache_path(const std::string& event_id) {
    return CACHE_DIR() + "/event_" + to_q(path_segment(event_id)) + ".pkl";
}

namespace {

// A cache file that is not what save_encodings writes.
class CorruptCache : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removing a file that has vanished meanwhile is no failure.
void remove_file(const QString& path) { QFile::remove(path); }

// All or nothing: the first bad entry throws, so a caller never gets a partial list. Parser and
// conversion errors both become CorruptCache, the one type load_encodings answers by deleting the
// file. An empty array is valid and gives an empty list.
std::vector<SpeakerEncoding> parse_cache(const QByteArray& bytes) {
    json doc;
    try {
        doc = parse_json_input<json>(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const JsonInputError& e) {
        throw CorruptCache(e.what());
    }
    if (!doc.is_array()) throw CorruptCache("the cache is not a list of speakers");
    std::vector<SpeakerEncoding> out;
    for (const json& item : doc) {
        if (!item.is_object()) throw CorruptCache("a cache entry is not an object");
        SpeakerEncoding s;
        // at() throws json::exception for a missing key and get() for a wrong type; both are
        // translated below. CorruptCache is not a json::exception, so those thrown inside this
        // block pass through unchanged.
        try {
            s.bubble_uid = item.at("bubble_uid").get<std::string>();
            s.name = item.at("name").get<std::string>();
            s.event_id = item.at("event_id").get<std::string>();
            for (const json& enc : item.at("encodings")) {
                // The length is checked before indexing, because reading past the end of a const
                // JSON array is undefined.
                if (!enc.is_array() || enc.size() != std::tuple_size_v<FaceDescriptor>)
                    throw CorruptCache("a descriptor does not hold 128 numbers");
                FaceDescriptor d{};
                for (size_t k = 0; k < d.size(); ++k) d[k] = enc[k].get<double>();
                s.encodings.push_back(d);
            }
            // An entry without descriptors could never be recognised, and its uid
            // would keep the cache "current": the whole cache is rebuilt instead.
            if (s.encodings.empty()) throw CorruptCache("a cache entry holds no descriptors");
        } catch (const json::exception& e) {
            throw CorruptCache(e.what());
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Writes the same four keys that parse_cache requires; a change to one needs the same change in
// the other.
json to_json(const std::vector<SpeakerEncoding>& speakers) {
    // Starting from an explicit array makes an empty list come out as [], which parse_cache
    // accepts, rather than null, which it rejects.
    json arr = json::array();
    for (const SpeakerEncoding& s : speakers) {
        json encodings = json::array();
        for (const FaceDescriptor& d : s.encodings) encodings.push_back(json(d));
        arr.push_back(json{{"bubble_uid", s.bubble_uid},
                           {"name", s.name},
                           {"event_id", s.event_id},
                           {"encodings", std::move(encodings)}});
    }
    return arr;
}

std::string speaker_uid(const json& speaker) {
    // contains() has to come before the lookup, since operator[] on a const object requires the
    // key to exist.
    if (!speaker.is_object() || !speaker.contains("uid") || !speaker["uid"].is_string())
        throw std::invalid_argument("speaker record without uid");
    return speaker["uid"].get<std::string>();
}

std::string speaker_name(const json& speaker, int position) {
    // Positions count from 1, so the third record's fallback name is "Speaker 3".
    return json_str(speaker, "name", "Speaker " + std::to_string(position));
}

}  // namespace

// Tells the formats apart by their leading bytes and reads the size at fixed offsets, except for
// JPEG, whose segments are walked. The numbers are returned as stated in the header and may be
// zero or huge, so the caller must check their range.
std::optional<std::pair<long long, long long>> photo_dimensions(const std::string& b) {
    // Reads past the end give 0, so the helpers built on this one need no bounds checks of their
    // own. The cast keeps bytes above 0x7F from turning negative.
    const auto byte = [&b](size_t i) -> unsigned { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
    // Big-endian: the bytes 02 58 give 600. The le helpers read the low byte first.
    const auto be16 = [&](size_t i) -> long long { return (byte(i) << 8) | byte(i + 1); };
    const auto be32 = [&](size_t i) -> long long { return (be16(i) << 16) | be16(i + 2); };
    const auto le16 = [&](size_t i) -> long long { return byte(i) | (byte(i + 1) << 8); };
    const auto le24 = [&](size_t i) -> long long { return le16(i) | (static_cast<long long>(byte(i + 2)) << 16); };
    const auto le32 = [&](size_t i) -> long long { return le16(i) | (le16(i + 2) << 16); };
    // compare() throws when the offset lies beyond the end, so each use follows a length check.
    const auto starts = [&b](size_t at, const char* magic) { return b.compare(at, std::strlen(magic), magic) == 0; };
    if (b.size() >= 24 && starts(0, "\x89PNG\r\n\x1a\n") && starts(12, "IHDR")) return std::pair{be32(16), be32(20)};
    if (b.size() >= 10 && (starts(0, "GIF87a") || starts(0, "GIF89a"))) return std::pair{le16(6), le16(8)};
    if (b.size() >= 26 && starts(0, "BM")) {
        const long long w = le32(18);
        long long h = le32(22);
        // A negative height is stored in two's complement: 0xFFFFFF38 becomes 0x100000000 -
        // 0xFFFFFF38 = 200.
        if (h >= 0x80000000LL) h = 0x100000000LL - h;  // top-down rows
        return std::pair{w, h};
    }
    if (b.size() >= 30 && starts(0, "RIFF") && starts(8, "WEBP")) {
        // The extended header stores each side minus one in 24 bits, so a stored 799 means 800.
        if (starts(12, "VP8X")) return std::pair{le24(24) + 1, le24(27) + 1};
        if (starts(12, "VP8L")) {
            // The lossless header packs both sides, minus one, into 14 bits each: width in the low
            // bits, height directly above it.
            const long long bits = le32(21);
            return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
        }
        // The lossy header uses 14 bits per side; the top two bits of each field are a scaling
        // hint and are masked off.
        if (starts(12, "VP8 ")) return std::pair{le16(26) & 0x3FFF, le16(28) & 0x3FFF};
        return std::nullopt;
    }
    if (byte(0) == 0xFF && byte(1) == 0xD8) {
        // JPEG: markers up to the first start-of-frame, which holds the size.
        size_t i = 2;
        // A frame header is read up to byte i + 8, so the loop stops before one could be cut
        // short.
        while (i + 9 < b.size()) {
            if (byte(i) != 0xFF) return std::nullopt;
            const unsigned marker = byte(i + 1);
            if (marker == 0xFF) {
                ++i;  // fill byte
                continue;
            }
            // These markers stand alone without a length field, so only their two bytes are
            // skipped.
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                i += 2;
                continue;
            }
            const long long length = be16(i + 2);
            // The length counts its own two bytes, so a smaller value cannot be a real segment.
            if (length < 2) return std::nullopt;
            // C4, C8 and CC lie in the start-of-frame range but do not begin a frame: they are
            // Huffman tables, a reserved code and arithmetic-coding settings.
            const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            // JPEG stores the height before the width, hence the swapped offsets.
            if (sof) return std::pair{be16(i + 7), be16(i + 5)};
            if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
            // The marker's two bytes are added to the length: a segment of length 16 at offset 2
            // leads to offset 20.
            i += 2 + size_t(length);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<SpeakerEncoding>> load_encodings(const std::string& event_id) {
    const QString path = _cache_path(event_id);
    // A legacy file is looked for only when there is no JSON cache; one lying beside a JSON cache
    // stays until the next save.
    if (!QFileInfo::exists(path)) {
        const QString legacy = _legacy_cache_path(event_id);
        if (QFileInfo::exists(legacy)) {
            print_line("  Legacy cache found (" + QFileInfo(legacy).fileName() +
                       ") — ignored as unsafe, will be rebuilt.");
            remove_file(legacy);
        }
        return std::nullopt;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!f.exists()) return std::nullopt;  // vanished since the check
        throw FileError("cannot read " + to_std(path) + ": " + to_std(f.errorString()));
    }
    const QByteArray bytes = f.readAll();
    // Closed before parsing, as a corrupt file is removed below.
    f.close();
    try {
        std::vector<SpeakerEncoding> speakers = parse_cache(bytes);
        print_line("  Loaded " + std::to_string(speakers.size()) + " speakers from cache.");
        return speakers;
    } catch (const CorruptCache& e) {
        print_line(std::string("  Cache corrupt, rebuilding: ") + e.what());
        remove_file(path);
        return std::nullopt;
    }
}

void save_encodings(const std::string& event_id, const std::vector<SpeakerEncoding>& speakers) {
    write_json_one_line(_cache_path(event_id), to_json(speakers));
    // The write replaces the file, so the permissions are set again after each save.
    make_owner_only(_cache_path(event_id));
    const QString legacy = _legacy_cache_path(event_id);
    if (QFileInfo::exists(legacy)) remove_file(legacy);
    print_line("  Saved " + std::to_string(speakers.size()) + " speaker encodings to cache.");
}

PhotoDownload _download_photo(const json& speaker, int position) {
    // Done outside the try block: a record without a uid throws to the caller, whereas a failed
    // download is printed and leaves data empty.
    PhotoDownload out{speaker_uid(speaker), speaker_name(speaker, position), std::nullopt};
    const std::string url = json_str(speaker, "photo_url");
    if (url.empty()) return out;
    try {
        HttpRequest req;
        req.url = url;
        req.timeout_s = PHOTO_TIMEOUT_S;
        req.connect_timeout_s = PHOTO_TIMEOUT_S;
        req.follow_redirects = true;
        req.max_body = PHOTO_BODY_LIMIT;
        out.data = http_request_checked(req).body;
    } catch (const std::exception& e) {
        print_line("  Download error (" + out.name + "): " + e.what());
    }
    return out;
}

std::vector<SpeakerEncoding> build_speaker_encodings(const std::vector<json>& speakers_records,
                                                     const std::string& event_id, bool force_rebuild,
                                                     int encode_threads, const std::atomic<bool>* cancel) {
    // Without a cancel flag the build can never be cancelled.
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    // One record without a text uid is left out, never the whole programme.
    std::vector<json> speakers_data;
    speakers_data.reserve(speakers_records.size());
    for (const json& s : speakers_records) {
        if (s.is_object() && s.contains("uid") && s["uid"].is_string())
            speakers_data.push_back(s);
        else
            print_line(std::string("  Speaker skipped: record without uid"));
    }

    // Loaded also with force_rebuild, so a corrupt or legacy file goes either way.
    const auto cached = load_encodings(event_id);

    // Sets make the comparison independent of record order and repeated uids.
    std::set<std::string> fresh_uids;
    for (const json& s : speakers_data) fresh_uids.insert(speaker_uid(s));

    if (cached && !cached->empty() && !force_rebuild) {
        std::set<std::string> cached_uids;
        for (const SpeakerEncoding& s : *cached) cached_uids.insert(s.bubble_uid);
        // Only uids are compared. A speaker left out of an earlier build makes the sets differ, so
        // all photos are fetched and encoded again.
        if (cached_uids == fresh_uids) return *cached;
        print_line(std::string("  Cache UIDs don't match fresh data — rebuilding encodings..."));
    }

    const int n = int(speakers_data.size());
    print_line(std::string());
    print_line("  Building face encodings for " + std::to_string(n) + " speakers...");
    print_line(std::string());

    // Downloads in parallel; results in the order they finish. The models load on
    // this thread meanwhile (once per process).
    std::vector<PhotoDownload> results;
    std::mutex results_mu;
    {
        QThreadPool pool;
        // At least one thread even for no records, at most eight: 30 speakers use 8 threads, 3 use
        // 3.
        pool.setMaxThreadCount(std::clamp(n, 1, MAX_PHOTO_DOWNLOADS));
        for (int i = 0; i < n; ++i) {
            // The index is copied because the loop goes on changing it; everything else is
            // captured by reference and must outlive the pool's jobs.
            pool.start([&, i] {
                if (cancelled()) return;  // no further download once the load is not wanted
                PhotoDownload r = _download_photo(speakers_data[size_t(i)], i + 1);
                // Held only while appending, so downloads do not wait for one another.
                std::lock_guard lock(results_mu);
                results.push_back(std::move(r));
            });
        }
        // The result is ignored here: missing models matter only if a photo arrives, which is
        // checked after the downloads.
        load_face_models();
        pool.waitForDone();
    }
    if (cancelled()) throw EncodingCancelled();

    // Without any photo the build needs no models and goes on to save an empty list, which a later
    // call does not accept as a cache.
    const bool any_photo = std::any_of(results.begin(), results.end(), [](const auto& r) { return r.data; });
    if (any_photo && !load_face_models())
        throw FaceModelsUnavailable(face_models_problem().isEmpty() ? "face models unreadable"
                                                                    : to_std(face_models_problem()));

    // Encoding on every core, one toolset per thread; the list keeps the order in
    // which the downloads finished.
    const int threads = std::clamp(encode_threads > 0 ? encode_threads : QThread::idealThreadCount(), 1,
                                   std::max(1, int(results.size())));
    // One slot per download: each job writes only its own, so no lock is needed and completion
    // order is kept.
    std::vector<std::optional<SpeakerEncoding>> encoded(results.size());
    {
        // Keeps up to one idle toolset per thread between photos, which would otherwise be dropped
        // and its network read from file again. Declared before the pool, it is released after it,
        // leaving one idle toolset.
        std::optional<ToolsetReservation> reserve;
        if (any_photo) reserve.emplace(threads);
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        for (size_t j = 0; j < results.size(); ++j) {
            pool.start([&, j] {
                const PhotoDownload& r = results[j];
                if (!r.data || cancelled()) return;
                const std::string head =
                    "  [" + std::to_string(j + 1) + "/" + std::to_string(n) + "] Encoding: " + r.name + "... ";
                // No exception may leave a pool job, so each failure ends here as a printed line
                // and the slot stays empty.
                try {
                    if (r.data->empty()) throw std::runtime_error("empty photo");
                    // The size is taken from the header before decoding, because decoding
                    // allocates memory for every pixel. 8000 x 5000 is exactly the limit and
                    // passes; 8001 x 5000 is refused.
                    const auto size = photo_dimensions(*r.data);
                    if (!size) throw std::runtime_error("photo refused: not a JPEG, PNG, GIF, BMP or WebP file");
                    if (size->first <= 0 || size->second <= 0 || size->first * size->second > MAX_PHOTO_PIXELS)
                        throw std::runtime_error("photo refused: " + std::to_string(size->first) + " x " +
                                                 std::to_string(size->second) + " pixels is more than " +
                                                 std::to_string(MAX_PHOTO_PIXELS / 1'000'000) + " megapixels");
                    // This matrix only wraps the downloaded bytes without copying, so they must
                    // stay alive through imdecode. The const_cast serves the constructor's
                    // signature; decoding only reads.
                    const cv::Mat raw(1, int(r.data->size()), CV_8UC1, const_cast<char*>(r.data->data()));
                    const cv::Mat img = cv::imdecode(raw, cv::IMREAD_COLOR);
                    if (img.empty()) throw std::runtime_error("the photo is not an image OpenCV can read");
                    std::vector<FaceDescriptor> descriptors = describe_photo(img);
                    if (descriptors.empty()) {
                        print_line(head + "no face detected");
                        return;
                    }
                    encoded[j] = SpeakerEncoding{r.uid, r.name, event_id, std::move(descriptors)};
                    print_line(head + "OK");
                } catch (const std::exception& e) {
                    print_line(head + "Error: " + QString::fromStdString(e.what()).simplified().toStdString());
                }
            });
        }
        pool.waitForDone();
    }
    if (cancelled()) throw EncodingCancelled();  // an incomplete list is never cached
    std::vector<SpeakerEncoding> built;
    // Empty slots are dropped here, and the others move over in completion order.
    for (auto& e : encoded)
        if (e) built.push_back(std::move(*e));

    print_line(std::string());
    print_line("  Encoded " + std::to_string(built.size()) + "/" + std::to_string(n) + " speakers");
    save_encodings(event_id, built);
    return built;
}
