#pragma once
// Finding and describing faces in images: dlib's HOG frontal face detector on the
// image upsampled once, 5-point alignment, one pass of the ResNet descriptor (no
// jittering). Safe to call from any number of threads at once: each call borrows
// a detector and a network of its own from a small pool (the shape predictor is
// shared). Throws FaceModelsUnavailable when the model files are missing.
#include "face/face_types.h"

#include <opencv2/core/mat.hpp>
#include <vector>

// The factor the detection pass applies to camera frames before finding faces.
inline constexpr double DETECTION_SCALE = 0.5;

// Faces in a BGR image at its own size, in the detector's order. With
// `clip_to_image` the boxes are clipped to the image before alignment (camera
// frames); without, the detector's boxes are used as they are (speaker photos).
// Grey and BGRA images are accepted as well; an empty image has no faces.
std::vector<FoundFace> find_faces(const cv::Mat& bgr, bool clip_to_image = true);

// The frame scaled by `scale` in both axes (bilinear, size rounded to whole pixels).
cv::Mat scale_frame(const cv::Mat& bgr, double scale);

// One detection pass on a camera frame: scale it, then find_faces. The boxes are
// in the scaled image; divide by `scale` for full-frame pixels.
std::vector<FoundFace> analyze_frame(const cv::Mat& bgr, double scale = DETECTION_SCALE);

// While one lives, up to `threads` toolsets (detector and network) stay ready
// between calls, so that a batch spread over that many threads reads each
// thread's network once; afterwards the spares are freed and one is kept, as
// between detection passes. Without models it does nothing.
class ToolsetReservation {
public:
    explicit ToolsetReservation(int threads);
    ~ToolsetReservation();
    ToolsetReservation(const ToolsetReservation&) = delete;
    ToolsetReservation& operator=(const ToolsetReservation&) = delete;
};

// The descriptors of every face in a speaker photo at its full size.
std::vector<FaceDescriptor> describe_photo(const cv::Mat& bgr);
