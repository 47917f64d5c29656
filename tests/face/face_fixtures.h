#pragma once
// Shared pieces of the face tests: people cut from the sample photos, stage
// frames composed from them, and capture of the lines printed on stdout.
#include "support/output_capture.h"
#include "core/json_io.h"
#include "face/face_types.h"

#include <QString>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A face in one of the sample photos (box as dlib finds it, upsampled once).
struct SampleFace {
    const char* file;
    int x, y, w, h;
};

// Three different people, each alone in a generous crop, and a crop of two people.
extern const SampleFace ANNA, BERT, CARL, DORA;

// The crop [x, y, w, h] around a face: the face with room around it, clipped.
std::vector<int> portrait_crop(const SampleFace& f);
// A crop of sample6.jpg that shows two people side by side.
std::vector<int> two_person_crop();

cv::Mat load_sample(const char* file);
cv::Mat crop(const cv::Mat& img, const std::vector<int>& r);

// A 1280 x 720 stage frame (plain dark background) with the given person's
// portrait scaled to `face_height` pixels of portrait height, centred at cx.
cv::Mat stage_frame(const std::vector<std::pair<SampleFace, int>>& people_at_cx, int portrait_height = 420);

// Scenario for the stand-in server: the people's portraits as /photos/<name>.jpg,
// "two.jpg" with two people, "empty.jpg" without a face, "static_dir" = `static_dir`.
ordered_json photo_scenario(const QString& static_dir);

// A descriptor with one non-zero component (for exact distances).
FaceDescriptor unit_descriptor(size_t axis, double value);
