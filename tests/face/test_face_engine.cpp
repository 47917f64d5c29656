// FaceEngine: matching, the switching rule and the session corrections, with the
// real models on frames composed from the sample photos.
#include "face_fixtures.h"

#include "face/face_analysis.h"
#include "face/face_engine.h"
#include "face/face_models.h"

#include "support/test_support.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// Runs the real models on the sample's portrait crop. The callers index on exactly one face, so
// none or two ends the whole run through qFatal; QVERIFY can't stand here, because it leaves with
// a plain return and this function returns a value.
FaceDescriptor portrait_descriptor(const SampleFace& f) {
    const auto d = describe_photo(crop(load_sample(f.file), portrait_crop(f)));
    if (d.size() != 1) qFatal("expected one face in the portrait of %s", f.file);
    return d[0];
}

// One speaker may carry several descriptors; each of them becomes a row of its own in the engine's
// table.
SpeakerEncoding encoding(const std::string& uid, const std::string& name, std::vector<FaceDescriptor> d) {
    return SpeakerEncoding{uid, name, "prog", std::move(d)};
}

// Runs a copy of the probe and gives back what it printed on stdout. A failure comes back as a
// text starting with "probe failed: ", so the caller's comparison fails and shows the reason.
QString run_probe(const QString& program) {
    QProcess p;
#ifdef _WIN32
    // A copy in another folder finds the DLLs of the build (Qt, OpenCV, dlib's
    // runtime) through PATH, as an installed program finds them beside itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The build's folder goes in front of the inherited PATH, so its DLLs are found before others
    // of the same name further along.
    env.insert("PATH", QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + ";" + env.value("PATH"));
    p.setProcessEnvironment(env);
#endif
    p.start(program, {});
    // waitForFinished also gives false when the program could not be started, so one branch covers
    // a failed start, a run of more than 60 seconds and a non-zero exit code.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return "probe failed: " + p.readAllStandardError();
    QString out = QString::fromUtf8(p.readAllStandardOutput());
#ifdef _WIN32
    out.replace("\r\n", "\n");  // the C runtime's standard output is in text mode: lines end in CR LF
#endif
    return out;
}

}  // namespace

// Tests the engine at two levels: whole frames through detect, which needs the models, and
// hand-made descriptors through match_descriptors and match_faces, where distances are exact. The
// portrait descriptors are computed once and shared. Each test that needs an engine builds its
// own, since session rows, overrides and the current speaker stay in the engine between calls.
class TestFaceEngine : public QObject {
    Q_OBJECT

    FaceDescriptor _anna, _bert, _carl, _dora;
    // The order Anna, Bert, Carl matters: tests use 0, 1 and 2 as an index here and in their own
    // list of sample faces.
    std::vector<SpeakerEncoding> _three;

    // Speaker encodings of Anna, Bert and Carl (one photo descriptor each).
    std::shared_ptr<FaceEngine> engine_of_three() { return std::make_shared<FaceEngine>(_three); }

private slots:
    // The models must be loaded before the first portrait_descriptor call. When a check fails
    // here, QtTest runs none of the test functions, so the others may rely on the descriptors
    // being filled.
    void initTestCase() {
        QVERIFY(load_face_models());
        QVERIFY(face_models_problem().isEmpty());
        _anna = portrait_descriptor(ANNA);
        _bert = portrait_descriptor(BERT);
        _carl = portrait_descriptor(CARL);
        _dora = portrait_descriptor(DORA);
        _three = {encoding("uid-anna-0001", "Anna", {_anna}), encoding("uid-bert-0002", "Bert", {_bert}),
                  encoding("uid-carl-0003", "Carl", {_carl})};
    }

    // The table has one row per descriptor, in the order given: A's two descriptors make rows 0
    // and 1, B's makes row 2, and uid and name are repeated for each row. The capture starts
    // before the engine exists because the constructor prints the summary line.
    void construction_builds_the_flat_table() {
        OutputCapture cap;
        FaceEngine engine({encoding("a", "A", {_anna, _dora}), encoding("b", "B", {_bert})}, 0.6, 3.0, 0.25);
        QCOMPARE(cap.text().toStdString(), std::string("  Face Engine ready: 2 speakers, 3 encodings\n\n"));
        QCOMPARE(engine.row_count(), 3);
        QCOMPARE(engine.base_encoding_count(), 3);
        QCOMPARE(engine.known_uids(), (std::vector<std::string>{"a", "a", "b"}));
        QCOMPARE(engine.known_names(), (std::vector<std::string>{"A", "A", "B"}));
        QVERIFY(engine.known_encodings()[1] == _dora);
        QCOMPARE(engine.confidence_threshold(), 0.6);
        QCOMPARE(engine.cooldown_seconds(), 3.0);
        QCOMPARE(engine.scale_factor(), 0.25);
        FaceEngine defaults({});
        // Other tests build on these defaults: 0.55 is behind every expected confidence below, and
        // 2.0 seconds behind the times in the switching test.
        QCOMPARE(defaults.confidence_threshold(), 0.55);
        QCOMPARE(defaults.cooldown_seconds(), 2.0);
        QCOMPARE(defaults.scale_factor(), 0.5);
        QVERIFY(!defaults.current_speaker_uid());
    }

    // "who" is an index into Anna, Bert, Carl; "cx" is the portrait's centre in pixels of the 1280
    // wide frame.
    void recognises_the_speaker_in_a_stage_frame_data() {
        QTest::addColumn<int>("who");
        QTest::addColumn<int>("cx");
        QTest::newRow("Anna left") << 0 << 300;
        QTest::newRow("Bert centre") << 1 << 640;
        QTest::newRow("Carl right") << 2 << 980;
    }
    void recognises_the_speaker_in_a_stage_frame() {
        QFETCH(int, who);
        QFETCH(int, cx);
        const SampleFace faces[] = {ANNA, BERT, CARL};
        const auto engine = engine_of_three();
        const cv::Mat frame = stage_frame({{faces[who], cx}}, 380);

        const DetectionResult r = engine->detect(frame);
        QCOMPARE(r.face_count, 1);
        QVERIFY(r.speaker_uid.has_value());
        QCOMPARE(*r.speaker_uid, _three[size_t(who)].bubble_uid);
        QCOMPARE(*r.speaker_name, _three[size_t(who)].name);
        QVERIFY(r.confidence > 0.0 && r.confidence <= 1.0);
        QVERIFY(r.processing_ms > 0.0);

        // The face is far from the other speakers' photos, and its box (scaled
        // frame) lies where the person stands.
        const auto found = analyze_frame(frame);
        QCOMPARE(found.size(), size_t(1));
        // Checks both sides of the threshold: the own photo lies below 0.55 and the two others at
        // or above it. The speaker is thus the one row that qualifies, not merely the nearest of
        // several.
        for (size_t other = 0; other < 3; ++other) {
            const double d = face_distance(found[0].descriptor, _three[other].encodings[0]);
            if (int(other) == who) QVERIFY2(d < 0.55, qPrintable(QString::number(d)));
            else QVERIFY2(d >= 0.55, qPrintable(QString::number(d)));
        }
        // The box is in pixels of the scaled-down frame, so its centre is divided by the scale to
        // get back to the full frame: with a scale of 0.5, edges at 140 and 160 would give 300.
        // The three positions are 340 pixels apart, so a tolerance of 120 can't mistake one for
        // another.
        const double centre = (found[0].left + found[0].right) / 2.0 / DETECTION_SCALE;
        QVERIFY2(std::abs(centre - cx) < 120, qPrintable(QString::number(centre)));
    }

    void empty_table_counts_faces_but_recognises_nobody() {
        FaceEngine engine({});
        const DetectionResult r = engine.detect(stage_frame({{ANNA, 320}, {BERT, 960}}));
        QCOMPARE(r.face_count, 2);
        QVERIFY(!r.speaker_uid && !r.speaker_name);
        QCOMPARE(r.confidence, 0.0);
        // With no rows there is no nearest one, so the entry for the face is empty. This differs
        // from a face that is too far away, which still gets a match, marked as not recognised.
        QVERIFY(engine.match_faces({_anna})[0] == std::nullopt);

        // The opposite case: a filled table and a frame without people.
        const DetectionResult none = engine_of_three()->detect(stage_frame({}));
        QCOMPARE(none.face_count, 0);
        QVERIFY(!none.speaker_uid);
    }

    // Confidence is 1 - distance / threshold, and the distance must be strictly below the
    // threshold. With 0.55, a distance of 0.275 gives 1 - 0.5 = 0.5, and 0.5499 is still
    // recognised with about 0.0002, while 0.55 itself is refused.
    void confidence_and_threshold_data() {
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<double>("confidence");
        QTest::newRow("identical") << 0.0 << true << 1.0;
        QTest::newRow("0.275 gives 0.5") << 0.275 << true << 0.5;
        QTest::newRow("just below") << 0.5499 << true << 1.0 - 0.5499 / 0.55;
        QTest::newRow("at the threshold") << 0.55 << false << 0.0;
        QTest::newRow("beyond") << 0.9 << false << 0.0;
    }
    void confidence_and_threshold() {
        QFETCH(double, distance);
        QFETCH(bool, recognised);
        QFETCH(double, confidence);
        // The one row lies at the origin, so a face with a single non-zero component is exactly
        // that component away from it.
        FaceEngine engine({encoding("a", "A", {unit_descriptor(0, 0.0)})});
        const FaceDescriptor face = unit_descriptor(0, distance);
        QCOMPARE(face_distance(face, unit_descriptor(0, 0.0)), distance);

        const DetectionResult r = engine.match_descriptors({face});
        QCOMPARE(r.face_count, 1);
        QCOMPARE(r.speaker_uid.has_value(), recognised);
        // A refused face must report 0.0 and not the bare formula, which at a distance of 0.9
        // would give about -0.64.
        QCOMPARE(r.confidence, confidence);
        const auto m = engine.match_faces({face})[0];
        // Even a refused face has a match that names the nearest row and its distance;
        // "recognized" alone tells whether it counts.
        QVERIFY(m.has_value());
        QCOMPARE(m->recognized, recognised);
        QCOMPARE(m->distance, distance);
        QCOMPARE(m->row, 0);
    }

    void best_of_several_faces() {
        // A at the origin, B one unit away along another axis.
        FaceEngine engine({encoding("a", "A", {unit_descriptor(0, 0.0)}), encoding("b", "B", {unit_descriptor(1, 1.0)})});
        // 0.33 / 0.55 = 0.6, which leaves 0.4. The distance to B is about 1.05, far beyond the
        // threshold.
        const FaceDescriptor near_a = unit_descriptor(0, 0.33);  // confidence 0.4
        FaceDescriptor near_b = unit_descriptor(1, 1.0);
        // The offset goes along a third axis, so the distance to B is exactly 0.22 while the one
        // to A stays above 1.
        near_b[2] = 0.22;                                         // confidence 0.6
        // Both orders are tried, so that the higher confidence decides and not the position in the
        // list.
        for (const auto& faces : {std::vector{near_a, near_b}, std::vector{near_b, near_a}}) {
            const DetectionResult r = engine.match_descriptors(faces);
            QCOMPARE(r.face_count, 2);
            QCOMPARE(*r.speaker_uid, std::string("b"));
            QCOMPARE(r.confidence, 1.0 - 0.22 / 0.55);
        }
        // Equal confidences: the earlier face stays best.
        FaceDescriptor also_b = unit_descriptor(1, 1.0);
        // Now also_b is 0.33 from B, just as near_a is from A. Both have confidence 0.4, so a
        // later face must be strictly better to replace an earlier one.
        also_b[2] = 0.33;
        QCOMPARE(*engine.match_descriptors({also_b, near_a}).speaker_uid, std::string("b"));
        QCOMPARE(*engine.match_descriptors({near_a, also_b}).speaker_uid, std::string("a"));
        // Equal distances to two rows: the lower row wins.
        FaceEngine twins({encoding("x", "X", {unit_descriptor(0, 0.1)}), encoding("y", "Y", {unit_descriptor(0, -0.1)})});
        // The face at the origin is 0.1 away from both rows, x at +0.1 and y at -0.1; x is row 0.
        QCOMPARE(twins.match_faces({unit_descriptor(0, 0.0)})[0]->row_uid, std::string("x"));
    }

    // should_update only answers whether a result may become the new speaker; confirm_update is
    // what records the speaker and the time. A caller has to confirm after acting on a switch, or
    // the same speaker is offered again and no cooldown begins.
    void switching_rule_and_cooldown() {
        FaceEngine engine({});
        double now = 1000.0;
        // The clock reads "now" by reference, so each assignment below moves the engine's time
        // without waiting.
        engine.set_clock([&now] { return now; });
        DetectionResult a, b, nobody, empty_uid;
        a.speaker_uid = "A";
        b.speaker_uid = "B";
        empty_uid.speaker_uid = "";
        // A result without a uid, or with an empty one, never asks for a switch, not even when
        // there is no current speaker.
        QVERIFY(!engine.should_update(nobody));
        QVERIFY(!engine.should_update(empty_uid));
        QVERIFY(engine.should_update(a));  // the first switch is never held back

        engine.confirm_update("A");
        QCOMPARE(*engine.current_speaker_uid(), std::string("A"));
        QCOMPARE(engine.last_switch_time(), 1000.0);
        QVERIFY(!engine.should_update(a));
        QVERIFY(!engine.should_update(b));
        now = 1001.999;
        QVERIFY(!engine.should_update(b));
        // The cooldown's end is inclusive: 1.999 seconds after the switch at 1000 B is still held
        // back, at exactly 2.0 it passes.
        now = 1002.0;
        QVERIFY(engine.should_update(b));
        now = 5000.0;
        QVERIFY(!engine.should_update(a));  // the same speaker never twice in a row
        QVERIFY(engine.should_update(b));   // a query changes nothing
        QCOMPARE(*engine.current_speaker_uid(), std::string("A"));

        // Clearing the speaker keeps the time: A again, but only after the cooldown.
        now = 6000.0;
        engine.confirm_update("B");
        engine.clear_current_speaker();
        QVERIFY(!engine.current_speaker_uid());
        QCOMPARE(engine.last_switch_time(), 6000.0);
        now = 6001.0;
        QVERIFY(!engine.should_update(b));
        now = 6002.5;
        // B was the last one confirmed, yet may come again, because clearing removed it as the
        // current speaker and 2.5 seconds have gone by.
        QVERIFY(engine.should_update(b));

        // The reset forgets both.
        engine.confirm_update("A");
        engine.reset_session_overrides();
        QVERIFY(!engine.current_speaker_uid());
        QCOMPARE(engine.last_switch_time(), 0.0);
        // The clock still stands at 6002.5, the moment A was confirmed. A passes at once only
        // because the reset dropped both the speaker and the switch time.
        QVERIFY(engine.should_update(a));
    }

    // An override is applied after matching and keyed by the uid of the matched row. The match
    // keeps that uid in row_uid and carries the replacement in uid; distance and confidence stay
    // those of the real row.
    void uid_override_redirects_a_recognised_speaker() {
        const auto engine = engine_of_three();
        const cv::Mat frame = stage_frame({{ANNA, 640}}, 400);
        const DetectionResult plain = engine->detect(frame);
        QCOMPARE(*plain.speaker_uid, std::string("uid-anna-0001"));

        OutputCapture cap;
        engine->set_uid_override("uid-anna-0001", "uid-bert-0002", "Bert");
        // The line shows the first eight characters of the uid, then an ellipsis.
        QCOMPARE(cap.text().toStdString(), std::string("  UID override: uid-anna… → Bert\n"));
        const DetectionResult over = engine->detect(frame);
        QCOMPARE(*over.speaker_uid, std::string("uid-bert-0002"));
        QCOMPARE(*over.speaker_name, std::string("Bert"));
        QCOMPARE(over.confidence, plain.confidence);
        const auto m = engine->match_faces({_anna})[0];
        QCOMPARE(m->row_uid, std::string("uid-anna-0001"));
        QCOMPARE(m->uid, std::string("uid-bert-0002"));

        // A second override for the same face replaces the first; entries are not chained.
        engine->set_uid_override("uid-anna-0001", "uid-carl-0003", "Carl");
        engine->set_uid_override("uid-carl-0003", "uid-bert-0002", "Bert");
        QCOMPARE(engine->uid_overrides().size(), size_t(2));
        // The table now holds Anna to Carl and Carl to Bert. Anna's face is looked up once and
        // ends at Carl; following the entries further would give Bert.
        QCOMPARE(*engine->detect(frame).speaker_uid, std::string("uid-carl-0003"));
    }

    void session_rows_are_added_and_reset() {
        const auto engine = engine_of_three();
        const cv::Mat frame = stage_frame({{DORA, 640}}, 400);
        QVERIFY(!engine->detect(frame).speaker_uid);  // Dora is nobody's photo

        const auto unknown = analyze_frame(frame);
        QCOMPARE(unknown.size(), size_t(1));
        OutputCapture cap;
        // Dora's face is stored under Carl's uid, so the next pass over this frame reports Carl.
        // The row comes on top of the three base rows, and base_encoding_count stays at 3, which
        // is the size the reset returns to.
        engine->add_session_encoding("uid-carl-0003", "Carl", unknown[0].descriptor);
        QCOMPARE(cap.text().toStdString(), std::string("  Session encoding added for Carl — total: 4\n"));
        QCOMPARE(engine->row_count(), 4);
        QCOMPARE(engine->base_encoding_count(), 3);
        QCOMPARE(*engine->detect(frame).speaker_uid, std::string("uid-carl-0003"));

        engine->set_uid_override("uid-anna-0001", "uid-bert-0002", "Bert");
        // A second capture, begun after the override has printed its own line, so that it holds
        // the reset's line alone.
        OutputCapture cap2;
        engine->reset_session_overrides();
        QCOMPARE(cap2.text().toStdString(), std::string("  Session overrides reset — original recognition restored.\n"));
        QCOMPARE(engine->row_count(), 3);
        QVERIFY(engine->uid_overrides().empty());
        QVERIFY(!engine->detect(frame).speaker_uid);
        QCOMPARE(*engine->detect(stage_frame({{ANNA, 640}}, 400)).speaker_uid, std::string("uid-anna-0001"));
    }

    // Passes on two threads while a third adds and removes a row that the frame
    // itself matches (Bert's descriptor from this very frame): every result is the
    // one without that row or the one with it, never a mixture.
    void passes_on_two_threads_while_the_table_changes() {
        const auto engine = engine_of_three();
        const cv::Mat frame = stage_frame({{BERT, 400}, {CARL, 900}}, 380);
        const DetectionResult alone = engine->detect(frame);
        QCOMPARE(alone.face_count, 2);
        // The engine's own scale is passed on, so that the descriptors come from the same scaled
        // picture that detect works on.
        auto faces = analyze_frame(frame, engine->scale_factor());
        QCOMPARE(faces.size(), size_t(2));
        // Sorted by the left edge, because the test needs to know which face is Bert and should
        // not depend on the order in which faces are found.
        std::sort(faces.begin(), faces.end(), [](const FoundFace& a, const FoundFace& b) { return a.left < b.left; });
        const FaceDescriptor bert_here = faces[0].descriptor;  // the left face is Bert
        engine->add_session_encoding("uid-bert-0002", "Bert", bert_here);
        const DetectionResult with_row = engine->detect(frame);
        engine->reset_session_overrides();
        QCOMPARE(with_row.face_count, 2);
        QCOMPARE(with_row.speaker_uid.value_or(""), std::string("uid-bert-0002"));
        // The two reference results must differ, otherwise the check at the end could not tell the
        // two states of the table apart.
        QVERIFY(with_row.confidence != alone.confidence);  // the row changes what the frame gives

        // Sized in advance: one thread writes elements 0 to 2, the other 3 to 5. They never touch
        // the same element and the vector does not grow, so no lock is needed.
        std::vector<DetectionResult> results(6);
        std::atomic<bool> stop{false};
        std::atomic<int> edits{0};
        std::thread editor([&] {
            while (!stop) {
                engine->add_session_encoding("uid-bert-0002", "Bert", bert_here);
                std::this_thread::yield();
                engine->reset_session_overrides();
                ++edits;
            }
        });
        std::thread t1([&] { for (int i = 0; i < 3; ++i) results[size_t(i)] = engine->detect(frame); });
        std::thread t2([&] { for (int i = 3; i < 6; ++i) results[size_t(i)] = engine->detect(frame); });
        t1.join();
        t2.join();
        // The editor is told to stop after both detecting threads have ended, so the table keeps
        // changing during all six passes. All threads are joined before the next check, because a
        // failing QVERIFY returns from the function, and destroying a thread that is still
        // joinable ends the program.
        stop = true;
        editor.join();
        // Without a single finished edit the passes would have proved nothing.
        QVERIFY(edits > 0);
        for (const DetectionResult& r : results) {
            QCOMPARE(r.face_count, 2);
            // Compared exactly: the same frame against the same rows repeats the same calculation.
            // A uid from one state with the confidence of the other fits neither reference and
            // fails.
            const bool as_alone = r.speaker_uid == alone.speaker_uid && r.confidence == alone.confidence;
            const bool as_with_row = r.speaker_uid == with_row.speaker_uid && r.confidence == with_row.confidence;
            QVERIFY(as_alone || as_with_row);
        }
    }

    // Each case runs in a process of its own, because this one has already loaded the models, and
    // the place they are looked for depends on where the program lies. The probe must have been
    // built into the same folder as this test.
    void missing_models_leave_the_engine_unavailable() {
#ifdef _WIN32
        const QString exe = QStringLiteral(".exe");
#else
        const QString exe;
#endif
        const QString probe = QCoreApplication::applicationDirPath() + "/face_model_probe" + exe;
        QTemporaryDir dir;

        // A program without models beside it (nor in an install tree).
        QDir().mkpath(dir.filePath("lonely"));
        QVERIFY(QFile::copy(probe, dir.filePath("lonely/face_model_probe") + exe));
        const QString out = run_probe(dir.filePath("lonely/face_model_probe") + exe);
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        // Four lines, since the empty line after the engine's summary is dropped by the split.
        QVERIFY2(lines.size() == 4, qPrintable(out));
        QVERIFY2(lines[0].startsWith("  Face models not found (shape_predictor_5_face_landmarks.dat, "
                                     "dlib_face_recognition_resnet_model_v1.dat) in "), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith(" — face recognition unavailable."));
        QCOMPARE(lines[1], QString("probe: models unavailable"));
        QCOMPARE(lines[2], QString("  Face Engine ready: 0 speakers, 0 encodings"));
        // The exception carries the same text as the printed message, without the two spaces of
        // indentation in front.
        QCOMPARE(lines[3], "probe: detect refused: " + lines[0].mid(2));

        // Models beside a program in a folder whose name is not plain ASCII (a user
        // folder such as C:\Users\Łukasz on Windows) are found and read.
        const QString home = dir.filePath(QString::fromUtf8("Łukasz Jürgen Дом"));
        QDir().mkpath(home + "/models");
        QVERIFY(QFile::copy(probe, home + "/face_model_probe" + exe));
        for (const char* f : {SHAPE_PREDICTOR_FILE, FACE_RECOGNITION_FILE})
            QVERIFY(QFile::copy(models_dir() + "/" + f, home + "/models/" + f));
        // Here the whole output is compared, empty line included. The probe's plain grey picture
        // has no face, so "faces 0" shows that the detection really ran.
        QCOMPARE(run_probe(home + "/face_model_probe" + exe),
                 QString("probe: models available\n  Face Engine ready: 0 speakers, 0 encodings\n\n"
                         "probe: detect ran, faces 0\n"));

#ifndef _WIN32  // the Windows release keeps its models beside the program
        // An install tree: <prefix>/bin/program and <prefix>/share/orvi-tools/models.
        QDir().mkpath(dir.filePath("prefix/bin"));
        // Nothing is put beside the program in bin, so the models can be found through the share
        // folder alone.
        QDir().mkpath(dir.filePath("prefix/share/orvi-tools/models"));
        QVERIFY(QFile::copy(probe, dir.filePath("prefix/bin/face_model_probe")));
        // Links are enough here, as opening one reads the file it points to.
        for (const char* f : {SHAPE_PREDICTOR_FILE, FACE_RECOGNITION_FILE})
            QVERIFY(QFile::link(models_dir() + "/" + f, dir.filePath("prefix/share/orvi-tools/models/") + f));
        QCOMPARE(run_probe(dir.filePath("prefix/bin/face_model_probe")),
                 QString("probe: models available\n  Face Engine ready: 0 speakers, 0 encodings\n\n"
                         "probe: detect ran, faces 0\n"));
#endif
    }
};

// Runs with a QCoreApplication and needs no display; applicationDirPath depends on that object.
// The .moc include has to follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFaceEngine)
#include "test_face_engine.moc"
