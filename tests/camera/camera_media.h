#pragma once
// Real pictures for camera tests: frames cut from the sample photos, a video
// file written with OpenCV, and a stand-in server scenario with a live stream.
#include "support/test_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QDir>

// A w × h frame showing a person from sample1.jpg (face near the centre).
inline cv::Mat person_frame(int w, int h) {
    cv::Mat photo = cv::imread((samples_dir() + "/sample1.jpg").toStdString(), cv::IMREAD_COLOR);
    if (photo.empty()) return cv::Mat(h, w, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::Mat crop = photo(cv::Rect(0, 100, 1200, 675)).clone();  // 16:9 around two faces
    cv::Mat out;
    cv::resize(crop, out, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return out;
}

// Writes `frames` frames (MJPG in AVI, 25 fps) into `dir`; returns the path.
inline QString write_test_video(const QString& dir, int frames, int w = 1280, int h = 720) {
    const QString path = QDir(dir).filePath("stage.avi");
    cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(w, h));
    const cv::Mat base = person_frame(w, h);
    for (int i = 0; i < frames; ++i) {
        cv::Mat f = base.clone();
        cv::putText(f, std::to_string(i), cv::Point(20, 60), cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(255, 255, 255), 3);
        writer.write(f);
    }
    writer.release();
    return path;
}

// A stand-in server scenario whose /camera.mjpg shows one person, then two, then nobody.
inline ordered_json stream_scenario(int w = 1280, int h = 720, int fps = 25) {
    return {{"samples_dir", samples_dir().toStdString()},
            {"photos",
             {{"left.jpg", {{"file", "sample1.jpg"}, {"crop", {225, 225, 518, 605}}}},
              {"right.jpg", {{"file", "sample1.jpg"}, {"crop", {679, 321, 518, 605}}}}}},
            {"camera",
             {{"width", w},
              {"height", h},
              {"fps", fps},
              {"scenes",
               {{{"photos", {"left.jpg"}}, {"seconds", 2}},
                {{"photos", {"left.jpg", "right.jpg"}}, {"seconds", 2}},
                {{"photos", ordered_json::array()}, {"seconds", 1}}}}}}};
}

// Waits (up to FFmpeg's default 30 s) until the stand-in server delivers its
// first frame, so probes with their 5-second limits do not race the server's
// start-up on a busy machine. True when a frame came.
inline bool warm_up_stream(const QString& url) {
    cv::VideoCapture cap(url.toStdString(), cv::CAP_FFMPEG);
    cv::Mat f;
    return cap.isOpened() && cap.read(f) && !f.empty();
}
