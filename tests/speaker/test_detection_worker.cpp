// The detection loop with real models, real frames composed from the sample
// photos, a real face engine and the real stand-in server for the PATCH requests.
#include "support/speaker_fixtures.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "face/face_analysis.h"
#include "face/face_engine.h"
#include "face/speaker_encodings.h"
#include "speaker/detection_worker.h"
#include "speaker/speaker_types.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A running worker with its signals collected on the test's thread.
struct Run {
    std::unique_ptr<DetectionWorker> worker;
    QStringList found;              // uids of speaker_found, in order
    QList<double> found_at_engine;  // the engine's switch time right after each
    QList<int> passes_at_found;     // passes completed before the pass that switched
    QList<QList<FaceBox>> boxes;
    QList<int> unknown_counts;
    QStringList logs;
    int passes = 0;

    Run(std::shared_ptr<BubbleClient> bubble, std::shared_ptr<FaceEngine> engine, int interval_ms = 200,
        bool lip = false, double lip_threshold = 25.0) {
        worker = std::make_unique<DetectionWorker>(bubble, STAGE_ID, interval_ms, lip, lip_threshold);
        if (engine) worker->set_engine(engine);
        DetectionWorker* w = worker.get();
        QObject::connect(w, &DetectionWorker::speaker_found, w, [this](const QString& uid, const QString&, double) {
            found << uid;
            found_at_engine << worker->engine()->last_switch_time();
            passes_at_found << passes;
        }, Qt::QueuedConnection);
        QObject::connect(w, &DetectionWorker::detections_ready, w, [this](const QList<FaceBox>& b) { boxes << b; },
                         Qt::QueuedConnection);
        QObject::connect(w, &DetectionWorker::unknown_detected, w, [this](int n) { unknown_counts << n; },
                         Qt::QueuedConnection);
        QObject::connect(w, &DetectionWorker::log_msg, w,
                         [this](const QString& m, const QString& level) { logs << level + ": " + m; },
                         Qt::QueuedConnection);
        QObject::connect(w, &DetectionWorker::pass_done, w, [this](int) { ++passes; }, Qt::QueuedConnection);
        worker->start();
    }
    ~Run() {
        worker->stop();
        worker->wait();
    }
    // Puts the frame into the slot and waits until `n` passes have seen it.
    bool feed(const cv::Mat& frame, int n) {
        worker->push_frame(frame);
        const int start = passes + 1;  // a pass already running may still use the old frame
        QElapsedTimer t;
        t.start();
        while (passes < start + n && t.elapsed() < 60000) QTest::qWait(10);
        return passes >= start + n;
    }
};

}  // namespace

class TestDetectionWorker : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> proxy;
    std::shared_ptr<BubbleClient> bubble;
    std::vector<SpeakerEncoding> encodings;
    cv::Mat anna, jana, lea, anna_jana;

    std::shared_ptr<FaceEngine> engine(double cooldown = 2.0) {
        return std::make_shared<FaceEngine>(encodings, 0.55, cooldown);
    }
    std::vector<std::string> patches() { return patched_speakers(proxy->recorded()); }

private slots:
    void initTestCase() {
        register_speaker_meta_types();
        set_credential_store(std::make_unique<FailingCredentialStore>());
        proxy = std::make_unique<DevProxy>(speaker_scenario());
        QVERIFY(proxy->ok());
        bubble = std::make_shared<BubbleClient>(proxy->proxy_url().toStdString(), TEST_KEY);
        encodings = build_speaker_encodings(bubble->get_speakers_for_program(PROG_MAIN), PROG_MAIN);
        QCOMPARE(encodings.size(), size_t(3));
        anna = stage_frame({{ANNA, 640}});
        jana = stage_frame({{JANA, 640}});
        lea = stage_frame({{LEA, 640}});
        anna_jana = stage_frame({{ANNA, 340}, {JANA, 940}}, 420);
    }

    void confidence_scale() {
        QCOMPARE(pass_confidence(0.0), 1.0);
        QCOMPARE(percent_text(pass_confidence(0.58)), QStringLiteral("3%"));
        QCOMPARE(percent_text(pass_confidence(0.55)), QStringLiteral("8%"));
        QCOMPARE(pass_confidence(0.62), 0.0);
        QCOMPARE(percent_text(0.873), QStringLiteral("87%"));
    }

    // One recognised speaker stays in the picture: set once, later passes send nothing.
    void one_speaker_is_set_once() {
        const size_t before = patches().size();
        Run run(bubble, engine());
        QVERIFY(run.feed(anna, 4));
        QCOMPARE(run.found, QStringList{ANNA.uid});
        const auto p = patches();
        QCOMPARE(p.size(), before + 1);
        QCOMPARE(p.back(), std::string(ANNA.uid));
        const QList<FaceBox>& last = run.boxes.back();
        QCOMPARE(last.size(), 1);
        QCOMPARE(last[0].status, QStringLiteral("recognized"));
        QCOMPARE(last[0].name, QString::fromUtf8(ANNA.name));
        QVERIFY(last[0].left > 300 && last[0].right < 980);  // full-frame pixels
        QVERIFY(run.logs.filter(QRegularExpression("^success: \\[\\d\\d:\\d\\d:\\d\\d\\] Anna Berger \\(\\d+%\\)$")).size() == 1);
        QCOMPARE(run.unknown_counts.back(), 0);
    }

    // B alone one second after A's switch waits until the cooldown has run out.
    void second_speaker_waits_for_cooldown() {
        auto eng = engine(2.0);
        Run run(bubble, eng);
        QVERIFY(run.feed(anna, 1));
        QTRY_COMPARE_WITH_TIMEOUT(run.found.size(), 1, 20000);
        QTest::qWait(1000);
        const int passes_before_b = run.passes;
        run.worker->push_frame(jana);
        QTRY_COMPARE_WITH_TIMEOUT(run.found.size(), 2, 30000);
        QCOMPARE(run.found, (QStringList{ANNA.uid, JANA.uid}));
        QVERIFY(run.found_at_engine[1] - run.found_at_engine[0] >= 2.0);
        QVERIFY(run.passes_at_found[1] >= passes_before_b);
    }

    // Two people in the picture: both boxes passive with their names, nothing set.
    void two_faces_change_nothing() {
        const size_t before = patches().size();
        Run run(bubble, engine());
        QVERIFY(run.feed(anna_jana, 2));
        QVERIFY(run.found.isEmpty());
        QCOMPARE(patches().size(), before);
        const QList<FaceBox>& last = run.boxes.back();
        QCOMPARE(last.size(), 2);
        QStringList names;
        for (const auto& b : last) {
            QCOMPARE(b.status, QStringLiteral("passive"));
            names << b.name;
        }
        names.sort();
        QCOMPARE(names, (QStringList{QString::fromUtf8(ANNA.name), QString::fromUtf8(JANA.name)}));
    }

    // A face that matches nobody: red "unknown" box, its descriptor kept for assignment.
    void unknown_face_is_kept() {
        Run run(bubble, engine());
        QVERIFY(run.feed(lea, 1));
        QVERIFY(run.found.isEmpty());
        QCOMPARE(run.boxes.back().size(), 1);
        QCOMPARE(run.boxes.back()[0].status, QStringLiteral("unknown"));
        QVERIFY(run.boxes.back()[0].uid.isEmpty());
        QCOMPARE(run.unknown_counts.back(), 1);
        QCOMPARE(run.worker->get_unknown_faces().size(), size_t(1));
    }

    // A refused PATCH records nothing; the next qualifying pass tries again.
    void failed_patch_is_retried() {
        proxy->add_fault({{"path", std::string("/prod/stage/") + STAGE_ID + "/speaker"}, {"method", "PATCH"},
                          {"count", 1}, {"status", 500}});
        Run run(bubble, engine());
        run.worker->push_frame(anna);
        QTRY_COMPARE_WITH_TIMEOUT(run.found.size(), 1, 30000);
        QVERIFY(run.passes_at_found[0] >= 1);  // the first pass was refused
        QVERIFY(run.feed(anna, 2));
        QCOMPARE(run.found.size(), 1);
        proxy->clear_faults();
    }

    // Mouth-movement mode: no previous frame at pass 1, streak 1 at pass 2, set at pass 3.
    void mouth_movement_sets_at_third_pass() {
        const auto faces = analyze_frame(anna, PASS_SCALE);
        QCOMPARE(faces.size(), size_t(1));
        const int top = int(faces[0].top / PASS_SCALE), bottom = int(faces[0].bottom / PASS_SCALE);
        const int left = int(faces[0].left / PASS_SCALE), right = int(faces[0].right / PASS_SCALE);
        cv::Mat open = anna.clone();
        const int band_top = top + int(0.62 * (bottom - top));
        cv::Mat band = open(cv::Rect(left, band_top, right - left, bottom - band_top));
        band -= cv::Scalar(45, 45, 45);  // a darker, open mouth

        {   // the same frame again and again: no movement, never set
            Run still(bubble, engine(), 200, true, 25.0);
            QVERIFY(still.feed(anna, 4));
            QVERIFY(still.found.isEmpty());
            QCOMPARE(still.worker->speaking_streak(), 0);
        }
        // Each pass sees the next frame of the sequence: the frame is put into the
        // slot on the worker's thread right after the previous pass.
        Run run(bubble, engine(), 200, true, 25.0);
        const std::vector<cv::Mat> sequence{anna, open, anna, open};
        QObject::connect(run.worker.get(), &DetectionWorker::pass_done, run.worker.get(),
                         [&, w = run.worker.get()](int n) {
                             if (n < int(sequence.size())) w->push_frame(sequence[size_t(n)]);
                         }, Qt::DirectConnection);
        run.worker->push_frame(sequence[0]);
        QTRY_COMPARE_WITH_TIMEOUT(run.found.size(), 1, 60000);
        QCOMPARE(run.found[0], QString(ANNA.uid));
        QCOMPARE(run.passes_at_found[0], 2);  // set during the third pass
    }

    // A frame that cannot be processed ends its pass with a logged error; the loop goes on.
    void failing_pass_ends_only_that_pass() {
        Run run(bubble, engine());
        const cv::Mat broken(720, 1280, CV_8UC2, cv::Scalar(10, 20));
        QVERIFY(run.feed(broken, 2));
        QVERIFY(run.worker->isRunning());
        QCOMPARE(run.logs.filter(QStringLiteral("error: Detection-Fehler")).size(), 1);  // repeated failures once
        QVERIFY(run.feed(anna, 1));
        QTRY_COMPARE_WITH_TIMEOUT(run.found.size(), 1, 5000);
    }

    // Without an engine the worker idles; the engine of a later load starts the passes.
    void idles_until_an_engine_arrives() {
        Run run(bubble, nullptr);
        run.worker->push_frame(anna);
        QTest::qWait(600);
        QCOMPARE(run.passes, 0);
        run.worker->set_engine(engine());
        QTRY_VERIFY_WITH_TIMEOUT(run.passes >= 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(run.found.size(), 1, 20000);
    }
};

QTEST_MAIN(TestDetectionWorker)
#include "test_detection_worker.moc"
