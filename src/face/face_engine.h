#pragma once
// FaceEngine: one programme's descriptor table, matching of faces against it, the
// rule for switching the stage's active speaker, and the operator's temporary
// corrections. Shared by the detection thread and the GUI thread: one lock guards
// the table, the overrides and the switch state.
#include "face/face_types.h"

#include <opencv2/core/mat.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The nearest table row for one face of a pass.
struct RowMatch {
    double distance = 0.0;   // Euclidean distance to the nearest row
    int row = -1;            // that row (the lowest index among equal distances)
    bool recognized = false; // distance strictly below the engine's confidence_threshold
    std::string row_uid;     // the row's own speaker
    std::string row_name;
    std::string uid;         // the speaker the face counts as: the row's, or its override's
    std::string name;
};

class FaceEngine {
public:
    // Seconds of the wall clock since the epoch; replaceable for tests.
    using Clock = std::function<double()>;

    explicit FaceEngine(std::vector<SpeakerEncoding> speakers, double confidence_threshold = 0.55,
                        double cooldown_seconds = 2.0, double scale_factor = 0.5);
    FaceEngine(const FaceEngine&) = delete;
    FaceEngine& operator=(const FaceEngine&) = delete;

    // The self-contained matching operation on a BGR frame (scaled by
    // scale_factor, faces found and described, best recognised face).
    DetectionResult detect(const cv::Mat& frame) const;
    // Its matching step on descriptors already computed (processing_ms stays 0).
    DetectionResult match_descriptors(const std::vector<FaceDescriptor>& faces) const;

    // The nearest row of each face, all under one hold of the lock, so every
    // index refers to the same table; none for a face when the table is empty.
    // This is what the detection loop needs for its own confidence scale.
    std::vector<std::optional<RowMatch>> match_faces(const std::vector<FaceDescriptor>& faces) const;

    // Switching rule: a recognised uid that is not the last confirmed one, at
    // least cooldown_seconds after the last confirmed switch. No state change.
    bool should_update(const DetectionResult& result) const;
    // Records a switch to `uid` now.
    void confirm_update(const std::string& uid);
    std::optional<std::string> current_speaker_uid() const;
    // Forgets the last confirmed speaker, keeping the time of the last switch
    // (programme change, operator's clear).
    void clear_current_speaker();
    double last_switch_time() const;

    // Corrections for this session.
    void set_uid_override(const std::string& from_uid, const std::string& to_uid, const std::string& to_name);
    void add_session_encoding(const std::string& speaker_uid, const std::string& speaker_name,
                              const FaceDescriptor& descriptor);
    void reset_session_overrides();

    // Read access (copies taken under the lock).
    const std::vector<SpeakerEncoding>& speakers() const { return _speakers; }
    double confidence_threshold() const { return _confidence_threshold; }
    double cooldown_seconds() const { return _cooldown_seconds; }
    double scale_factor() const { return _scale_factor; }
    std::vector<FaceDescriptor> known_encodings() const;
    std::vector<std::string> known_uids() const;
    std::vector<std::string> known_names() const;
    std::map<std::string, std::pair<std::string, std::string>> uid_overrides() const;
    int row_count() const;
    int base_encoding_count() const;

    void set_clock(Clock clock);

private:
    std::optional<RowMatch> nearest_locked(const FaceDescriptor& face) const;
    double now() const;

    const std::vector<SpeakerEncoding> _speakers;
    const double _confidence_threshold;
    const double _cooldown_seconds;
    const double _scale_factor;

    mutable std::mutex _mu;
    std::optional<std::string> _last_speaker_uid;
    double _last_switch_time = 0.0;
    std::vector<FaceDescriptor> _known_encodings;
    std::vector<std::string> _known_uids;
    std::vector<std::string> _known_names;
    std::map<std::string, std::pair<std::string, std::string>> _uid_overrides;
    int _base_encoding_count = 0;
    Clock _clock;
};
