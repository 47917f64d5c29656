// Speaker Detection benchmarks against orvi-devproxy with the real models.
//
//   switch latency   from the first frame in which a known speaker stands alone
//                    (cooldown over) until the PATCH has reached the stand-in
//                    server; median and maximum over 20 switches, against the
//                    target of one interval plus one pass (measured here).
//   preview cost     frames reaching the window per second with detection running,
//                    over the same with detection stopped (same stream, same run).
//   GUI block        the longest gap of a 5 ms GUI-thread timer while detection
//                    runs, against the same with detection stopped.
//
// Runs in a temporary HOME; prints one line per figure.
#include "speaker_fixtures.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/http.h"
#include "face/face_analysis.h"
#include "face/face_engine.h"
#include "face/speaker_encodings.h"
#include "gui/camera/camera_preview_worker.h"
#include "gui/shell/collapsible_log.h"
#include "gui/shell/gradient_button.h"
#include "gui/speaker/detection_worker.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/speaker_loader.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void wait_ms(int ms) { QTest::qWait(ms); }

// Polls the stage's active speaker at the stand-in server every millisecond on its
// own thread and notes when it changes.
class ActiveWatcher {
public:
    ActiveWatcher(const std::string& proxy, const std::string& token) {
        th_ = std::thread([this, proxy, token] {
            HttpSession s;
            HttpRequest req;
            req.url = proxy + "/stage/" + STAGE_ID + "/speaker";
            req.headers = {"Authorization: Bearer " + token};
            req.timeout_s = 5;
            std::string last;
            while (run_) {
                try {
                    const auto res = s.perform(req);
                    const auto j = ordered_json::parse(res.body);
                    const std::string uid = j.value("speaker_uid", std::string());
                    if (uid != last) {
                        last = uid;
                        std::lock_guard l(mu_);
                        changes_.push_back({uid, clock_.nsecsElapsed() / 1e6});
                    }
                } catch (...) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        clock_.start();
    }
    ~ActiveWatcher() {
        run_ = false;
        th_.join();
    }
    double now_ms() const { return clock_.nsecsElapsed() / 1e6; }
    // Time of the first change to `uid` after `since_ms`, or a negative value.
    double change_to(const std::string& uid, double since_ms) {
        std::lock_guard l(mu_);
        for (const auto& [u, t] : changes_)
            if (u == uid && t >= since_ms) return t;
        return -1;
    }

private:
    QElapsedTimer clock_;
    std::atomic<bool> run_{true};
    std::mutex mu_;
    std::vector<std::pair<std::string, double>> changes_;
    std::thread th_;
};

void switch_latency(DevProxy& proxy) {
    auto bubble = std::make_shared<BubbleClient>(proxy.proxy_url().toStdString(), TEST_KEY);
    auto encodings = build_speaker_encodings(bubble->get_speakers_for_program(PROG_MAIN), PROG_MAIN);
    const cv::Mat a = stage_frame({{ANNA, 640}}), b = stage_frame({{JANA, 640}}), empty = empty_stage();

    // One pass: faces found, described and matched on the frame (median of 7).
    FaceEngine probe(encodings);
    std::vector<double> pass_ms;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        const auto faces = analyze_frame(a, PASS_SCALE);
        std::vector<FaceDescriptor> d;
        for (const auto& f : faces) d.push_back(f.descriptor);
        probe.match_faces(d);
        pass_ms.push_back(t.nsecsElapsed() / 1e6);
    }
    const double one_pass = median(pass_ms);

    auto engine = std::make_shared<FaceEngine>(encodings);  // cooldown 2.0 s
    DetectionWorker worker(bubble, STAGE_ID, 800);
    worker.set_engine(engine);
    worker.push_frame(empty);
    worker.start();
    ActiveWatcher watcher(proxy.proxy_url().toStdString(), bubble->jwt());
    std::vector<double> lat;
    for (int i = 0; i < 20; ++i) {
        const Person& who = i % 2 == 0 ? ANNA : JANA;
        // Cooldown over: more than 2.0 s since the last switch, stage empty meanwhile.
        worker.push_frame(empty);
        wait_ms(2300 + (i * 137) % 800);  // vary the phase against the pass clock
        const double t0 = watcher.now_ms();
        worker.push_frame(i % 2 == 0 ? a : b);
        double t1 = -1;
        QElapsedTimer guard;
        guard.start();
        while ((t1 = watcher.change_to(who.uid, t0)) < 0 && guard.elapsed() < 20000) wait_ms(2);
        if (t1 < 0) {
            std::printf("switch latency: switch %d did not arrive\n", i + 1);
            continue;
        }
        lat.push_back(t1 - t0);
    }
    worker.stop();
    worker.wait();
    const double target = 800.0 + one_pass;
    const double med = median(lat), mx = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
    std::printf("one pass (1280x720 frame, median of 7): %.0f ms\n", one_pass);
    std::printf("switch latency over %zu switches: median %.0f ms, max %.0f ms; target %.0f ms (interval 800 + one pass); "
                "max/target ratio %.2f\n",
                lat.size(), med, mx, target, target > 0 ? mx / target : 0.0);
    std::fflush(stdout);
}

void window_figures(DevProxy& proxy) {
    prepare_home(proxy.proxy_url(),
                 {{"camera_streams", {{{"name", "Bühne"}, {"url", (proxy.base_url() + "/camera.mjpg").toStdString()}}}}});
    QTimer dismiss;  // the start-up's event dialog: keep the saved event
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    dismiss.start(50);
    OrviSpeakerApp w;
    w.resize(1400, 860);
    w.show();
    QElapsedTimer guard;
    guard.start();
    while (w._frame_count == 0 && guard.elapsed() < 30000) wait_ms(20);
    wait_ms(800);
    w._load_speakers();
    while (!w.start_btn->isEnabled() && guard.elapsed() < 90000) wait_ms(20);
    if (!w.start_btn->isEnabled()) {
        std::printf("window: speakers did not load\n");
        return;
    }

    // Frames delivered to the window per second, counted on the GUI thread beside the
    // window's own slot (the window's FPS display resets its counter every second
    // while detecting), and the gaps of a 5 ms GUI-thread timer over `seconds`.
    struct Figures {
        double fps = 0, max_gap = 0, p99_gap = 0;
        int gaps_over_50 = 0;
    };
    int frames = 0;
    QObject::connect(w.preview_worker, &CameraPreviewWorker::frame_ready, &w, [&frames] { ++frames; });
    auto measure = [&](int seconds) {
        Figures f;
        QElapsedTimer t;
        QTimer tick;
        double last = 0;
        std::vector<double> gaps;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double now = t.nsecsElapsed() / 1e6;
            gaps.push_back(now - last);
            last = now;
        });
        wait_ms(200);
        frames = 0;
        t.start();
        tick.start(5);
        while (t.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        f.fps = frames / (t.nsecsElapsed() / 1e9);
        std::sort(gaps.begin(), gaps.end());
        if (!gaps.empty()) {
            f.max_gap = gaps.back();
            f.p99_gap = gaps[gaps.size() * 99 / 100];
            f.gaps_over_50 = int(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), 50.0));
        }
        return f;
    };
    const Figures stopped = measure(10);
    w._start_detection();
    wait_ms(1500);  // first pass and the first switch (a blocking call on the worker only)
    const Figures running = measure(10);
    const int passes = w.detection_worker ? w.detection_worker->passes() : 0;
    w._stop_detection();
    std::printf("preview frame rate: %.1f fps with detection running (%d passes), %.1f fps stopped; ratio %.3f "
                "(target >= 0.95)\n",
                running.fps, passes, stopped.fps, stopped.fps > 0 ? running.fps / stopped.fps : 0.0);
    std::printf("GUI-thread gaps of a 5 ms timer while detecting: longest %.1f ms, 99th percentile %.1f ms, "
                "%d over 50 ms; stopped: longest %.1f ms, 99th percentile %.1f ms, %d over 50 ms; "
                "longest ratio %.2f (target < 50 ms while detecting)\n",
                running.max_gap, running.p99_gap, running.gaps_over_50, stopped.max_gap, stopped.p99_gap,
                stopped.gaps_over_50, stopped.max_gap > 0 ? running.max_gap / stopped.max_gap : 0.0);
    std::fflush(stdout);
    w.close();
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    register_speaker_meta_types();
    set_credential_store(std::make_unique<FailingCredentialStore>());
    ordered_json sc = speaker_scenario(PROG_MAIN);
    sc["camera"] = {{"width", 1280}, {"height", 720}, {"fps", 25}, {"jpeg_quality", 80}, {"sway_px", 2},
                    {"scenes", {{{"photos", {std::string(ANNA.uid) + ".jpg"}}, {"seconds", 3600}}}}};
    DevProxy proxy(sc);
    if (!proxy.ok()) {
        std::printf("orvi-devproxy did not start\n");
        return 1;
    }
    switch_latency(proxy);
    window_figures(proxy);
    return 0;
}
