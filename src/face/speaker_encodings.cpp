#include "face/speaker_encodings.h"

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
#include <QThreadPool>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>

using json = nlohmann::ordered_json;

QString CACHE_DIR() { return orvi_dir() + "/face_cache"; }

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
        try {
            s.bubble_uid = item.at("bubble_uid").get<std::string>();
            s.name = item.at("name").get<std::string>();
            s.event_id = item.at("event_id").get<std::string>();
            for (const json& enc : item.at("encodings")) {
                if (!enc.is_array() || enc.size() != std::tuple_size_v<FaceDescriptor>)
                    throw CorruptCache("a descriptor does not hold 128 numbers");
                FaceDescriptor d{};
                for (size_t k = 0; k < d.size(); ++k) d[k] = enc[k].get<double>();
                s.encodings.push_back(d);
            }
        } catch (const json::exception& e) {
            throw CorruptCache(e.what());
        }
        out.push_back(std::move(s));
    }
    return out;
}

json to_json(const std::vector<SpeakerEncoding>& speakers) {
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
    if (!speaker.is_object() || !speaker.contains("uid") || !speaker["uid"].is_string())
        throw std::invalid_argument("speaker record without uid");
    return speaker["uid"].get<std::string>();
}

std::string speaker_name(const json& speaker, int position) {
    return json_str(speaker, "name", "Speaker " + std::to_string(position));
}

}  // namespace

std::optional<std::vector<SpeakerEncoding>> load_encodings(const std::string& event_id) {
    const QString path = _cache_path(event_id);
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
    make_owner_only(_cache_path(event_id));
    const QString legacy = _legacy_cache_path(event_id);
    if (QFileInfo::exists(legacy)) remove_file(legacy);
    print_line("  Saved " + std::to_string(speakers.size()) + " speaker encodings to cache.");
}

PhotoDownload _download_photo(const json& speaker, int position) {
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

std::vector<SpeakerEncoding> build_speaker_encodings(const std::vector<json>& speakers_data,
                                                     const std::string& event_id, bool force_rebuild) {
    // Loaded also with force_rebuild, so a corrupt or legacy file goes either way.
    const auto cached = load_encodings(event_id);

    std::set<std::string> fresh_uids;
    for (const json& s : speakers_data) fresh_uids.insert(speaker_uid(s));

    if (cached && !cached->empty() && !force_rebuild) {
        std::set<std::string> cached_uids;
        for (const SpeakerEncoding& s : *cached) cached_uids.insert(s.bubble_uid);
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
        pool.setMaxThreadCount(std::clamp(n, 1, MAX_PHOTO_DOWNLOADS));
        for (int i = 0; i < n; ++i) {
            pool.start([&, i] {
                PhotoDownload r = _download_photo(speakers_data[size_t(i)], i + 1);
                std::lock_guard lock(results_mu);
                results.push_back(std::move(r));
            });
        }
        load_face_models();
        pool.waitForDone();
    }

    const bool any_photo = std::any_of(results.begin(), results.end(), [](const auto& r) { return r.data; });
    if (any_photo && !load_face_models())
        throw FaceModelsUnavailable(face_models_problem().isEmpty() ? "face models unreadable"
                                                                    : to_std(face_models_problem()));

    std::vector<SpeakerEncoding> built;
    int i = 0;
    for (const PhotoDownload& r : results) {
        ++i;
        if (!r.data) continue;
        const std::string head = "  [" + std::to_string(i) + "/" + std::to_string(n) + "] Encoding: " + r.name + "... ";
        try {
            if (r.data->empty()) throw std::runtime_error("empty photo");
            const cv::Mat raw(1, int(r.data->size()), CV_8UC1, const_cast<char*>(r.data->data()));
            const cv::Mat img = cv::imdecode(raw, cv::IMREAD_COLOR);
            if (img.empty()) throw std::runtime_error("the photo is not an image OpenCV can read");
            std::vector<FaceDescriptor> descriptors = describe_photo(img);
            if (descriptors.empty()) {
                print_line(head + "no face detected");
                continue;
            }
            built.push_back(SpeakerEncoding{r.uid, r.name, event_id, std::move(descriptors)});
            print_line(head + "OK");
        } catch (const std::exception& e) {
            print_line(head + "Error: " + QString::fromStdString(e.what()).simplified().toStdString());
        }
    }

    print_line(std::string());
    print_line("  Encoded " + std::to_string(built.size()) + "/" + std::to_string(n) + " speakers");
    save_encodings(event_id, built);
    return built;
}
