/*
 * Recognises speakers by comparing face descriptors with a table of known ones and decides when a
 * new speaker may take over. detect() finds the faces in a frame and matches them; should_update()
 * then says whether the result justifies a switch, and the caller reports a switch with
 * confirm_update(), which starts the cooldown. The table is three parallel vectors: the
 * constructor's rows come first, session rows follow and can be cut off again. One mutex guards
 * the table, the overrides, the last switch and the clock.
 */
#include "face/face_engine.h"

#include "face/face_analysis.h"

#include "core/print.h"

#include <QString>

#include <algorithm>
#include <chrono>

namespace {

double wall_clock_now() {
    using namespace std::chrono;
    // Seconds since the epoch with their fraction, the unit the cooldown is given in.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

FaceEngine::FaceEngine(std::vector<SpeakerEncoding> speakers, double confidence_threshold,
                       double cooldown_seconds, double scale_factor)
    : _speakers(std::move(speakers)),
      _confidence_threshold(confidence_threshold),
      _cooldown_seconds(cooldown_seconds),
      _scale_factor(scale_factor),
      _clock(wall_clock_now) {
    for (const SpeakerEncoding& s : _speakers) {
        for (const FaceDescriptor& d : s.encodings) {
            // Flattens the speakers to one row per encoding, so index i means the same row in all
            // three vectors. Speaker A with 3 encodings and B with 2 give 5 rows with the uids A,
            // A, A, B, B.
            _known_encodings.push_back(d);
            _known_uids.push_back(s.bubble_uid);
            _known_names.push_back(s.name);
        }
    }
    // Marks where session rows begin; reset_session_overrides cuts back to this count.
    _base_encoding_count = int(_known_encodings.size());
    print_line("  Face Engine ready: " + std::to_string(_speakers.size()) + " speakers, " +
               std::to_string(_base_encoding_count) + " encodings");
    print_line(std::string());
}

// Linear search for the closest row; the caller must hold _mu. On equal distances the earlier row
// wins. The closest row is returned even when it is too far away to count, with recognized false.
// An empty table gives nullopt.
std::optional<RowMatch> FaceEngine::nearest_locked(const FaceDescriptor& face) const {
    if (_known_encodings.empty()) return std::nullopt;
    RowMatch m;
    m.distance = face_distance(face, _known_encodings[0]);
    m.row = 0;
    for (size_t i = 1; i < _known_encodings.size(); ++i) {
        const double d = face_distance(face, _known_encodings[i]);
        if (d < m.distance) {
            m.distance = d;
            m.row = int(i);
        }
    }
    m.recognized = m.distance < _confidence_threshold;
    m.row_uid = _known_uids[size_t(m.row)];
    m.row_name = _known_names[size_t(m.row)];
    m.uid = m.row_uid;
    m.name = m.row_name;
    // Looked up once, by the row's own uid, so overrides do not chain: with A to B and B to C, a
    // row of A is reported as B. row_uid and row_name keep the original.
    const auto over = _uid_overrides.find(m.row_uid);
    if (over != _uid_overrides.end()) {
        m.uid = over->second.first;
        m.name = over->second.second;
    }
    return m;
}

std::vector<std::optional<RowMatch>> FaceEngine::match_faces(const std::vector<FaceDescriptor>& faces) const {
    // Held for the whole batch, so that all faces of a frame are compared with the same table.
    std::lock_guard lock(_mu);
    std::vector<std::optional<RowMatch>> out;
    out.reserve(faces.size());
    for (const FaceDescriptor& f : faces) out.push_back(nearest_locked(f));
    return out;
}

DetectionResult FaceEngine::match_descriptors(const std::vector<FaceDescriptor>& faces) const {
    DetectionResult result;
    result.face_count = int(faces.size());
    const std::vector<std::optional<RowMatch>> matches = match_faces(faces);
    for (const auto& m : matches) {
        if (!m) break;  // empty table: nobody can be recognised
        // Falls from 1 at distance 0 to 0 at the threshold. With a threshold of 0.6, a distance of
        // 0.3 gives 0.5 and 0.45 gives 0.25; anything beyond 0.6 is clamped to 0. The most
        // confident face names the speaker, and on a tie the earlier one stays.
        const double confidence = std::max(0.0, 1.0 - m->distance / _confidence_threshold);
        if (confidence > result.confidence && m->recognized) {
            result.confidence = confidence;
            result.speaker_uid = m->uid;  // the override is already applied
            result.speaker_name = m->name;
        }
    }
    return result;
}

DetectionResult FaceEngine::detect(const cv::Mat& frame) const {
    const auto start = std::chrono::steady_clock::now();
    std::vector<FaceDescriptor> faces;
    // The slow image work runs without _mu, which is taken only for the matching, so other threads
    // can use the engine meanwhile.
    for (const FoundFace& f : analyze_frame(frame, _scale_factor)) faces.push_back(f.descriptor);
    DetectionResult result = match_descriptors(faces);
    result.processing_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Only answers and records nothing, so it may be asked repeatedly. It refuses a result without a
// speaker, the speaker already shown, and a switch within the cooldown: after a switch at 100 with
// a cooldown of 5, 104 is refused and 105 allowed.
bool FaceEngine::should_update(const DetectionResult& result) const {
    if (!result.speaker_uid || result.speaker_uid->empty()) return false;
    std::lock_guard lock(_mu);
    if (_last_speaker_uid && *_last_speaker_uid == *result.speaker_uid) return false;
    if (now() - _last_switch_time < _cooldown_seconds) return false;
    return true;
}

void FaceEngine::confirm_update(const std::string& uid) {
    std::lock_guard lock(_mu);
    _last_speaker_uid = uid;
    // The cooldown restarts even when the uid is the same as before.
    _last_switch_time = now();
}

std::optional<std::string> FaceEngine::current_speaker_uid() const {
    std::lock_guard lock(_mu);
    return _last_speaker_uid;
}

void FaceEngine::clear_current_speaker() {
    std::lock_guard lock(_mu);
    // The time of the last switch stays, so the same speaker can be chosen again, but not before
    // the cooldown has run out.
    _last_speaker_uid.reset();
}

double FaceEngine::last_switch_time() const {
    std::lock_guard lock(_mu);
    return _last_switch_time;
}

void FaceEngine::set_uid_override(const std::string& from_uid, const std::string& to_uid,
                                  const std::string& to_name) {
    {
        std::lock_guard lock(_mu);
        // A second override for the same uid replaces the first. It applies from the next match
        // on; the current speaker is not changed.
        _uid_overrides[from_uid] = {to_uid, to_name};
    }
    print_line("  UID override: " + QString::fromStdString(from_uid).left(8) + "… → " +
               QString::fromStdString(to_name));
}

void FaceEngine::add_session_encoding(const std::string& speaker_uid, const std::string& speaker_name,
                                      const FaceDescriptor& descriptor) {
    size_t rows = 0;
    {
        std::lock_guard lock(_mu);
        // Appended behind the base rows, and all three vectors under one lock, so that a match
        // never sees a row without its uid or name.
        _known_encodings.push_back(descriptor);
        _known_uids.push_back(speaker_uid);
        _known_names.push_back(speaker_name);
        rows = _known_encodings.size();
    }
    print_line("  Session encoding added for " + speaker_name + " — total: " + std::to_string(rows));
}

void FaceEngine::reset_session_overrides() {
    {
        std::lock_guard lock(_mu);
        _uid_overrides.clear();
        // Works because rows are only ever added at the end: 5 base and 2 session rows shrink back
        // to the first 5.
        _known_encodings.resize(size_t(_base_encoding_count));
        _known_uids.resize(size_t(_base_encoding_count));
        _known_names.resize(size_t(_base_encoding_count));
        _last_speaker_uid.reset();
        // With the default clock, zero lies far enough back that an ordinary cooldown does not
        // delay the next speaker.
        _last_switch_time = 0.0;
    }
    print_line(std::string("  Session overrides reset — original recognition restored."));
}

// This and the next getters return copies, each under its own lock. A session row added between
// two calls makes their lengths differ.
std::vector<FaceDescriptor> FaceEngine::known_encodings() const {
    std::lock_guard lock(_mu);
    return _known_encodings;
}

std::vector<std::string> FaceEngine::known_uids() const {
    std::lock_guard lock(_mu);
    return _known_uids;
}

std::vector<std::string> FaceEngine::known_names() const {
    std::lock_guard lock(_mu);
    return _known_names;
}

std::map<std::string, std::pair<std::string, std::string>> FaceEngine::uid_overrides() const {
    std::lock_guard lock(_mu);
    return _uid_overrides;
}

int FaceEngine::row_count() const {
    std::lock_guard lock(_mu);
    return int(_known_encodings.size());
}

// Needs no lock: the constructor sets the count and no method here changes it.
int FaceEngine::base_encoding_count() const { return _base_encoding_count; }

void FaceEngine::set_clock(Clock clock) {
    std::lock_guard lock(_mu);
    // An empty clock brings back the wall clock, so _clock can always be called.
    _clock = clock ? std::move(clock) : Clock(wall_clock_now);
}

// Takes no lock itself; should_update and confirm_update call it while holding _mu.
double FaceEngine::now() const { return _clock(); }
