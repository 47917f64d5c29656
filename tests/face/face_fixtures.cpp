/*
 * Prepares pictures for face tests from sample photos and the known face boxes in them.
 * portrait_crop() widens a box to a portrait, load_sample() and crop() cut out its pixels, and
 * stage_frame() passes the cuts on to stage_with(). photo_scenario() describes the same crops as
 * JSON without loading an image, and unit_descriptor() needs no photo at all.
 */
#include "face_fixtures.h"

#include "support/stage_frame.h"
#include "support/test_support.h"

#include <QTemporaryFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

// Boxes found by dlib's frontal face detector (image upsampled once).
const SampleFace ANNA{"sample2.jpg", 1430, 192, 224, 224};
const SampleFace BERT{"sample3.jpg", 563, 365, 224, 224};
const SampleFace CARL{"sample6.jpg", 266, 539, 224, 224};
const SampleFace DORA{"sample4.jpg", 935, 192, 224, 224};

// Returns x, y, width, height. ANNA gives {1296, 36, 492, 537}: 134 to the left of the box and 156
// above it, in integer division. Only the top left corner is clamped here; the far edges may pass
// the image until crop() clips them.
std::vector<int> portrait_crop(const SampleFace& f) {
    const int x = std::max(0, f.x - f.w * 6 / 10);
    const int y = std::max(0, f.y - f.h * 7 / 10);
    return {x, y, f.w * 22 / 10, f.h * 24 / 10};
}

std::vector<int> two_person_crop() { return {500, 230, 1000, 500}; }  // sample6: faces at x 637 and 1157

cv::Mat load_sample(const char* file) {
    return cv::imread((samples_dir() + "/" + file).toStdString(), cv::IMREAD_COLOR);
}

cv::Mat crop(const cv::Mat& img, const std::vector<int>& r) {
    const cv::Rect rect = cv::Rect(r[0], r[1], r[2], r[3]) & cv::Rect(0, 0, img.cols, img.rows);
    // The clone owns its pixels, so changing the crop leaves img as it was.
    return img(rect).clone();
}

cv::Mat stage_frame(const std::vector<std::pair<SampleFace, int>>& people_at_cx, int portrait_height) {
    std::vector<std::pair<cv::Mat, int>> portraits;
    for (const auto& [face, cx] : people_at_cx) portraits.emplace_back(crop(load_sample(face.file), portrait_crop(face)), cx);
    return stage_with(portraits, portrait_height);
}

ordered_json photo_scenario(const QString& static_dir) {
    auto photo = [](const SampleFace& f) {
        return ordered_json{{"file", f.file}, {"crop", portrait_crop(f)}};
    };
    return ordered_json{
        {"samples_dir", samples_dir().toStdString()},
        {"static_dir", static_dir.toStdString()},
        {"photos",
         {{"anna.jpg", photo(ANNA)},
          {"bert.jpg", photo(BERT)},
          {"carl.jpg", photo(CARL)},
          {"dora.jpg", photo(DORA)},
          {"two.jpg", {{"file", "sample6.jpg"}, {"crop", two_person_crop()}}},
          // a stretch of wall without anybody
          {"empty.jpg", {{"file", "sample2.jpg"}, {"crop", {0, 0, 300, 300}}}}}}};
}

// Descriptors on different axes have a predictable distance: values 3 and 4 lie 5 apart. On one
// axis it is the difference of the values.
FaceDescriptor unit_descriptor(size_t axis, double value) {
    FaceDescriptor d{};
    d[axis] = value;
    return d;
}
