// The discovery and preview threads: signals in completion order, real frames
// from the stand-in server's stream and from a video file, the failure lines.
#include "camera_fakes.h"
#include "camera_media.h"
#include "camera/camera_detect_worker.h"
#include "camera/camera_preview_worker.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using LogLine = QPair<QString, QString>;

CameraDevice stream_device(const QString& name, const QString& url) {
    CameraDevice d;
    d.index = -1;
    d.name = name;
    d.camera_type = "stream";
    d.available_resolutions = {"720p"};
    d.url = url;
    return d;
}

// Takes every announced frame from a preview worker, as a window does.
class FrameTaker : public QObject {
public:
    explicit FrameTaker(CameraPreviewWorker* worker) {
        connect(worker, &CameraPreviewWorker::frame_ready, this, [this, worker] {
            ++deliveries;
            const cv::Mat f = worker->take_frame();
            if (f.empty()) return;
            ++frames;
            newest = f;
        });
    }
    int count() const { return frames; }
    int deliveries = 0;
    int frames = 0;
    cv::Mat newest;
};

// Every read fills the whole frame with the read's number (modulo 250); the size
// changes from 1280 × 720 to 640 × 360 after `switch_after` reads.
class CountingCapture : public FakeCapture {
public:
    int switch_after = 40;
    bool read(cv::OutputArray out) override {
        const int n = ++_count;
        const cv::Size size = n <= switch_after ? cv::Size(1280, 720) : cv::Size(640, 360);
        out.create(size, CV_8UC3);
        out.getMat().setTo(cv::Scalar::all(n % 250));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }

private:
    std::atomic<int> _count{0};
};

// The frame's value when all its pixels have the same one, else -1.
int uniform_value(const cv::Mat& m) {
    double lo = 0, hi = 0;
    cv::minMaxLoc(m.reshape(1), &lo, &hi);
    return lo == hi ? int(lo) : -1;
}

QList<LogLine> log_of(const QSignalSpy& spy) {
    QList<LogLine> out;
    for (const auto& args : spy) out.append({args.at(0).toString(), args.at(1).toString()});
    return out;
}

}  // namespace

class TestCameraWorkers : public QObject {
    Q_OBJECT
private slots:
    // The receiver hands its previous frame back with each take, as the window does,
    // and holds on to some frames beside that: every frame arrives whole, and a frame
    // someone still holds is never written over, across a change of frame size.
    void frames_handed_back_are_reused_only_when_free() {
        CameraDevice dev;
        dev.index = 0;
        dev.name = "Camera 0";
        dev.available_resolutions = {"720p"};
        dev.selected_resolution = "720p";
        CameraPreviewWorker worker(dev);
        auto fake = std::make_shared<CountingCapture>();
        worker.set_opener([fake](const CameraDevice&) -> Capture { return fake; });
        cv::Mat buffer;
        QList<QPair<cv::Mat, int>> held;
        int taken = 0, broken = 0, small = 0;
        // Frames announced before the stop may still be queued when this function
        // returns: they go to a receiver that ends with it (and takes them along),
        // not to the test object, which would run them on a worker already gone.
        QObject receiver;
        connect(&worker, &CameraPreviewWorker::frame_ready, &receiver, [&] {
            if (!worker.take_frame(buffer)) return;
            const int v = uniform_value(buffer);
            if (v < 0) ++broken;
            if (buffer.cols == 640) ++small;
            if (++taken % 3 == 0) held.append({buffer, v});  // shares the buffer
        });
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(small >= 20, 30000);
        worker.stop();
        QCOMPARE(broken, 0);
        for (const auto& [m, v] : held) QCOMPARE(uniform_value(m), v);
        QVERIFY(held.size() >= 10);
    }

    void detect_worker_reports_in_completion_order() {
        CameraDetectWorker worker(4, QList<StreamSource>{});
        worker.set_probe([](const ProbeTarget& t) -> std::optional<CameraDevice> {
            const int delay[] = {900, 20, 60, 120};
            std::this_thread::sleep_for(std::chrono::milliseconds(delay[t.index]));
            if (t.index != 2 && t.index != 0) return std::nullopt;
            CameraDevice d;
            d.index = t.index;
            d.name = QString("Camera %1").arg(t.index);
            d.camera_type = classify_camera(t.index, d.name);
            d.available_resolutions = {"480p", "720p"};
            return d;
        });
        QStringList order;
        connect(&worker, &CameraDetectWorker::camera_found, this,
                [&](const CameraDevice& d) { order << QString::number(d.index); });
        connect(&worker, &CameraDetectWorker::cameras_done, this, [&] { order << "done"; });
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(order.contains("done"), 10000);
        QVERIFY(worker.wait(5000));
        QCOMPARE(order, (QStringList{"2", "0", "done"}));
    }

    // Streams listed in the saved configuration join the sweep by themselves.
    void detect_worker_reads_streams_from_configuration() {
        DevProxy proxy(stream_scenario(640, 360, 25));
        QVERIFY(proxy.ok());
        QVERIFY(warm_up_stream(proxy.base_url() + "/camera.mjpg"));
        ordered_json config = {{"camera_streams", {{{"name", "Demo-Bühne"}, {"url", (proxy.base_url() + "/camera.mjpg").toStdString()}}}}};
        write_json_indented(QDir::homePath() + "/.orvi/config.json", config);
        CameraDetectWorker worker(0, this);  // streams from the saved configuration
        QList<CameraDevice> found;
        int done = 0;
        // Both signals queued to this thread, so they arrive in the order emitted.
        connect(&worker, &CameraDetectWorker::camera_found, this, [&](const CameraDevice& d) { found << d; });
        connect(&worker, &CameraDetectWorker::cameras_done, this, [&] { ++done; });
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(done, 1, 20000);
        QVERIFY(worker.wait(5000));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].name, QString("Demo-Bühne"));
        QCOMPARE(TYPE_LABELS().value(found[0].camera_type), QString("Netzwerk-Stream"));
        QCOMPARE(found[0].available_resolutions, (QStringList{"480p", "720p"}));  // 640x360 matches none: fall-back pair
    }

    void preview_runs_on_the_live_stream() {
        DevProxy proxy(stream_scenario());
        QVERIFY(proxy.ok());
        QVERIFY(warm_up_stream(proxy.base_url() + "/camera.mjpg"));
        CameraPreviewWorker worker(stream_device("Bühne", proxy.base_url() + "/camera.mjpg"));
        FrameTaker frames(&worker);
        QSignalSpy log(&worker, &CameraPreviewWorker::log_msg);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 20, 20000);
        const cv::Mat f = frames.newest;
        QCOMPARE(f.cols, 1280);
        QCOMPARE(f.rows, 720);
        QCOMPARE(f.type(), CV_8UC3);
        QVERIFY(worker.running_flag());
        worker.stop();
        QVERIFY(worker.isFinished());
        const auto lines = log_of(log);
        QCOMPARE(lines.first(), LogLine("Öffne Kamera: Bühne [-1] @ 720p", "info"));
        QCOMPARE(lines.at(1), LogLine("Kamera aktiv: Bühne — 1280x720", "success"));
        QCOMPARE(lines.last(), LogLine("Kamera Bühne geschlossen", "info"));
        for (const auto& l : lines) QVERIFY2(l.second != "error" && l.second != "warning", qPrintable(l.first));
    }

    // The stream's connection ends mid-picture: the preview reports the gap,
    // reconnects and shows frames again.
    void preview_reconnects_a_dropped_stream() {
        DevProxy proxy(stream_scenario());
        QVERIFY(proxy.ok());
        QVERIFY(warm_up_stream(proxy.base_url() + "/camera.mjpg"));
        proxy.add_fault({{"path", "/camera.mjpg"}, {"count", 1}, {"drop_after_bytes", 600000}});
        CameraPreviewWorker worker(stream_device("Bühne", proxy.base_url() + "/camera.mjpg"));
        FrameTaker frames(&worker);
        QSignalSpy log(&worker, &CameraPreviewWorker::log_msg);
        worker.start();
        auto has = [&](const QString& prefix) {
            for (const auto& l : log_of(log))
                if (l.first.startsWith(prefix)) return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(has("Kamerabild wiederhergestellt nach"), 30000);
        const int before = int(frames.count());
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= before + 10, 20000);
        worker.stop();
        QVERIFY(has("Kein Bild von Bühne — warte auf Signal..."));
        QVERIFY(proxy.stats()["counters"]["requests GET /camera.mjpg"].get<int>() >= 3);  // warm-up, dropped, reconnected
    }

    // A video file plays in a loop: more frames arrive than the file holds.
    void preview_plays_a_video_file_in_a_loop() {
        QTemporaryDir dir;
        const QString video = write_test_video(dir.path(), 12, 854, 480);
        CameraPreviewWorker worker(stream_device("Aufzeichnung", video));
        FrameTaker frames(&worker);
        QSignalSpy log(&worker, &CameraPreviewWorker::log_msg);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 30, 20000);
        worker.stop();
        QCOMPARE(frames.newest.cols, 854);
        for (const auto& l : log_of(log)) QVERIFY2(l.second != "warning" && l.second != "error", qPrintable(l.first));
    }

    // The receiving thread is blocked for 2 s: afterwards it gets one frame (the
    // newest), not the fifty that were read meanwhile.
    void preview_hands_a_busy_receiver_only_the_newest_frame() {
        QTemporaryDir dir;
        const QString video = write_test_video(dir.path(), 12, 854, 480);
        CameraPreviewWorker worker(stream_device("Aufzeichnung", video));
        FrameTaker frames(&worker);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 20000);
        const int before = frames.deliveries;
        QThread::msleep(2000);  // a backend call on this thread, say
        QCoreApplication::sendPostedEvents(&frames);
        QCOMPARE(frames.deliveries - before, 1);
        QCOMPARE(frames.newest.cols, 854);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= before + 5, 20000);  // and the picture goes on
        worker.stop();
    }

    // 45 failed reads: warning (1), error (30), warning (31); then the recovery line.
    void failure_count_sequence() {
        CameraDevice cam;
        cam.index = 0;
        cam.name = "Camera 0";
        cam.camera_type = "linux_builtin";
        cam.available_resolutions = {"720p"};
        auto fake = std::make_shared<FakeCapture>();
        fake->set_size(1280, 720);
        fake->failing_reads = 45;
        CameraPreviewWorker worker(cam);
        worker.set_opener([fake](const CameraDevice&) -> Capture { return fake; });
        FrameTaker frames(&worker);
        QSignalSpy log(&worker, &CameraPreviewWorker::log_msg);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 1, 20000);
        worker.stop();
        QVERIFY(fake->released);
        const QList<LogLine> expected = {
            {"Öffne Kamera: Camera 0 [0] @ 720p", "info"},
            {"Kamera aktiv: Camera 0 — 1280x720", "success"},
            {"Kein Bild von Camera 0 — warte auf Signal...", "warning"},
            {"Kamera Camera 0 liefert kein Bild (30 Frames fehlgeschlagen). Bitte Verbindung prüfen.", "error"},
            {"Kein Bild von Camera 0 — warte auf Signal...", "warning"},
            {"Kamerabild wiederhergestellt nach 15 fehlgeschlagenen Frames", "warning"},
            {"Kamera Camera 0 geschlossen", "info"},
        };
        QCOMPARE(log_of(log), expected);
    }

    void opening_failure_ends_the_worker() {
        CameraPreviewWorker worker(stream_device("Tot", "http://127.0.0.1:1/camera.mjpg"));
        QSignalSpy log(&worker, &CameraPreviewWorker::log_msg);
        FrameTaker frames(&worker);
        worker.start();
        QVERIFY(worker.wait(20000));
        QCOMPARE(frames.count(), 0);
        const auto lines = log_of(log);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1), LogLine("Kamera-Fehler: Kamera konnte nicht geöffnet werden (Backend: FFmpeg)", "error"));
    }

    // stop() returns after its bounded wait while a read hangs; the thread ends
    // and releases its capture once the read returns.
    void stop_is_bounded_while_a_read_hangs() {
        CameraDevice cam;
        cam.name = "Camera 0";
        cam.available_resolutions = {"720p"};
        auto fake = std::make_shared<FakeCapture>();
        CameraPreviewWorker worker(cam);
        worker.set_opener([fake](const CameraDevice&) -> Capture { return fake; });
        FrameTaker frames(&worker);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 1, 10000);
        fake->read_delay_ms = 8000;
        QTest::qWait(200);  // the worker is inside the slow read now
        QElapsedTimer t;
        t.start();
        worker.stop();
        QVERIFY(t.elapsed() < 7500);
        QVERIFY(!worker.isFinished());
        QVERIFY(worker.wait(15000));
        QVERIFY(fake->released);
        QVERIFY(!fake->released_during_read);
    }
};

QTEST_MAIN(TestCameraWorkers)
#include "test_camera_workers.moc"
