// Resolution probe, streamed discovery, read time-outs, opening with the
// fall-back chain, and real stream sources (a video file, the stand-in server).
#include "camera/camera_manager.h"
#include "camera_fakes.h"
#include "camera_media.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

namespace {

// Goes through the real classify_camera, so the type depends on the host: index 0 becomes
// linux_builtin only on Linux. selected_resolution is not set here.
CameraDevice fake_device(int index) {
    CameraDevice d;
    d.index = index;
    d.name = QString("Camera %1").arg(index);
    d.camera_type = classify_camera(index, d.name);
    d.available_resolutions = {"720p"};
    return d;
}

}  // namespace

// Drives camera discovery and opening against drivers the tests control, and at the end against
// real FFmpeg sources. FakeCapture stands in for a device where sizes, stalls and release matter;
// a probe lambda replaces the whole device check where only order, threads and errors matter; an
// opener lambda does the same for the fall-back chain. Several tests rely on wall-clock gaps, so
// their delays, limits and tolerances must be changed together.
class TestCameraDiscovery : public QObject {
    Q_OBJECT
private slots:
    // The driver number selects a case in resolution_probe, so a new row needs a case there, and
    // its start size must be repeated for the second capture. The expected selection is 720p where
    // it was accepted; without it, {480p, 1080p} gives 1080p and {480p} gives 480p.
    void resolution_probe_data() {
        QTest::addColumn<int>("driver");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QString>("selected");
        QTest::newRow("answers every request") << 0 << QStringList{"480p", "720p", "1080p"} << "720p";
        QTest::newRow("always 1280x720") << 1 << QStringList{"720p"} << "720p";
        // This driver stays at 320x240 whatever is requested, so no size matches. The expected
        // result is still a usable list, 480p and 720p, not an empty one.
        QTest::newRow("accepts none") << 2 << QStringList{"480p", "720p"} << "720p";
        QTest::newRow("only 480p and 1080p") << 3 << QStringList{"480p", "1080p"} << "1080p";
        // A request for 854x480 is answered with 848x480, 6 pixels narrower, and still counts as
        // 480p. The later requests leave 848x480 standing, which is too far from 1280x720 or
        // 1920x1080 to count.
        QTest::newRow("close enough (848x480)") << 4 << QStringList{"480p"} << "480p";
    }
    void resolution_probe() {
        QFETCH(int, driver);
        QFETCH(QStringList, accepted);
        QFETCH(QString, selected);
        auto cap = std::make_shared<FakeCapture>();
        switch (driver) {
        case 0: cap->answers_every_request = true; break;
        case 1:
            cap->set_size(1280, 720);
            // The 720p request needs no entry: a request that is not listed leaves the size alone,
            // and that is already 1280x720.
            cap->answers = {{{854, 480}, {1280, 720}}, {{1920, 1080}, {1280, 720}}};
            break;
        case 2: cap->set_size(320, 240); break;
        case 3:
            // A driver that falls back to 640x480 for 720p but honours the larger size: a refusal
            // in the middle must not end the probe before 1080p.
            cap->answers = {{{854, 480}, {854, 480}}, {{1280, 720}, {640, 480}}, {{1920, 1080}, {1920, 1080}}};
            break;
        case 4: cap->answers = {{{854, 480}, {848, 480}}}; break;
        }
        QCOMPARE(probe_resolutions(*cap), accepted);
        // Driver 0 reports whatever was requested last, so its width shows which size the probe
        // left the device in.
        if (driver == 0) QCOMPARE(int(cap->get(cv::CAP_PROP_FRAME_WIDTH)), 1280);  // 720p requested again at the end

        // Probing has changed the size the first capture reports, so the full probe starts from a
        // new one. Copying the answers does not carry over the start size, which is why drivers 1
        // and 2 set it again.
        auto fresh = std::make_shared<FakeCapture>();
        fresh->answers = cap->answers;
        fresh->answers_every_request = cap->answers_every_request;
        if (driver == 1) fresh->set_size(1280, 720);
        if (driver == 2) fresh->set_size(320, 240);
        const auto dev = _probe_open_capture(1, fresh, "Camera 1");
        QVERIFY(dev.has_value());
        QCOMPARE(dev->available_resolutions, accepted);
        QCOMPARE(dev->selected_resolution, selected);
        // Checked without waiting: a successful probe has let go of the device by the time it
        // returns, so that it can be opened again afterwards.
        QVERIFY(fresh->released);
    }

    // Four indices, sources at 2 (fast) and 0 (slower): callbacks 2, 0, then done.
    void streamed_order_follows_completion() {
        QStringList events;
        std::mutex m;
        const auto probe = [](const ProbeTarget& t) -> std::optional<CameraDevice> {
            // Indexed by camera: 2 answers after 100 ms and 0 after 900 ms. Probing one after the
            // other would report 0 first, so the expected order also proves that the probes
            // overlap. The 800 ms gap keeps the order stable on a busy machine.
            const int delay[] = {900, 50, 100, 200};
            std::this_thread::sleep_for(std::chrono::milliseconds(delay[t.index]));
            if (t.index == 2 || t.index == 0) return fake_device(t.index);
            return std::nullopt;
        };
        // The callbacks change events and the flag without a lock, which is sound only if they run
        // on the calling thread while the probes run elsewhere.
        const Qt::HANDLE caller = QThread::currentThreadId();
        bool callbacks_on_caller = true;
        detect_cameras_streamed(
            4,
            [&](const CameraDevice& d) {
                callbacks_on_caller &= QThread::currentThreadId() == caller;
                events << QString("found %1").arg(d.index);
            },
            [&] {
                callbacks_on_caller &= QThread::currentThreadId() == caller;
                events << "done";
            },
            {}, probe);
        QCOMPARE(events, (QStringList{"found 2", "found 0", "done"}));
        QVERIFY(callbacks_on_caller);

        // The collecting form sorts by index: with the same delays 2 still finishes first, yet 0
        // comes first in the list.
        const auto all = detect_cameras(4, {}, probe);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].index, 0);
        QCOMPARE(all[1].index, 2);
    }

    // An exception inside one probe becomes a printed line. It must neither reach the caller nor
    // keep the done callback from running exactly once.
    void failing_probe_is_reported_and_others_go_on() {
        OutputCapture out;
        QList<int> found;
        int done = 0;
        detect_cameras_streamed(
            3, [&](const CameraDevice& d) { found << d.index; }, [&] { ++done; }, {},
            [](const ProbeTarget& t) -> std::optional<CameraDevice> {
                if (t.index == 1) throw std::runtime_error("driver crashed");
                return fake_device(t.index);
            });
        const QStringList lines = out.lines();
        // Probes 0 and 2 finish at almost the same moment, so their order of arrival is not fixed.
        std::sort(found.begin(), found.end());
        QCOMPARE(found, (QList<int>{0, 2}));
        QCOMPARE(done, 1);
        QVERIFY(lines.contains("  Camera error: driver crashed"));
        // The type in this line comes from classify_camera and names the platform, so the text
        // holds on Linux only.
        QVERIFY(lines.contains("  Found: [0] Camera 0 (linux_builtin) — 720p") || OS != "Linux");
        QVERIFY(lines.contains(QString("  Searching for cameras (%1)...").arg(OS)));
    }

    // A source that opens but never delivers a frame is given up after 5 s;
    // the others are reported long before; its capture is released only after
    // its read has returned.
    void stalled_source_is_skipped_after_five_seconds() {
        auto stalled = std::make_shared<FakeCapture>();
        // 9 s lies well beyond the 5 s limit, yet ends soon enough for the release to be seen
        // within the 15 s wait below.
        stalled->read_delay_ms = 9000;
        QElapsedTimer clock;
        clock.start();
        // Keys of a QMap come out sorted, so the comparison below does not depend on which camera
        // was reported first.
        QMap<int, qint64> found_at;
        qint64 done_at = -1;
        OutputCapture out;
        detect_cameras_streamed(
            3, [&](const CameraDevice& d) { found_at[d.index] = clock.elapsed(); }, [&] { done_at = clock.elapsed(); },
            {}, [&](const ProbeTarget& t) -> std::optional<CameraDevice> {
                if (t.index == 1) return _probe_open_capture(1, stalled, "Stalled");
                auto ok = std::make_shared<FakeCapture>();
                ok->set_size(1280, 720);
                return _probe_open_capture(t.index, ok, QString("Camera %1").arg(t.index));
            });
        const QStringList lines = out.lines();
        QCOMPARE(found_at.keys(), (QList<int>{0, 2}));
        // The lower bound leaves 100 ms for timer tolerance below the nominal 5 s. The upper bound
        // of 8.5 s is under the 9 s read, so a discovery that waited for the read would fail it.
        QVERIFY(done_at >= 4900);
        QVERIFY(found_at[0] < done_at && found_at[2] < done_at);
        QVERIFY2(done_at < 8500, "discovery waited for the stalled read");
        QVERIFY(lines.contains("  [1] Opened but read() failed (ret=False, frame=None)"));
        QVERIFY(!stalled->released);  // still inside its read
        QTRY_VERIFY_WITH_TIMEOUT(stalled->released, 15000);
        QVERIFY(!stalled->released_during_read);
    }

    void timed_read_returns_frame_or_gives_up() {
        auto quick = std::make_shared<FakeCapture>();
        const TimedRead r = _read_with_timeout(quick, 5.0);
        QVERIFY(r.ok);
        // 1280 is the width of the fake's picture. Its reported size is still 640x480, so this
        // shows that the frame itself came through.
        QCOMPARE(r.frame.cols, 1280);
        QVERIFY(!r.timed_out);

        auto slow = std::make_shared<FakeCapture>();
        slow->read_delay_ms = 1500;
        const TimedRead t = _read_with_timeout(slow, 0.2);
        QVERIFY(!t.ok);
        QVERIFY(t.frame.empty());
        QVERIFY(t.timed_out);
        // The test never releases the capture. After a time-out that happens without the caller,
        // once the 1.5 s read has returned; releasing earlier would set released_during_read.
        QTRY_VERIFY_WITH_TIMEOUT(slow->released, 10000);
        QVERIFY(!slow->released_during_read);
    }

    // The platform name is an argument and the opener is a lambda, so the Windows and macOS chains
    // can be checked on any host without a driver.
    void windows_fall_back_chain() {
        CameraDevice dev = fake_device(1);
        QStringList tried;
        OutputCapture out;
        Capture cap = open_camera_with(dev, "Windows", [&](const CameraDevice&, int, const QString& name) -> Capture {
            tried << name;
            if (name == "DirectShow") throw CameraOpenError("Kamera konnte nicht geöffnet werden (Backend: DirectShow)");
            return std::make_shared<FakeCapture>();
        });
        const QStringList lines = out.lines();
        QVERIFY(cap);
        // The chain stops at the first backend that opens: Auto is not tried after MSMF succeeds.
        QCOMPARE(tried, (QStringList{"DirectShow", "MSMF"}));
        QVERIFY(lines.contains("  DirectShow failed: Kamera konnte nicht geöffnet werden (Backend: DirectShow) — "
                               "trying MSMF fallback..."));

        tried.clear();
        try {
            open_camera_with(dev, "Windows", [&](const CameraDevice&, int, const QString& name) -> Capture {
                tried << name;
                throw CameraOpenError(("Kamera konnte nicht geöffnet werden (Backend: " + name + ")").toStdString());
            });
            QFAIL("no failure");
        } catch (const CameraOpenError& e) {
            // When every backend fails, the caller gets the error of the last attempt, Auto, not
            // that of DirectShow.
            QCOMPARE(QString::fromUtf8(e.what()), QString("Kamera konnte nicht geöffnet werden (Backend: Auto)"));
        }
        QCOMPARE(tried, (QStringList{"DirectShow", "MSMF", "Auto"}));

        tried.clear();
        QVERIFY_THROWS_EXCEPTION(CameraOpenError,
                                 open_camera_with(dev, "Darwin", [&](const CameraDevice&, int, const QString& name) -> Capture {
                                     tried << name;
                                     throw CameraOpenError("x");
                                 }));
        // macOS has a single backend, so its first failure goes straight to the caller.
        QCOMPARE(tried, (QStringList{"AVFoundation"}));
    }

    // Real FFmpeg sources: a video file and the stand-in server's live stream
    // are found as streams; a stream that refuses the connection is skipped.
    void stream_sources_are_probed_for_real() {
        QTemporaryDir dir;
        const QString video = write_test_video(dir.path(), 30);
        DevProxy proxy(stream_scenario());
        QVERIFY(proxy.ok());
        QVERIFY(warm_up_stream(proxy.base_url() + "/camera.mjpg"));
        // Streams get negative indices, which keeps them apart from device indices. With three
        // entries, position i gets i - 3: the video is -3, the live stream -2 and the dead one -1.
        const QList<StreamSource> streams = {{"Testvideo", video},
                                             {"Bühne", proxy.base_url() + "/camera.mjpg"},
                                             {"Tot", "http://127.0.0.1:1/camera.mjpg"}};
        QList<CameraDevice> found;
        int done = 0;
        OutputCapture out;
        // A count of 0 leaves out the machine's own cameras, so the result depends on the three
        // streams alone. No probe is passed, so the real one runs.
        detect_cameras_streamed(0, [&](const CameraDevice& d) { found << d; }, [&] { ++done; }, streams);
        const QStringList lines = out.lines();
        QCOMPARE(done, 1);
        QCOMPARE(found.size(), 2);
        std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.index < b.index; });
        QCOMPARE(found[0].index, -3);
        QCOMPARE(found[0].name, QString("Testvideo"));
        QCOMPARE(found[1].index, -2);
        QCOMPARE(found[1].name, QString("Bühne"));
        for (const CameraDevice& d : found) {
            QCOMPARE(d.camera_type, QString("stream"));
            QCOMPARE(d.available_resolutions, QStringList{"720p"});
            QCOMPARE(d.selected_resolution, QString("720p"));
            QVERIFY(d.is_stream());
        }
        QCOMPARE(found[1].url, proxy.base_url() + "/camera.mjpg");
        QVERIFY(lines.contains("  [-1] Could not open — skipping"));
        for (const QString& l : lines) QVERIFY2(!l.contains("127.0.0.1"), qPrintable(l));  // URLs are never printed

        // Opening the live stream gives 1280x720 frames.
        OutputCapture open_out;
        Capture cap = open_camera(found[1]);
        cv::Mat frame;
        QVERIFY(cap->read(frame));
        QCOMPARE(frame.cols, 1280);
        QCOMPARE(frame.rows, 720);
        cap->release();
        const QStringList open_lines = open_out.lines();
        QVERIFY(open_lines.contains("  Opening camera [-2] Bühne via FFmpeg at 720p..."));
        // The shape is printed as rows, columns, channels, hence 720 before 1280.
        QVERIFY(open_lines.contains("  First frame OK: (720, 1280, 3)"));

        // A copy of a working device with only the address changed, so the failure can come from
        // nothing else. The message names FFmpeg, the backend a stream is opened with.
        CameraDevice dead = found[1];
        dead.url = "http://127.0.0.1:1/camera.mjpg";
        try {
            open_camera(dead);
            QFAIL("opened a dead stream");
        } catch (const CameraOpenError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("Kamera konnte nicht geöffnet werden (Backend: FFmpeg)"));
        }
    }
};

// Provides a main with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestCameraDiscovery)
#include "test_camera_discovery.moc"
