#pragma once
// A camera picture of a stage for the face and Speaker Detection tests: a plain
// dark 1280 x 720 background with portraits standing on it.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <utility>
#include <vector>

inline cv::Mat empty_stage() { return cv::Mat(720, 1280, CV_8UC3, cv::Scalar(40, 32, 28)); }

// Each portrait scaled to `height` pixels and centred at its x (kept inside the frame).
inline cv::Mat stage_with(const std::vector<std::pair<cv::Mat, int>>& portraits_at_cx, int height) {
    cv::Mat frame = empty_stage();
    for (const auto& [portrait, cx] : portraits_at_cx) {
        cv::Mat p;
        const double k = double(height) / portrait.rows;
        cv::resize(portrait, p, cv::Size(), k, k, cv::INTER_AREA);
        const int x = std::clamp(cx - p.cols / 2, 0, frame.cols - p.cols);
        const int y = std::max(0, (frame.rows - p.rows) / 2);
        p.copyTo(frame(cv::Rect(x, y, p.cols, std::min(p.rows, frame.rows - y))));
    }
    return frame;
}
