#pragma once
// Records of the face unit: descriptors, a speaker's descriptors, the outcome of
// a matching pass, and a face found in an image.
#include <array>
#include <optional>
#include <string>
#include <vector>

// The 128 values dlib's face recognition network computes for one aligned face.
using FaceDescriptor = std::array<double, 128>;

// One speaker's descriptors: every face found in the speaker's photo, in the
// detector's order. `event_id` is the cache key the set was built under.
struct SpeakerEncoding {
    std::string bubble_uid;
    std::string name;
    std::string event_id;
    std::vector<FaceDescriptor> encodings;
};

// Outcome of one matching pass.
struct DetectionResult {
    std::optional<std::string> speaker_uid;   // none when nobody was recognised
    std::optional<std::string> speaker_name;  // none with the uid
    double confidence = 0.0;                  // 0.0 .. 1.0; 0.0 when nobody was recognised
    int face_count = 0;                       // faces found in the frame
    double processing_ms = 0.0;               // time the pass took
};

// A face found in an image: its box in that image's pixels (dlib's inclusive
// corners, clipped to the image for camera frames) and its descriptor.
struct FoundFace {
    int top = 0;
    int right = 0;
    int bottom = 0;
    int left = 0;
    FaceDescriptor descriptor{};
};

// Euclidean distance between two descriptors.
double face_distance(const FaceDescriptor& a, const FaceDescriptor& b);
