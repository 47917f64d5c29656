/*
 * Wraps find_faces for two uses: camera frames are shrunk first and their boxes clipped, photos
 * keep their size and yield descriptors only.
 */
#include "face/face_analysis.h"

#include <opencv2/imgproc.hpp>

cv::Mat scale_frame(const cv::Mat& bgr, double scale) {
    // Returns a Mat that shares the caller's pixels, not a copy.
    if (bgr.empty() || scale == 1.0) return bgr;
    cv::Mat out;
    cv::resize(bgr, out, cv::Size(), scale, scale, cv::INTER_LINEAR);
    return out;
}

std::vector<FoundFace> analyze_frame(const cv::Mat& bgr, double scale) {
    return find_faces(scale_frame(bgr, scale), true);
}

std::vector<FaceDescriptor> describe_photo(const cv::Mat& bgr) {
    std::vector<FaceDescriptor> out;
    for (const FoundFace& f : find_faces(bgr, false)) out.push_back(f.descriptor);
    return out;
}
