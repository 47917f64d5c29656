// The stage session without a window: whatever the operator does to stage, event,
// key and programme during a day, every request and every worker refers to the
// stage chosen now. Real loads (photos, encodings, engines), the real poller and the
// real detection worker run against orvi-devproxy, with a frame of Anna on stage
// pushed as the camera would.
#include "support/speaker_fixtures.h"

#include "backend/bubble_client.h"
#include "core/config.h"
#include "core/retired_threads.h"
#include "face/speaker_encodings.h"
#include "face/face_engine.h"
#include "speaker/detection_worker.h"
#include "speaker/program_poller.h"
#include "speaker/speaker_loader.h"
#include "speaker/stage_session.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

const char* STAGE_TWO = "stage-2";
const char* EVENT_TWO = "ev-2";
const char* STAGE_FORUM = "stage-3";

// Two stages in the first event (main programme, next programme) and one stage in
// a second event (main programme).
ordered_json two_stage_scenario(const std::string& first_stage_program = PROG_MAIN) {
    ordered_json sc = speaker_scenario(first_stage_program);
    sc["accounts"][0]["events"] = {EVENT_ID, EVENT_TWO};
    sc["events"][EVENT_TWO] = {{"_id", EVENT_TWO}, {"Event name (public)", "Herbstforum"}};
    sc["stages"][EVENT_ID].push_back({{"uid", STAGE_TWO}, {"name", "Saal 2"}});
    sc["stages"][EVENT_TWO] = {{{"uid", STAGE_FORUM}, {"name", "Forum"}}};
    sc["stage_programs"][STAGE_TWO] = PROG_NEXT;
    sc["stage_programs"][STAGE_FORUM] = PROG_MAIN;
    return sc;
}

const StageChoice MAIN_STAGE{EVENT_ID, "Testgipfel 2026", STAGE_ID, "Hauptbühne"};
const StageChoice SECOND_STAGE{EVENT_ID, "Testgipfel 2026", STAGE_TWO, "Saal 2"};
const StageChoice FORUM_STAGE{EVENT_TWO, "Herbstforum", STAGE_FORUM, "Forum"};

// One session against one stand-in server, with Anna's picture as the camera.
struct Day {
    explicit Day(const ordered_json& scenario) : proxy(scenario) {
        ordered_json config = DEFAULT_CONFIG();
        config["program_poll_interval_ms"] = 300;
        session.set_config(config);
        QObject::connect(&session, &StageSession::log_msg, &session,
                         [this](const QString& m, const QString&) { log << m; });
        frame = stage_frame({{ANNA, 640}});
        camera.setInterval(60);
        QObject::connect(&camera, &QTimer::timeout, &session, [this] { session.push_frame(frame); });
        camera.start();
    }
    ~Day() { session.shut_down(); }

    std::shared_ptr<BubbleClient> sign_in() {
        return std::make_shared<BubbleClient>(proxy.proxy_url().toStdString(), TEST_KEY);
    }
    bool logged(const QString& text) const {
        for (const auto& l : log)
            if (l.contains(text)) return true;
        return false;
    }
    // PATCH and DELETE requests per stage.
    int patches(const char* stage) {
        int n = 0;
        for (const auto& r : proxy.recorded())
            if (r.value("method", std::string()) == "PATCH" && r.value("stage", std::string()) == stage) ++n;
        return n;
    }
    int polls(const char* stage) {
        const auto counters = proxy.stats()["counters"];
        const std::string key = std::string("requests GET /prod/stage/") + stage + "/program";
        return counters.contains(key) ? counters[key].get<int>() : 0;
    }
    int requests(const std::string& path) {
        const auto counters = proxy.stats()["counters"];
        const std::string key = "requests GET " + path;
        return counters.contains(key) ? counters[key].get<int>() : 0;
    }
    bool loaded(const char* program) const {
        return session.current_program_id() == QString(program) && !session.loading() && session.engine();
    }
    DetectionSettings fast() const {
        DetectionSettings s;
        s.interval_ms = 250;
        return s;
    }

    DevProxy proxy;
    StageSession session;
    QStringList log;
    cv::Mat frame;
    QTimer camera;
};

// Starts on the main stage with its programme loaded and detection setting Anna.
bool detecting_on_main_stage(Day& day) {
    day.session.set_client(day.sign_in());
    day.session.choose_stage(MAIN_STAGE);
    if (!QTest::qWaitFor([&] { return day.loaded(PROG_MAIN); }, 60000)) return false;
    if (!day.session.start_detection(day.fast())) return false;
    return QTest::qWaitFor([&] { return day.patches(STAGE_ID) >= 1; }, 30000);
}

using Case = std::function<void(Day&)>;

// The operator picks another stage of the same event while detection runs.
void stage_change_while_detecting(Day& day) {
    QVERIFY(detecting_on_main_stage(day));
    QCOMPARE(day.session.header_text(), QStringLiteral("Testgipfel 2026 · Hauptbühne"));
    day.session.choose_stage(SECOND_STAGE);
    // Everything that worked for the main stage has stopped before anything else.
    const int main_patches = day.patches(STAGE_ID);
    const int main_polls = day.polls(STAGE_ID);
    QVERIFY(!day.session.detection_running());
    QVERIFY(day.session.resume_pending());
    QVERIFY(!day.session.engine());
    QVERIFY(day.session.speakers().empty());
    QCOMPARE(day.session.header_text(), QStringLiteral("Testgipfel 2026 · Saal 2"));
    QCOMPARE(day.session.loader()->stage_id, QString(STAGE_TWO));
    // The new stage's programme is loaded and detection resumes on it.
    QTRY_VERIFY_WITH_TIMEOUT(day.loaded(PROG_NEXT), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(day.session.detection_running(), 5000);
    QVERIFY(day.logged("Detection auf Bühne Saal 2 fortgesetzt."));
    QCOMPARE(day.session.detection_worker()->stage_id, QString(STAGE_TWO));
    QCOMPARE(day.session.detection_worker()->engine(), day.session.engine());
    QTRY_VERIFY_WITH_TIMEOUT(day.patches(STAGE_TWO) >= 1, 30000);
    // The poller polls the new stage.
    QVERIFY(day.session.poller() && day.session.poller()->isRunning());
    QCOMPARE(day.session.poller()->stage_id, QString(STAGE_TWO));
    const int second_polls = day.polls(STAGE_TWO);
    QTRY_VERIFY_WITH_TIMEOUT(day.polls(STAGE_TWO) >= second_polls + 3, 10000);
    // Nothing went to the main stage after the change, and its speaker stays set.
    QCOMPARE(day.patches(STAGE_ID), main_patches);
    QCOMPARE(day.polls(STAGE_ID), main_polls);
    QCOMPARE(count_method(day.proxy.recorded(), "DELETE"), 0);
    QVERIFY(day.proxy.output().contains("active speaker of stage stage-1: Anna Berger"));
    QVERIFY(day.proxy.output().contains("active speaker of stage stage-2: Anna Berger"));
}

// The operator picks a stage of another event while detection runs.
void event_change_while_detecting(Day& day) {
    QVERIFY(detecting_on_main_stage(day));
    day.session.choose_stage(FORUM_STAGE);
    const int main_patches = day.patches(STAGE_ID);
    const int main_polls = day.polls(STAGE_ID);
    QVERIFY(!day.session.detection_running());
    QCOMPARE(day.session.header_text(), QStringLiteral("Herbstforum · Forum"));
    QTRY_VERIFY_WITH_TIMEOUT(day.loaded(PROG_MAIN), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(day.session.detection_running(), 5000);
    QCOMPARE(day.session.detection_worker()->stage_id, QString(STAGE_FORUM));
    QTRY_VERIFY_WITH_TIMEOUT(day.patches(STAGE_FORUM) >= 1, 30000);
    QCOMPARE(day.session.poller()->stage_id, QString(STAGE_FORUM));
    const int forum_polls = day.polls(STAGE_FORUM);
    QTRY_VERIFY_WITH_TIMEOUT(day.polls(STAGE_FORUM) >= forum_polls + 2, 10000);
    QCOMPARE(day.patches(STAGE_ID), main_patches);
    QCOMPARE(day.polls(STAGE_ID), main_polls);
}

// A new key (settings "Ändern"): nothing keeps the old client.
void key_change_while_detecting(Day& day) {
    QVERIFY(detecting_on_main_stage(day));
    std::weak_ptr<BubbleClient> old_client = day.session.bubble();
    const auto engine = day.session.engine();
    auto fresh = day.sign_in();
    day.session.set_client(fresh);
    QVERIFY(day.session.detection_running());  // same stage, same programme: goes on at once
    QVERIFY(day.logged("Detection mit neuem Account-Key fortgesetzt."));
    QCOMPARE(day.session.detection_worker()->bubble, fresh);
    QCOMPARE(day.session.detection_worker()->engine(), engine);
    QCOMPARE(day.session.loader()->bubble, fresh);
    QTRY_VERIFY_WITH_TIMEOUT(day.loaded(PROG_MAIN) && day.session.poller(), 60000);
    QCOMPARE(day.session.poller()->bubble, fresh);
    QCOMPARE(day.session.detection_worker()->stage_id, QString(STAGE_ID));
    // The retired workers let go of the old client once their threads have ended.
    QTRY_VERIFY_WITH_TIMEOUT(old_client.expired(), 10000);
}

// A reload fails (the programme record cannot be read), then Stop and Start: the
// previous programme's engine is kept and detection sets speakers again.
void failed_reload_then_stop_start(Day& day) {
    QVERIFY(detecting_on_main_stage(day));
    const auto engine = day.session.engine();
    day.proxy.add_fault({{"path", std::string("/prod/program/") + PROG_NEXT}, {"status", 503}});
    ordered_json next = two_stage_scenario(PROG_NEXT);
    day.proxy.set_scenario(next);
    QTRY_VERIFY_WITH_TIMEOUT(day.logged("Programm nicht neu geladen — die bisherigen Speaker bleiben aktiv."), 30000);
    QCOMPARE(day.session.engine(), engine);
    QCOMPARE(day.session.current_program_id(), QString(PROG_MAIN));
    QVERIFY(day.session.start_blocked_reason().isEmpty());
    day.session.stop_detection();
    QVERIFY(!day.session.detection_running());
    bool anna_recognised = false;
    QObject::connect(&day.session, &StageSession::detections_ready, &day.session, [&](const QList<FaceBox>& boxes) {
        for (const auto& b : boxes)
            if (b.status == QLatin1String("recognized") && b.uid == QLatin1String(ANNA.uid)) anna_recognised = true;
    });
    QVERIFY(day.session.start_detection(day.fast()));
    QCOMPARE(day.session.detection_worker()->engine(), engine);
    // The restarted detection recognises with the kept engine; a clear makes it set
    // Anna again.
    QTRY_VERIFY_WITH_TIMEOUT(anna_recognised, 30000);
    engine->clear_current_speaker();
    const int before = day.patches(STAGE_ID);
    QTRY_VERIFY_WITH_TIMEOUT(day.patches(STAGE_ID) > before, 30000);
    // Once the programme can be read, the poller's retry loads it.
    day.proxy.clear_faults();
    QTRY_VERIFY_WITH_TIMEOUT(day.loaded(PROG_NEXT), 60000);
    QCOMPARE(day.session.detection_worker()->engine(), day.session.engine());
    QVERIFY(day.session.engine() != engine);
}

// Setting up before the day starts: no programme at the first load; the poller
// still runs and loads the first programme when it begins.
void programme_after_empty_first_load(Day& day) {
    day.session.set_client(day.sign_in());
    QSignalSpy failed(&day.session, &StageSession::load_failed);
    day.session.choose_stage(MAIN_STAGE);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("NO_PROGRAM"));
    QVERIFY(!day.session.start_blocked_reason().isEmpty());
    QVERIFY(!day.session.start_detection(day.fast()));
    QVERIFY(!day.session.detection_running());
    QVERIFY(day.session.poller() && day.session.poller()->isRunning());
    const int polls = day.polls(STAGE_ID);
    QTRY_VERIFY_WITH_TIMEOUT(day.polls(STAGE_ID) >= polls + 2, 10000);
    QCOMPARE(failed.count(), 1);  // polls without a programme add nothing
    day.proxy.set_scenario(two_stage_scenario(PROG_MAIN));
    QTRY_VERIFY_WITH_TIMEOUT(day.logged("Programm gestartet — lade Speaker..."), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(day.loaded(PROG_MAIN), 60000);
    QVERIFY(day.session.start_blocked_reason().isEmpty());
    QVERIFY(day.session.start_detection(day.fast()));
    QTRY_VERIFY_WITH_TIMEOUT(day.patches(STAGE_ID) >= 1, 30000);
}

// Two loads overlap: the one started last is applied; the older one stops asking.
void overlapping_loads_last_wins(Day& day) {
    day.session.set_client(day.sign_in());
    day.session.keep_stage(MAIN_STAGE);
    QSignalSpy loaded(&day.session, &StageSession::speakers_loaded);
    day.proxy.add_fault({{"path", std::string("/prod/stage/") + STAGE_ID + "/program"}, {"count", 1}, {"delay_ms", 2500}});
    QVERIFY(day.session.load_speakers());  // sees the main programme, late
    SpeakerLoader* first = day.session.loader();
    QTest::qWait(300);
    day.proxy.set_scenario(two_stage_scenario(PROG_NEXT));
    QVERIFY(day.session.load_speakers());  // sees the next programme
    QVERIFY(day.session.loader() != first);
    QTRY_VERIFY_WITH_TIMEOUT(day.loaded(PROG_NEXT), 60000);
    QTest::qWait(3000);  // the first load's answer has come meanwhile
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.at(0).at(2).toString(), QString(PROG_NEXT));
    QCOMPARE(day.session.current_program_id(), QString(PROG_NEXT));
    QCOMPARE(day.session.speakers().size(), size_t(2));
    // The older load asked for nothing after its programme query: the programme
    // record was read by the newer load only.
    QCOMPARE(day.requests(std::string("/prod/program/") + PROG_NEXT), 1);
}

// A stop that comes before the start is never lost.
void stop_before_start(Day& day) {
    auto client = day.sign_in();
    {
        DetectionWorker worker(client, STAGE_ID, 50);
        worker.set_engine(nullptr);
        worker.stop();
        worker.start();
        QVERIFY(worker.wait(5000));
        QCOMPARE(worker.passes(), 0);
    }
    {
        const int polls = day.polls(STAGE_ID);
        ProgramPoller poller(client, STAGE_ID, 0.05);
        poller.stop();
        poller.start();
        QVERIFY(poller.wait(5000));
        QTest::qWait(200);
        QCOMPARE(day.polls(STAGE_ID), polls);
    }
    // The session: stopping before anything started changes nothing.
    day.session.set_client(client);
    day.session.stop_detection();
    QVERIFY(!day.session.detection_running());
    QVERIFY(!day.session.resume_pending());
    QVERIFY(!day.session.poller());
}

// Mouth-movement mode saved while detection runs: the running worker, the worker
// restarted by a key change and the one resumed after a stage change all use it.
void settings_saved_while_detecting(Day& day) {
    QVERIFY(detecting_on_main_stage(day));
    DetectionSettings saved = day.fast();
    saved.lip_detection = true;
    saved.lip_threshold = 17.0;
    day.session.set_detection_settings(saved);
    auto uses_saved = [&] {
        const DetectionWorker* w = day.session.detection_worker();
        return w && w->lip_detection() && w->lip_threshold() == 17.0;
    };
    QVERIFY(uses_saved());
    day.session.set_client(day.sign_in());
    QVERIFY(day.session.detection_running());
    QVERIFY(uses_saved());
    day.session.choose_stage(SECOND_STAGE);
    QTRY_VERIFY_WITH_TIMEOUT(day.loaded(PROG_NEXT), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(day.session.detection_running(), 5000);
    QCOMPARE(day.session.detection_worker()->stage_id, QString(STAGE_TWO));
    QVERIFY(uses_saved());
    QCOMPARE(day.session.detection_settings().lip_threshold, 17.0);
}

// The operator stops while the backend is still answering a pass's switch: the
// backend shows Anna, so the session reports her; the stopped worker's boxes are
// not shown any more.
void switch_accepted_while_stopping(Day& day) {
    day.session.set_client(day.sign_in());
    day.session.choose_stage(MAIN_STAGE);
    QVERIFY(QTest::qWaitFor([&] { return day.loaded(PROG_MAIN); }, 60000));
    const std::string speaker_path = std::string("/prod/stage/") + STAGE_ID + "/speaker";
    day.proxy.add_fault({{"path", speaker_path}, {"method", "PATCH"}, {"count", 1}, {"delay_ms", 1500}});
    QSignalSpy found(&day.session, &StageSession::speaker_found);
    QSignalSpy boxes(&day.session, &StageSession::detections_ready);
    QVERIFY(day.session.start_detection(day.fast()));
    const std::string sent = "requests PATCH " + speaker_path;
    QTRY_VERIFY_WITH_TIMEOUT(day.proxy.stats()["counters"].value(sent, 0) >= 1, 30000);
    QCOMPARE(found.count(), 0);
    const int shown_boxes = int(boxes.count());
    day.session.stop_detection();
    QVERIFY(!day.session.detection_running());
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 10000);
    QCOMPARE(found.at(0).at(0).toString(), QString(ANNA.uid));
    QVERIFY(day.proxy.output().contains("active speaker of stage stage-1: Anna Berger"));
    // The stopped worker's signals have all been delivered by now (its thread has
    // ended before the switch arrived).
    QCOMPARE(int(boxes.count()), shown_boxes);
}

// The window closes while the photos of a large programme are still coming: the
// load stops between photos, and the quit step finds no thread left running.
void quit_during_a_load(Day& day) {
    ordered_json sc = two_stage_scenario(PROG_MAIN);
    ordered_json crowd = ordered_json::array();
    const int guests = MAX_PHOTO_DOWNLOADS + 4;
    for (int i = 0; i < guests; ++i) {
        const std::string uid = "sp-guest-" + std::to_string(i);
        sc["speakers"][uid] = {{"uid", uid},
                               {"name", "Gast " + std::to_string(i)},
                               {"photo_url", "{base}/photos/" + std::string(ANNA.uid) + ".jpg"}};
        crowd.push_back(uid);
    }
    sc["programs"]["prog-guests"] = {{"_id", "prog-guests"}, {"Program name", "Publikum"}, {"Speakers", crowd}};
    sc["stage_programs"][STAGE_ID] = "prog-guests";
    day.proxy.set_scenario(sc);
    day.proxy.add_fault({{"path", "/photos/"}, {"delay_ms", 1500}});
    const std::string photo = std::string("/photos/") + ANNA.uid + ".jpg";

    auto* session = new StageSession;
    session->set_config(day.session.config());
    session->set_client(day.sign_in());
    session->choose_stage(MAIN_STAGE);
    QTRY_VERIFY_WITH_TIMEOUT(day.requests(photo) >= 1, 30000);
    delete session;  // the window closes
    QCOMPARE(join_retired_threads(20000), 0);
    QVERIFY(day.requests(photo) <= MAX_PHOTO_DOWNLOADS);
    QVERIFY(!QFileInfo::exists(_cache_path("prog-guests")));
}

}  // namespace

class TestStageSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { register_speaker_meta_types(); }

    void day_data() {
        QTest::addColumn<QString>("first_stage_program");
        QTest::addColumn<void*>("steps");
        static const Case cases[] = {stage_change_while_detecting, event_change_while_detecting,
                                     key_change_while_detecting,   failed_reload_then_stop_start,
                                     programme_after_empty_first_load, overlapping_loads_last_wins,
                                     stop_before_start, settings_saved_while_detecting,
                                     switch_accepted_while_stopping, quit_during_a_load};
        QTest::newRow("stage change while detecting") << QString(PROG_MAIN) << (void*)&cases[0];
        QTest::newRow("event change while detecting") << QString(PROG_MAIN) << (void*)&cases[1];
        QTest::newRow("key change while detecting") << QString(PROG_MAIN) << (void*)&cases[2];
        QTest::newRow("failed reload, then stop and start") << QString(PROG_MAIN) << (void*)&cases[3];
        QTest::newRow("programme begins after an empty first load") << QString() << (void*)&cases[4];
        QTest::newRow("overlapping loads: the last one wins") << QString(PROG_MAIN) << (void*)&cases[5];
        QTest::newRow("stop before start") << QString(PROG_MAIN) << (void*)&cases[6];
        QTest::newRow("settings saved while detecting") << QString(PROG_MAIN) << (void*)&cases[7];
        QTest::newRow("switch accepted while stopping") << QString(PROG_MAIN) << (void*)&cases[8];
        QTest::newRow("quit during a load") << QString(PROG_MAIN) << (void*)&cases[9];
    }

    void day() {
        QFETCH(QString, first_stage_program);
        QFETCH(void*, steps);
        prepare_home(QStringLiteral("http://127.0.0.1:9"));
        Day d(two_stage_scenario(first_stage_program.toStdString()));
        QVERIFY(d.proxy.ok());
        (*static_cast<const Case*>(steps))(d);
    }
};

QTEST_GUILESS_MAIN(TestStageSession)
#include "test_stage_session.moc"
