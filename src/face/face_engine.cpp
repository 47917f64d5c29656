#include "face/face_engine.h"

#include "face/face_analysis.h"

#include "core/print.h"

#include <QString>

#include <algorithm>
#include <chrono>

namespace {

double wall_clock_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

FaceEngine::FaceEngine(std::vector<SpeakerEncoding> speakers, double confidence_threshold,
                       double cooldown_seconds, double scale_factor)
    : speakers_(std::move(speakers)),
      confidence_threshold_(confidence_threshold),
      cooldown_seconds_(cooldown_seconds),
      scale_factor_(scale_factor),
      clock_(wall_clock_now) {
    for (const SpeakerEncoding& s : speakers_) {
        for (const FaceDescriptor& d : s.encodings) {
            known_encodings_.push_back(d);
            known_uids_.push_back(s.bubble_uid);
            known_names_.push_back(s.name);
        }
    }
    base_encoding_count_ = int(known_encodings_.size());
    print_line("  Face Engine ready: " + std::to_string(speakers_.size()) + " speakers, " +
               std::to_string(base_encoding_count_) + " encodings");
    print_line(std::string());
}

std::optional<RowMatch> FaceEngine::nearest_locked(const FaceDescriptor& face) const {
    if (known_encodings_.empty()) return std::nullopt;
    RowMatch m;
    m.distance = face_distance(face, known_encodings_[0]);
    m.row = 0;
    for (size_t i = 1; i < known_encodings_.size(); ++i) {
        const double d = face_distance(face, known_encodings_[i]);
        if (d < m.distance) {
            m.distance = d;
            m.row = int(i);
        }
    }
    m.recognized = m.distance < confidence_threshold_;
    m.row_uid = known_uids_[size_t(m.row)];
    m.row_name = known_names_[size_t(m.row)];
    m.uid = m.row_uid;
    m.name = m.row_name;
    const auto over = uid_overrides_.find(m.row_uid);
    if (over != uid_overrides_.end()) {
        m.uid = over->second.first;
        m.name = over->second.second;
    }
    return m;
}

std::vector<std::optional<RowMatch>> FaceEngine::match_faces(const std::vector<FaceDescriptor>& faces) const {
    std::lock_guard lock(mu_);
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
        const double confidence = std::max(0.0, 1.0 - m->distance / confidence_threshold_);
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
    for (const FoundFace& f : analyze_frame(frame, scale_factor_)) faces.push_back(f.descriptor);
    DetectionResult result = match_descriptors(faces);
    result.processing_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool FaceEngine::should_update(const DetectionResult& result) const {
    if (!result.speaker_uid || result.speaker_uid->empty()) return false;
    std::lock_guard lock(mu_);
    if (last_speaker_uid_ && *last_speaker_uid_ == *result.speaker_uid) return false;
    if (now() - last_switch_time_ < cooldown_seconds_) return false;
    return true;
}

void FaceEngine::confirm_update(const std::string& uid) {
    std::lock_guard lock(mu_);
    last_speaker_uid_ = uid;
    last_switch_time_ = now();
}

std::optional<std::string> FaceEngine::current_speaker_uid() const {
    std::lock_guard lock(mu_);
    return last_speaker_uid_;
}

void FaceEngine::clear_current_speaker() {
    std::lock_guard lock(mu_);
    last_speaker_uid_.reset();
}

double FaceEngine::last_switch_time() const {
    std::lock_guard lock(mu_);
    return last_switch_time_;
}

void FaceEngine::set_uid_override(const std::string& from_uid, const std::string& to_uid,
                                  const std::string& to_name) {
    {
        std::lock_guard lock(mu_);
        uid_overrides_[from_uid] = {to_uid, to_name};
    }
    print_line("  UID override: " + QString::fromStdString(from_uid).left(8) + "… → " +
               QString::fromStdString(to_name));
}

void FaceEngine::add_session_encoding(const std::string& speaker_uid, const std::string& speaker_name,
                                      const FaceDescriptor& descriptor) {
    size_t rows = 0;
    {
        std::lock_guard lock(mu_);
        known_encodings_.push_back(descriptor);
        known_uids_.push_back(speaker_uid);
        known_names_.push_back(speaker_name);
        rows = known_encodings_.size();
    }
    print_line("  Session encoding added for " + speaker_name + " — total: " + std::to_string(rows));
}

void FaceEngine::reset_session_overrides() {
    {
        std::lock_guard lock(mu_);
        uid_overrides_.clear();
        known_encodings_.resize(size_t(base_encoding_count_));
        known_uids_.resize(size_t(base_encoding_count_));
        known_names_.resize(size_t(base_encoding_count_));
        last_speaker_uid_.reset();
        last_switch_time_ = 0.0;
    }
    print_line(std::string("  Session overrides reset — original recognition restored."));
}

std::vector<FaceDescriptor> FaceEngine::known_encodings() const {
    std::lock_guard lock(mu_);
    return known_encodings_;
}

std::vector<std::string> FaceEngine::known_uids() const {
    std::lock_guard lock(mu_);
    return known_uids_;
}

std::vector<std::string> FaceEngine::known_names() const {
    std::lock_guard lock(mu_);
    return known_names_;
}

std::map<std::string, std::pair<std::string, std::string>> FaceEngine::uid_overrides() const {
    std::lock_guard lock(mu_);
    return uid_overrides_;
}

int FaceEngine::row_count() const {
    std::lock_guard lock(mu_);
    return int(known_encodings_.size());
}

int FaceEngine::base_encoding_count() const { return base_encoding_count_; }

void FaceEngine::set_clock(Clock clock) {
    std::lock_guard lock(mu_);
    clock_ = clock ? std::move(clock) : Clock(wall_clock_now);
}

double FaceEngine::now() const { return clock_(); }
