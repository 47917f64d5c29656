#pragma once
// Stand-ins for capture drivers, and a catcher of the diagnostic lines on stdout.
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include "support/output_capture.h"

// A driver whose answers the test decides: the size it reports for a requested
// size, reads that fail or stall, and a record of when it was released.
class FakeCapture : public cv::VideoCapture {
public:
    explicit FakeCapture(cv::Mat picture = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(40, 80, 120)))
        : _picture(std::move(picture)) {}

    // Requested (w, h) -> reported (w, h); a request not listed leaves the size as it is.
    std::map<std::pair<int, int>, std::pair<int, int>> answers;
    bool answers_every_request = false;  // report exactly what was asked for
    int read_delay_ms = 0;               // each read takes this long
    std::atomic<int> failing_reads{0};   // the next N reads give no frame
    std::atomic<bool> released{false};
    std::atomic<bool> released_during_read{false};
    std::atomic<int> reads{0};

    bool isOpened() const override { return !released; }
    bool read(cv::OutputArray out) override {
        _reading = true;
        if (read_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms));
        _reading = false;
        ++reads;
        if (failing_reads > 0) {
            --failing_reads;
            out.release();
            return false;
        }
        _picture.copyTo(out);
        return true;
    }
    bool set(int prop, double v) override {
        if (prop == cv::CAP_PROP_FRAME_WIDTH) _req_w = int(v);
        else if (prop == cv::CAP_PROP_FRAME_HEIGHT) _req_h = int(v);
        else return false;
        if (answers_every_request) {
            w_ = _req_w;
            h_ = _req_h;
        } else if (auto it = answers.find({_req_w, _req_h}); it != answers.end()) {
            w_ = it->second.first;
            h_ = it->second.second;
        }
        return true;
    }
    double get(int prop) const override {
        if (prop == cv::CAP_PROP_FRAME_WIDTH) return w_;
        if (prop == cv::CAP_PROP_FRAME_HEIGHT) return h_;
        if (prop == cv::CAP_PROP_FPS) return 30;
        return 0;
    }
    void release() override {
        if (_reading) released_during_read = true;
        released = true;
    }
    void set_size(int w, int h) {
        w_ = w;
        h_ = h;
    }

private:
    cv::Mat _picture;
    std::atomic<bool> _reading{false};
    int _req_w = 0, _req_h = 0;
    int w_ = 640, h_ = 480;
};

