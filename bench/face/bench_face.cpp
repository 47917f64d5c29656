// Face unit benchmarks. Prints one line per figure:
//   1. one matching pass on a 1280x720 frame with one face against 40 rows,
//      through the engine vs the same dlib calls made directly here;
//   2. building the encodings of 8 speakers with 1920-pixel photos over HTTP,
//      cold (downloads + encoding) vs from the cache;
//   3. resident memory after the models are loaded and with two engines in use.
// Runs in a temporary HOME; the stand-in server serves the photos.
#include "../bench_process.h"
#include "support/output_capture.h"
#include "support/temp_home.h"
#include "face/face_analysis.h"
#include "face/face_engine.h"
#include "face/face_models.h"
#include "face/face_net_type.h"
#include "face/speaker_encodings.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using bench::rss_mb;

void say(const char* fmt, double a, double b, double c) {
    std::printf(fmt, a, b, c);
    std::fflush(stdout);
}

// A 1280x720 stage frame with one person from sample2.jpg (face box 1430,192,224).
cv::Mat one_face_frame() {
    const cv::Mat sample = cv::imread((samples_dir() + "/sample2.jpg").toStdString(), cv::IMREAD_COLOR);
    cv::Mat portrait = sample(cv::Rect(1296, 35, 493, 538)).clone();
    cv::resize(portrait, portrait, cv::Size(), 0.75, 0.75, cv::INTER_AREA);
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(40, 32, 28));
    portrait.copyTo(frame(cv::Rect(500, 150, portrait.cols, portrait.rows)));
    return frame;
}

// The same steps as a detection pass, written directly against dlib.
struct DirectDlib {
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::shape_predictor sp;
    face_net::anet_type net;
    DirectDlib() {
        const auto paths = find_face_models();
        dlib::deserialize(paths->shape_predictor.toStdString()) >> sp;
        dlib::deserialize(paths->face_recognition.toStdString()) >> net;
    }
    // Returns the nearest distance of the first face, so nothing is optimised away.
    double pass(const cv::Mat& frame, const std::vector<std::vector<double>>& table) {
        cv::Mat small;
        cv::resize(frame, small, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
        dlib::cv_image<dlib::bgr_pixel> view(small);
        dlib::array2d<dlib::rgb_pixel> up;
        dlib::pyramid_down<2> pyr;
        dlib::pyramid_up(view, up, pyr);
        std::vector<dlib::matrix<dlib::rgb_pixel>> chips;
        for (const auto& r : detector(up)) {
            chips.emplace_back();
            dlib::extract_image_chip(view, dlib::get_face_chip_details(sp(view, pyr.rect_down(r)), 150, 0.25),
                                     chips.back());
        }
        double best = 1e9;
        for (const auto& d : net(chips)) {
            for (const auto& row : table) {
                double s = 0;
                for (long k = 0; k < 128; ++k) s += (row[size_t(k)] - d(k)) * (row[size_t(k)] - d(k));
                best = std::min(best, std::sqrt(s));
            }
        }
        return best;
    }
};

void bench_matching_pass() {
    const cv::Mat frame = one_face_frame();
    const auto faces = analyze_frame(frame);
    if (faces.size() != 1) {
        std::printf("matching pass: expected one face, found %zu\n", faces.size());
        return;
    }
    // 40 rows: the face itself and 39 others scattered around it.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.08);
    std::vector<SpeakerEncoding> speakers;
    std::vector<std::vector<double>> table;
    for (int i = 0; i < 40; ++i) {
        FaceDescriptor d = faces[0].descriptor;
        if (i > 0) for (double& v : d) v += noise(rng);
        speakers.push_back({"uid-" + std::to_string(i), "Speaker " + std::to_string(i), "bench", {d}});
        table.emplace_back(d.begin(), d.end());
    }
    FaceEngine engine(speakers);
    DirectDlib direct;

    const int rounds = 15;
    std::vector<double> ours, theirs;
    engine.detect(frame);       // warm-up of both paths
    direct.pass(frame, table);
    double sink = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        const DetectionResult r = engine.detect(frame);
        ours.push_back(ms_since(t0));
        sink += r.confidence;
        t0 = Clock::now();
        sink += direct.pass(frame, table);
        theirs.push_back(ms_since(t0));
    }
    const double a = median(ours), b = median(theirs);
    say("matching pass 1280x720, 1 face, 40 rows: engine %.1f ms, direct dlib %.1f ms, ratio %.3f (target <= 1.15)\n",
        a, b, a / b);
    if (sink < -1) std::printf("%f\n", sink);
}

void bench_speaker_load() {
    QTemporaryDir statics;
    ordered_json photos = ordered_json::object();
    const char* files[] = {"sample1.jpg", "sample2.jpg", "sample3.jpg", "sample4.jpg",
                           "sample5.jpg", "sample6.jpg", "sample2.jpg", "sample5.jpg"};
    std::vector<ordered_json> speakers;
    DevProxy* proxy_ptr = nullptr;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        ordered_json photo_spec{{"file", files[i]}, {"width", 1920}};
        if (i >= 6) photo_spec["crop"] = {200, 100, 1500, 1100};  // a different 1920-px picture of the same photo
        photos[name] = photo_spec;
    }
    DevProxy proxy(ordered_json{{"samples_dir", samples_dir().toStdString()},
                                {"static_dir", statics.path().toStdString()},
                                {"photos", photos}});
    proxy_ptr = &proxy;
    if (!proxy.ok()) {
        std::printf("speaker load: stand-in server did not start\n");
        return;
    }
    for (int i = 0; i < 8; ++i)
        speakers.push_back({{"uid", "uid-" + std::to_string(i)},
                            {"name", "Speaker " + std::to_string(i)},
                            {"photo_url", proxy_ptr->base_url().toStdString() + "/photos/p" + std::to_string(i) + ".jpg"}});

    // Stdout of the build is kept out of the figures.
    auto quiet = std::make_unique<OutputCapture>(OutputCapture::Stdout, false);
    auto t0 = Clock::now();
    const auto cold = build_speaker_encodings(speakers, "bench-load");
    const double cold_ms = ms_since(t0);
    std::vector<double> cached_ms;
    for (int i = 0; i < 5; ++i) {
        t0 = Clock::now();
        build_speaker_encodings(speakers, "bench-load");
        cached_ms.push_back(ms_since(t0));
    }
    quiet.reset();
    const double cached = median(cached_ms);
    std::printf("speaker load, 8 speakers, 1920-px photos (%zu encoded): cold %.0f ms, cached %.2f ms, ratio %.4f "
                "(target < 0.02)\n",
                cold.size(), cold_ms, cached, cached / cold_ms);
    std::fflush(stdout);
}

void bench_memory(double start_mb) {
    const double before = rss_mb();
    load_face_models();
    const double loaded = rss_mb();
    FaceEngine a({}), b({});
    const cv::Mat frame = one_face_frame();
    a.detect(frame);
    const double one = rss_mb();
    // Two engines in use at the same time on two threads (two detection toolsets).
    // The largest resident size seen while both run is sampled every 2 ms.
    std::atomic<int> running{2};
    std::thread t1([&] { for (int i = 0; i < 3; ++i) a.detect(frame); --running; });
    std::thread t2([&] { for (int i = 0; i < 3; ++i) b.detect(frame); --running; });
    double peak = 0;
    while (running > 0) {
        peak = std::max(peak, rss_mb());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t1.join();
    t2.join();
    const double two = rss_mb();
    std::printf("memory: process start %.0f MB, models loaded %.0f MB, two engines exist and one pass done %.0f MB "
                "(target < 150 MB), two engines detecting at once: peak %.0f MB, afterwards %.0f MB\n",
                start_mb, loaded, one, peak, two);
    std::fflush(stdout);
    (void)before;
}

}  // namespace

int main(int argc, char** argv) {
    const TemporaryHome home;
    QCoreApplication app(argc, argv);
    const double start_mb = rss_mb();
    if (!find_face_models()) {
        std::printf("%s\n", qPrintable(face_models_problem()));
        return 1;
    }
    // Memory first, while nothing else has been allocated.
    bench_memory(start_mb);
    bench_matching_pass();
    bench_speaker_load();
    return 0;
}
