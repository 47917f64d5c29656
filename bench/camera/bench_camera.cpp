// Benchmark of the camera preview path.
//
// 1. OpenCV alone reads the stand-in server's 1280 × 720 MJPEG stream (25 fps):
//    the baseline frame rate and CPU per frame.
// 2. The preview path on the same stream in the same run: CameraPreviewWorker
//    reads and copies, the GUI thread draws every frame into a CameraView
//    (scale + boxes + badge). Frames per second delivered, ratio to the baseline
//    (target ≥ 0.95), CPU per frame of read + copy + draw.
// 3. Drawing alone: a 1280 × 720 frame with three boxes into a 960 × 540 view on
//    screen (picture and its painting into the window), milliseconds per frame
//    (target < 4 ms).
#include "camera/camera_media.h"
#include "camera/camera_preview_worker.h"
#include "gui/camera/camera_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    DevProxy proxy(stream_scenario(1280, 720, 25));
    if (!proxy.ok()) {
        line("camera bench: the stand-in server did not start");
        return 1;
    }
    const QString url = proxy.base_url() + "/camera.mjpg";

    // --- 1. OpenCV alone -----------------------------------------------------
    double raw_fps = 0, raw_cpu_ms = 0;
    {
        cv::VideoCapture cap(url.toStdString(), cv::CAP_FFMPEG);
        cv::Mat f;
        for (int i = 0; i < 10; ++i) cap.read(f);  // warm up
        int n = 0;
        QElapsedTimer t;
        t.start();
        const double c0 = cpu_seconds();
        while (t.elapsed() < seconds * 1000 && cap.read(f)) ++n;
        raw_fps = n * 1000.0 / t.elapsed();
        raw_cpu_ms = (cpu_seconds() - c0) * 1000.0 / std::max(1, n);
    }

    // --- 2. the preview path ---------------------------------------------------
    CameraDevice dev;
    dev.index = -1;
    dev.name = "Bench";
    dev.camera_type = "stream";
    dev.available_resolutions = {"720p"};
    dev.url = url;
    CameraView view;
    view.resize(960, 540);
    view.show();  // frames reach the screen
    view.set_detections({{200, 500, 500, 200, "recognized", "Anna Berger", "u1"},
                         {250, 900, 450, 700, "unknown", {}, {}},
                         {100, 1200, 300, 1000, "passive", "Jana Keller", "u2"}});
    CameraPreviewWorker worker(dev);
    int delivered = 0;
    bool counting = false;
    QElapsedTimer t;
    double c0 = 0, preview_fps = 0, preview_cpu_ms = 0;
    int warm = 0;
    cv::Mat frame;  // handed back with each take, as the window does
    QObject::connect(&worker, &CameraPreviewWorker::frame_ready, &view, [&] {
        if (!worker.take_frame(frame) || frame.empty()) return;
        view.update_frame(frame);
        if (!counting) {
            if (++warm == 10) {
                counting = true;
                t.start();
                c0 = cpu_seconds();
            }
            return;
        }
        ++delivered;
        if (t.elapsed() >= seconds * 1000) {
            preview_fps = delivered * 1000.0 / t.elapsed();
            preview_cpu_ms = (cpu_seconds() - c0) * 1000.0 / std::max(1, delivered);
            counting = false;
            warm = -1000000;
            app.quit();
        }
    });
    QTimer::singleShot(int(seconds * 1000) + 30000, &app, &QApplication::quit);
    worker.start();
    app.exec();
    worker.stop();

    // --- 3. drawing alone ------------------------------------------------------
    const cv::Mat person = person_frame(1280, 720);
    auto draw = [&] {
        view.update_frame(person);
        view.repaint();  // into the window, as the next paint does
    };
    for (int i = 0; i < 20; ++i) draw();
    // Wall time depends on how busy the machine is; process CPU time is the work done.
    const int rounds = 300;
    QElapsedTimer d;
    d.start();
    double c1 = cpu_seconds();
    for (int i = 0; i < rounds; ++i) draw();
    const double draw_ms = d.nsecsElapsed() / 1e6 / rounds;
    const double draw_cpu_ms = (cpu_seconds() - c1) * 1000.0 / rounds;
    // Baseline in the same run: OpenCV's plain resize of the same frame to the same size.
    cv::Mat scaled;
    d.restart();
    c1 = cpu_seconds();
    for (int i = 0; i < rounds; ++i) cv::resize(person, scaled, cv::Size(960, 540), 0, 0, cv::INTER_LINEAR);
    const double resize_ms = d.nsecsElapsed() / 1e6 / rounds;
    const double resize_cpu_ms = (cpu_seconds() - c1) * 1000.0 / rounds;

    char buf[256];
    std::snprintf(buf, sizeof buf, "opencv alone: %.2f fps, %.2f ms CPU/frame (baseline)", raw_fps, raw_cpu_ms);
    line(buf);
    std::snprintf(buf, sizeof buf, "preview path: %.2f fps delivered, %.2f ms CPU/frame (read+copy+draw); ratio %.3f (target >= 0.95)",
                  preview_fps, preview_cpu_ms, raw_fps > 0 ? preview_fps / raw_fps : 0.0);
    line(buf);
    std::snprintf(buf, sizeof buf, "plain cv::resize 1280x720 -> 960x540: %.2f ms wall, %.2f ms CPU/frame (baseline)",
                  resize_ms, resize_cpu_ms);
    line(buf);
    std::snprintf(buf, sizeof buf,
                  "drawing 1280x720 -> 960x540 (scale + 3 boxes + badge + paint): %.2f ms wall, %.2f ms CPU/frame; "
                  "ratio to plain resize %.2f; ratio to the 4 ms target %.3f (target < 1)",
                  draw_ms, draw_cpu_ms, draw_cpu_ms / std::max(1e-6, resize_cpu_ms), draw_cpu_ms / 4.0);
    line(buf);
    return 0;
}
