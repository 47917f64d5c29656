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
//   process CPU      user + system CPU seconds of the whole process per second of
//                    wall time while the window previews the 1280 x 720 stream at
//                    25 fps with detection running (every 800 ms), over the same for
//                    the same stream only read and decoded, measured first in the
//                    same run; resident memory (lowest and highest reading) beside it.
//                    --cpu SECONDS sets the span (default 60), --cpu-only leaves out
//                    the switch latency, --glibc-heap runs with glibc's own heap
//                    settings instead of the application's.
//
//   --cold-load      a cold load of 8 speakers from 1920-px photos (downloads and
//                    encoding, encoding on every core) against the same load with
//                    the photos encoded one after another, in the same run.
//   --soak SECONDS [--warmup SECONDS]
//                    the window detecting on the stand-in server's camera stream for
//                    that long (after the warm-up), the people on stage changing
//                    every 4 s, the stage's programme every 7 s and the chosen stage
//                    once a minute; resident memory, threads and open files at the
//                    start, every minute and at the end, the PATCHes per stage, and
//                    every request to a stage that was not the chosen one.
//
// Runs in a temporary HOME; prints one line per figure.
#include "../bench_process.h"
#include "support/temp_home.h"
#include "support/speaker_fixtures.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/heap_retention.h"
#include "core/http.h"
#include "face/face_analysis.h"
#include "face/face_engine.h"
#include "face/face_models.h"
#include "face/speaker_encodings.h"
#include "camera/camera_preview_worker.h"
#include "gui/shell/collapsible_log.h"
#include "gui/shell/gradient_button.h"
#include "speaker/detection_worker.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "speaker/speaker_loader.h"
#include "support/test_support.h"

#include "speaker/stage_session.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <vector>
#include <atomic>
#include <cstdio>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#ifdef _WIN32
#include <tlhelp32.h>
#endif


namespace {

// CPU seconds (user + system) of the whole process, every thread included.
double process_cpu_seconds() { return bench::process_cpu_ms() / 1000.0; }
using bench::rss_mb;
using In = OrviSpeakerAppTestAccess;

// CPU per second of wall time and resident memory over a span.
struct CpuSpan {
    double cpu_per_s = 0;
    double rss_min = 0, rss_max = 0;
    double seconds = 0;
};

// Measures the process over `seconds` while the GUI thread runs its event loop
// (waiting for events as the application does, not polling for them).
CpuSpan measure_cpu(int seconds) {
    CpuSpan out;
    out.rss_min = 1e12;
    auto sample = [&out] {
        const double r = rss_mb();
        out.rss_min = std::min(out.rss_min, r);
        out.rss_max = std::max(out.rss_max, r);
    };
    QEventLoop loop;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    const double c0 = process_cpu_seconds();
    sample();
    sampler.start(2000);
    loop.exec();
    out.seconds = t.nsecsElapsed() / 1e9;
    out.cpu_per_s = (process_cpu_seconds() - c0) / out.seconds;
    return out;
}

CameraDevice stream_device(DevProxy& proxy) {
    CameraDevice d;
    d.index = -1;
    d.name = QStringLiteral("Bühne");
    d.camera_type = QStringLiteral("stream");
    d.available_resolutions = {QStringLiteral("720p")};
    d.selected_resolution = QStringLiteral("720p");
    d.url = proxy.base_url() + "/camera.mjpg";
    return d;
}

// The unavoidable part: the same stream only read and decoded, on a thread of its
// own as the preview does it, while the GUI thread idles in its event loop.
CpuSpan decode_baseline(DevProxy& proxy, int seconds, int* frames_out) {
    Capture cap = open_camera(stream_device(proxy));
    std::atomic<bool> run{true};
    std::atomic<int> frames{0};
    std::thread reader([&] {
        cv::Mat f;
        while (run)
            if (cap->read(f) && !f.empty()) ++frames;
    });
    QTest::qWait(2000);  // connection settled
    const int before = frames;
    const CpuSpan span =
        measure_cpu(seconds);
    *frames_out = frames - before;
    run = false;
    reader.join();
    cap->release();
    return span;
}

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
        _th = std::thread([this, proxy, token] {
            HttpSession s;
            HttpRequest req;
            req.url = proxy + "/stage/" + STAGE_ID + "/speaker";
            req.headers = {"Authorization: Bearer " + token};
            req.timeout_s = 5;
            std::string last;
            while (_run) {
                try {
                    const auto res = s.perform(req);
                    const auto j = ordered_json::parse(res.body);
                    const std::string uid = j.value("speaker_uid", std::string());
                    if (uid != last) {
                        last = uid;
                        std::lock_guard l(_mu);
                        _changes.push_back({uid, _clock.nsecsElapsed() / 1e6});
                    }
                } catch (...) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        _clock.start();
    }
    ~ActiveWatcher() {
        _run = false;
        _th.join();
    }
    double now_ms() const { return _clock.nsecsElapsed() / 1e6; }
    // Time of the first change to `uid` after `since_ms`, or a negative value.
    double change_to(const std::string& uid, double since_ms) {
        std::lock_guard l(_mu);
        for (const auto& [u, t] : _changes)
            if (u == uid && t >= since_ms) return t;
        return -1;
    }

private:
    QElapsedTimer _clock;
    std::atomic<bool> _run{true};
    std::mutex _mu;
    std::vector<std::pair<std::string, double>> _changes;
    std::thread _th;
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

void window_figures(DevProxy& proxy, int cpu_span_s, const CpuSpan& baseline, int baseline_frames) {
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
    while (In::frame_count(w) == 0 && guard.elapsed() < 30000) wait_ms(20);
    wait_ms(800);
    In::load_speakers(w);
    while (!In::start_btn(w)->isEnabled() && guard.elapsed() < 90000) wait_ms(20);
    if (!In::start_btn(w)->isEnabled()) {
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
    QObject::connect(In::preview_worker(w), &CameraPreviewWorker::frame_ready, &w, [&frames] { ++frames; });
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
    In::start_detection(w);
    wait_ms(1500);  // first pass and the first switch (a blocking call on the worker only)
    const Figures running = measure(10);
    const int passes = In::session(w)->detection_worker() ? In::session(w)->detection_worker()->passes() : 0;

    // Process CPU while previewing and detecting, against the decoding alone.
    frames = 0;
    const int passes_before = In::session(w)->detection_worker() ? In::session(w)->detection_worker()->passes() : 0;
    const CpuSpan busy =
        measure_cpu(cpu_span_s);
    const int cpu_frames = frames;
    const int cpu_passes = (In::session(w)->detection_worker() ? In::session(w)->detection_worker()->passes() : 0) - passes_before;
    In::stop_detection(w);
    std::printf("preview frame rate: %.1f fps with detection running (%d passes), %.1f fps stopped; ratio %.3f "
                "(target >= 0.95)\n",
                running.fps, passes, stopped.fps, stopped.fps > 0 ? running.fps / stopped.fps : 0.0);
    std::printf("GUI-thread gaps of a 5 ms timer while detecting: longest %.1f ms, 99th percentile %.1f ms, "
                "%d over 50 ms; stopped: longest %.1f ms, 99th percentile %.1f ms, %d over 50 ms; "
                "longest ratio %.2f (target < 50 ms while detecting)\n",
                running.max_gap, running.p99_gap, running.gaps_over_50, stopped.max_gap, stopped.p99_gap,
                stopped.gaps_over_50, stopped.max_gap > 0 ? running.max_gap / stopped.max_gap : 0.0);
    const double busy_fps = cpu_frames / busy.seconds;
    const double base_fps = baseline_frames / std::max(baseline.seconds, 1e-9);
    std::printf("process CPU (user+sys per wall second) over %.0f s: %.3f previewing 1280x720 at %.1f fps with "
                "detection running (%d passes; %.1f ms CPU per frame), RSS %.0f-%.0f MB; only reading and decoding "
                "the same stream at %.1f fps: %.3f (%.1f ms CPU per frame), RSS %.0f-%.0f MB; ratio %.2f\n",
                busy.seconds, busy.cpu_per_s, busy_fps, cpu_passes, 1000 * busy.cpu_per_s / std::max(busy_fps, 1e-9),
                busy.rss_min, busy.rss_max, base_fps, baseline.cpu_per_s,
                1000 * baseline.cpu_per_s / std::max(base_fps, 1e-9), baseline.rss_min, baseline.rss_max,
                baseline.cpu_per_s > 0 ? busy.cpu_per_s / baseline.cpu_per_s : 0.0);
    std::fflush(stdout);
    w.close();
}

// --- cold load ----------------------------------------------------------------

void cold_load(DevProxy& proxy, const QString& static_dir) {
    // Eight 1920-px portraits: the four people, and each mirrored.
    std::vector<ordered_json> speakers;
    int k = 0;
    for (const Person* p : {&ANNA, &JANA, &MIRA, &LEA}) {
        const cv::Mat face = stage_frame({{*p, 640}}, 700)(cv::Rect(240, 0, 800, 720)).clone();
        for (int mirrored = 0; mirrored < 2; ++mirrored) {
            cv::Mat img;
            cv::resize(face, img, cv::Size(1920, 1728), 0, 0, cv::INTER_CUBIC);
            if (mirrored) cv::flip(img, img, 1);
            const std::string name = "big-" + std::to_string(++k) + ".jpg";
            cv::imwrite((static_dir + "/" + QString::fromStdString(name)).toStdString(), img,
                        {cv::IMWRITE_JPEG_QUALITY, 90});
            speakers.push_back({{"uid", "big-" + std::to_string(k)},
                                {"name", std::string(p->name) + (mirrored ? " (gespiegelt)" : "")},
                                {"photo_url", proxy.base_url().toStdString() + "/static/" + name}});
        }
    }
    load_face_models();
    auto timed = [&](int threads, const std::string& key) {
        QElapsedTimer t;
        t.start();
        const auto built = build_speaker_encodings(speakers, key, true, threads);
        return std::pair{t.nsecsElapsed() / 1e9, int(built.size())};
    };
    // Serial and parallel alternate twice; the faster run of each counts.
    double serial = 1e9, parallel = 1e9;
    int encoded_serial = 0, encoded_parallel = 0;
    for (int round = 0; round < 2; ++round) {
        const auto [s1, n1] = timed(1, "bench-serial");
        const auto [p1, n2] = timed(0, "bench-parallel");
        serial = std::min(serial, s1);
        parallel = std::min(parallel, p1);
        encoded_serial = n1;
        encoded_parallel = n2;
    }
    std::printf("cold load of 8 speakers from 1920-px photos: %.2f s encoding on %d threads (%d encoded), "
                "%.2f s one after another (%d encoded); ratio %.3f (target <= 0.6)\n",
                parallel, std::max(1, QThread::idealThreadCount()), encoded_parallel, serial, encoded_serial,
                serial > 0 ? parallel / serial : 0.0);
    std::fflush(stdout);
}

// --- soak -----------------------------------------------------------------------

struct ProcessFigures {
    double rss_mb = 0;
    int threads = 0;
    int open_files = 0;
};

ProcessFigures process_figures() {
    ProcessFigures f;
    f.rss_mb = rss_mb();
#ifdef _WIN32
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) f.open_files = int(handles);  // all handles
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap != INVALID_HANDLE_VALUE) {
        THREADENTRY32 t{};
        t.dwSize = sizeof t;
        for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
            if (t.th32OwnerProcessID == GetCurrentProcessId()) ++f.threads;
        CloseHandle(snap);
    }
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:")) f.threads = line.mid(8).trimmed().toInt();
        }
    }
    f.open_files = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
#endif
    return f;
}

void soak(int seconds, int warmup) {
    const char* STAGE_B = "stage-2";
    ordered_json sc = speaker_scenario(PROG_MAIN);
    sc["stages"][EVENT_ID].push_back({{"uid", STAGE_B}, {"name", "Saal 2"}});
    sc["stage_programs"][STAGE_B] = PROG_NEXT;
    sc["camera"] = {{"width", 1280}, {"height", 720}, {"fps", 25}, {"jpeg_quality", 80}, {"sway_px", 2},
                    {"scenes",
                     {{{"photos", {std::string(ANNA.uid) + ".jpg"}}, {"seconds", 4}},
                      {{"photos", {std::string(JANA.uid) + ".jpg"}}, {"seconds", 4}},
                      {{"photos", ordered_json::array()}, {"seconds", 2}},
                      {{"photos", {std::string(LEA.uid) + ".jpg"}}, {"seconds", 4}}}}};
    DevProxy proxy(sc);
    if (!proxy.ok()) {
        std::printf("orvi-devproxy did not start\n");
        return;
    }
    prepare_home(proxy.proxy_url(),
                 {{"camera_streams", {{{"name", "Bühne"}, {"url", (proxy.base_url() + "/camera.mjpg").toStdString()}}}},
                  {"program_poll_interval_ms", 1000},
                  {"detection_interval_ms", 500}});
    QTimer dismiss;  // the start-up's event dialog: keep the saved event
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    dismiss.start(50);
    auto* w = new OrviSpeakerApp;
    w->show();
    QElapsedTimer clock;
    clock.start();
    while (In::frame_count(*w) == 0 && clock.elapsed() < 30000) wait_ms(20);
    In::load_speakers(*w);
    while (!In::start_btn(*w)->isEnabled() && clock.elapsed() < 120000) wait_ms(20);
    if (!In::start_btn(*w)->isEnabled()) {
        std::printf("soak: speakers did not load\n");
        delete w;
        return;
    }
    In::start_detection(*w);

    // The stages' programmes alternate every 7 s.
    bool flip = false;
    QTimer programmes;
    QObject::connect(&programmes, &QTimer::timeout, [&] {
        flip = !flip;
        ordered_json next = sc;
        next["stage_programs"][STAGE_ID] = flip ? PROG_NEXT : PROG_MAIN;
        next["stage_programs"][STAGE_B] = flip ? PROG_MAIN : PROG_NEXT;
        proxy.set_scenario(next);
    });
    programmes.start(7000);

    // Requests per stage, checked at each stage change: nothing may have reached the
    // stage that was not chosen since the previous change.
    auto patches = [&](const std::string& stage) {
        int n = 0;
        for (const auto& r : proxy.recorded())
            if (r.value("method", std::string()) == "PATCH" && r.value("stage", std::string()) == stage) ++n;
        return n;
    };
    auto polls = [&](const std::string& stage) {
        const auto c = proxy.stats()["counters"];
        const std::string key = "requests GET /prod/stage/" + stage + "/program";
        return c.contains(key) ? c[key].get<int>() : 0;
    };
    std::string chosen = STAGE_ID;
    std::map<std::string, std::pair<int, int>> at_leave;  // stage -> (PATCHes, polls) when it was left
    int wrong_stage_requests = 0;
    int stage_changes = 0;
    auto change_stage = [&] {
        const std::string other = chosen == STAGE_ID ? STAGE_B : STAGE_ID;
        if (const auto it = at_leave.find(other); it != at_leave.end())
            wrong_stage_requests += (patches(other) - it->second.first) + (polls(other) - it->second.second);
        const StageChoice choice{EVENT_ID, "Testgipfel 2026", QString::fromStdString(other),
                                 other == STAGE_ID ? QStringLiteral("Hauptbühne") : QStringLiteral("Saal 2")};
        In::config(*w)["stage_id"] = other;
        In::config(*w)["stage_name"] = choice.stage_name.toStdString();
        In::session(*w)->choose_stage(choice);  // as the event dialog does
        // Whatever worked for the old stage has stopped now.
        at_leave[chosen] = {patches(chosen), polls(chosen)};
        chosen = other;
        ++stage_changes;
    };
    QTimer stages;
    QObject::connect(&stages, &QTimer::timeout, change_stage);
    stages.start(60000);

    auto report = [&](const char* when, double minute) {
        const ProcessFigures f = process_figures();
        std::printf("soak %s (%.1f min): RSS %.1f MB, %d threads, %d open files; PATCHes %s %d, %s %d; "
                    "stage changes %d; requests to a stage not chosen %d; detection %s\n",
                    when, minute, f.rss_mb, f.threads, f.open_files, STAGE_ID, patches(STAGE_ID), STAGE_B,
                    patches(STAGE_B), stage_changes, wrong_stage_requests,
                    w->detection_running() ? "running" : (In::session(*w)->resume_pending() ? "waiting" : "stopped"));
        std::fflush(stdout);
        return f;
    };
    std::printf("soak: warm-up %d s, then %d s\n", warmup, seconds);
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < qint64(warmup) * 1000) wait_ms(200);
    const ProcessFigures start = report("start", 0);
    t.restart();
    // The resident size swings by several MB with whether a detection pass is
    // under way, so one reading says little: it is read every 2 s, and growth is
    // the median of the last five minutes against that of the first five.
    std::vector<std::pair<qint64, double>> rss_samples;  // (ms since start, MB)
    qint64 next_minute = 60000;
    qint64 next_sample = 0;
    while (t.elapsed() < qint64(seconds) * 1000) {
        wait_ms(200);
        if (t.elapsed() >= next_sample) {
            rss_samples.emplace_back(t.elapsed(), process_figures().rss_mb);
            next_sample += 2000;
        }
        if (t.elapsed() >= next_minute) {
            report("minute", next_minute / 60000.0);
            next_minute += 60000;
        }
    }
    auto median_between = [&](qint64 from_ms, qint64 to_ms) {
        std::vector<double> v;
        for (const auto& [at, mb] : rss_samples)
            if (at >= from_ms && at < to_ms) v.push_back(mb);
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const qint64 span_ms = qint64(seconds) * 1000;
    const qint64 window_ms = std::min<qint64>(5 * 60000, span_ms / 3);
    const double first_median = median_between(0, window_ms);
    const double last_median = median_between(span_ms - window_ms, span_ms + 1);
    // The last stage change is checked too.
    if (const auto it = at_leave.find(chosen == STAGE_ID ? STAGE_B : STAGE_ID); it != at_leave.end()) {
        const std::string other = it->first;
        wrong_stage_requests += (patches(other) - it->second.first) + (polls(other) - it->second.second);
        it->second = {patches(other), polls(other)};
    }
    const ProcessFigures end = report("end", seconds / 60.0);
    std::printf("soak RSS medians (%zu readings every 2 s): first %.1f min %.1f MB, last %.1f min %.1f MB; "
                "single readings at start and end %.1f and %.1f MB\n",
                rss_samples.size(), window_ms / 60000.0, first_median, window_ms / 60000.0, last_median, start.rss_mb,
                end.rss_mb);
    std::printf("soak result over %.1f min: memory growth %.1f MB (target < 5), threads %+d, open files %+d "
                "(target: no growth), requests to a stage not chosen %d (target 0)\n",
                seconds / 60.0, last_median - first_median, end.threads - start.threads,
                end.open_files - start.open_files, wrong_stage_requests);
    std::fflush(stdout);
    programmes.stop();
    stages.stop();
    w->close();
    delete w;
}

}  // namespace

int main(int argc, char** argv) {
    bool glibc_heap = false;
    for (int i = 1; i < argc; ++i) glibc_heap = glibc_heap || std::string(argv[i]) == "--glibc-heap";
    if (!glibc_heap) limit_heap_retention();  // as the application does
    const TemporaryHome home;
    QApplication app(argc, argv);
    register_speaker_meta_types();
    set_credential_store(std::make_unique<FailingCredentialStore>());
    const QStringList args = app.arguments();
    if (const auto i = args.indexOf(QStringLiteral("--soak")); i >= 0) {
        const int seconds = args.value(i + 1).toInt();
        const auto w = args.indexOf(QStringLiteral("--warmup"));
        const int warmup = w >= 0 ? args.value(w + 1).toInt() : 120;
        soak(std::max(seconds, 60), std::max(warmup, 0));
        return 0;
    }
    if (args.contains(QStringLiteral("--cold-load"))) {
        QTemporaryDir photos;
        ordered_json sc = speaker_scenario(PROG_MAIN);
        sc["static_dir"] = photos.path().toStdString();
        DevProxy proxy(sc);
        if (!proxy.ok()) {
            std::printf("orvi-devproxy did not start\n");
            return 1;
        }
        cold_load(proxy, photos.path());
        return 0;
    }
    ordered_json sc = speaker_scenario(PROG_MAIN);
    sc["camera"] = {{"width", 1280}, {"height", 720}, {"fps", 25}, {"jpeg_quality", 80}, {"sway_px", 2},
                    {"scenes", {{{"photos", {std::string(ANNA.uid) + ".jpg"}}, {"seconds", 3600}}}}};
    DevProxy proxy(sc);
    if (!proxy.ok()) {
        std::printf("orvi-devproxy did not start\n");
        return 1;
    }
    const auto c = args.indexOf(QStringLiteral("--cpu"));
    const int cpu_span_s = std::max(c >= 0 ? args.value(c + 1).toInt() : 60, 10);
    std::printf("heap: %s\n", glibc_heap ? "glibc's own settings" : "the application's (limit_heap_retention)");
    std::fflush(stdout);
    int baseline_frames = 0;
    const CpuSpan baseline = decode_baseline(proxy, cpu_span_s, &baseline_frames);
    if (!args.contains(QStringLiteral("--cpu-only"))) switch_latency(proxy);
    window_figures(proxy, cpu_span_s, baseline, baseline_frames);
    return 0;
}
