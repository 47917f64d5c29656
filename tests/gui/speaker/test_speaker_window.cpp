// The Speaker Detection window end to end: speaker loading in its states, the
// programme poller, detection through the window with the stand-in server's live
// camera stream, "✕ Clear", stop and start, and the ordered shut-down.
#include "dialog_driver.h"
#include "support/speaker_fixtures.h"

#include "backend/bubble_client.h"
#include "face/face_engine.h"
#include "camera/camera_preview_worker.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/collapsible_log.h"
#include "gui/shell/gradient_button.h"
#include "speaker/detection_worker.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "speaker/program_poller.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "speaker/speaker_loader.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QSemaphore>
#include <atomic>
#include <QPointer>
#include <QThreadPool>
#include <QtTest>

namespace {
using In = OrviSpeakerAppTestAccess;

QStringList plain_log(OrviSpeakerApp& w) { return In::log_widget(w)->_all_lines_plain; }

ordered_json camera_scenario(const std::string& program) {
    ordered_json sc = speaker_scenario(program);
    sc["camera"] = {{"width", 1280}, {"height", 720}, {"fps", 25}, {"jpeg_quality", 80}, {"sway_px", 0},
                    {"scenes", {{{"photos", {std::string(ANNA.uid) + ".jpg"}}, {"seconds", 3600}}}}};
    return sc;
}

}  // namespace

class TestSpeakerWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { register_speaker_meta_types(); }

    // No current programme: the warning state, Start disabled with its reason, and
    // the poller watching the stage for the programme that begins later.
    void load_without_programme() {
        DevProxy proxy(speaker_scenario(""));
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}});
        ModalDismisser dismiss;
        OrviSpeakerApp w;
        w.show();
        QCOMPARE(In::speakers_status(w)->text(), QStringLiteral("Warte auf Event..."));
        QCOMPARE(In::program_label(w)->text(), QStringLiteral("—"));
        QVERIFY(!In::start_btn(w)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "Event beibehalten: Testgipfel 2026"), 5000);
        QCOMPARE(In::header_event(w)->text(), QStringLiteral("Testgipfel 2026 · Hauptbühne"));
        save_screenshot(&w, "speaker_window_waiting");
        QTest::mouseClick(In::load_btn(w), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(w)->text(), QStringLiteral("⚠ Kein aktives Programm"), 15000);
        QCOMPARE(In::program_label(w)->text(), QStringLiteral("Kein Programm aktiv"));
        QVERIFY(log_has(w, "[WARN] Kein aktives Programm."));
        QVERIFY(In::load_btn(w)->isEnabled());
        QVERIFY(!In::start_btn(w)->isEnabled());
        QVERIFY(In::start_reason_label(w)->isVisible());
        QCOMPARE(In::start_reason_label(w)->text(), QStringLiteral("Keine Speaker für Bühne Hauptbühne geladen."));
        QVERIFY(In::session(w)->poller() && In::session(w)->poller()->isRunning());
        save_screenshot(&w, "speaker_window_no_programme");
    }

    // A programme without speakers: "Fehler" and the reason in the log.
    void load_empty_programme() {
        DevProxy proxy(speaker_scenario(PROG_EMPTY));
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}});
        ModalDismisser dismiss;
        OrviSpeakerApp w;
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "Event beibehalten"), 5000);
        In::load_speakers(w);
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(w)->text(), QStringLiteral("Fehler"), 15000);
        QVERIFY(log_has(w, "[ERROR] Fehler: Keine Speaker im Programm."));
        QVERIFY(In::speaker_rows(w).isEmpty());
    }

    // One photo without a face: 3 speakers, 2 encodings, 3 rows; the name falls back to the id.
    void load_photo_without_face() {
        DevProxy proxy(speaker_scenario(PROG_NOFACE));
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}});
        ModalDismisser dismiss;
        OrviSpeakerApp w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "Event beibehalten"), 5000);
        In::load_speakers(w);
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(w)->text(), QStringLiteral("3 Speaker · 2 encodings"), 60000);
        QCOMPARE(In::speaker_rows(w).size(), 3);
        QCOMPARE(In::speaker_list_layout(w)->count(), 4);  // three rows and the stretch
        QCOMPARE(In::program_label(w)->text(), QString(PROG_NOFACE).left(20));
        QCOMPARE(In::speaker_count_label(w)->text(), QStringLiteral("3"));
        QVERIFY(In::start_btn(w)->isEnabled());
        QVERIFY(log_has(w, "[OK] Programm: prog-noface"));
        QVERIFY(log_has(w, "2 Face-Encodings bereit"));
        QVERIFY(In::session(w)->poller() && In::session(w)->poller()->isRunning());
        for (auto* row : std::as_const(In::speaker_rows(w))) QVERIFY(!row->badge->isVisible());
        // the photo arrives after the initials
        QTRY_VERIFY_WITH_TIMEOUT(!In::speaker_rows(w).value(ANNA.uid)->avatar->pixmap().isNull(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!In::speaker_rows(w).value("sp-wall")->avatar->pixmap().isNull(), 10000);  // an image, only without a face
    }

    // The GUI thread never waits on the proxy. The programme's name comes with its
    // load (one programme request per load, none from the window); "✕ Clear" returns
    // at once and its answer arrives later, and only for the stage it was made for
    // and while the window is there.
    void network_stays_off_the_gui_thread() {
        DevProxy proxy(speaker_scenario(PROG_MAIN));
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}});
        ModalDismisser dismiss;
        auto* w = new OrviSpeakerApp;
        QPointer<OrviSpeakerApp> guard(w);
        QTRY_VERIFY_WITH_TIMEOUT(log_has(*w, "Event beibehalten"), 5000);
        const auto requests = [&](const std::string& what) {
            return proxy.stats()["counters"].value("requests " + what, 0LL);
        };
        In::load_speakers(*w);
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(*w)->text(), QStringLiteral("3 Speaker · 3 encodings"), 60000);
        QCOMPARE(In::program_label(*w)->text(), QStringLiteral("Eröffnung"));
        QVERIFY(log_has(*w, "[OK] Programm: Eröffnung"));
        QCOMPARE(requests(std::string("GET /prod/program/") + PROG_MAIN), 1LL);

        const std::string speaker_path = std::string("/prod/stage/") + STAGE_ID + "/speaker";
        const std::string deletes = "DELETE " + speaker_path;
        const auto show_anna = [&] { In::on_speaker(*w, ANNA.uid, QString::fromUtf8(ANNA.name), 0.9); };
        const auto cleared_lines = [&] { return plain_log(*w).filter("Speaker gelöscht.").size(); };

        // The proxy holds the DELETE: the window has returned before its answer
        // (the request is seen under way at the proxy after the call).
        proxy.add_fault({{"path", speaker_path}, {"method", "DELETE"}, {"delay_ms", 3000}, {"count", 1}});
        show_anna();
        const auto delete_under_way = [&] {
            return proxy.stats()["in_flight"].value(std::string("/prod/stage/") + STAGE_ID, 0) == 1;
        };
        QVERIFY(!delete_under_way());
        In::clear_speaker(*w);
        QTRY_VERIFY_WITH_TIMEOUT(delete_under_way(), 2000);
        QCOMPARE(cleared_lines(), qsizetype(0));
        QCOMPARE(In::current_speaker_label(*w)->text(), QString::fromUtf8(ANNA.name));
        QTRY_COMPARE_WITH_TIMEOUT(cleared_lines(), qsizetype(1), 15000);
        QCOMPARE(requests(deletes), 1LL);
        QCOMPARE(In::current_speaker_label(*w)->text(), QStringLiteral("—"));
        QVERIFY(!In::speaker_rows(*w).value(ANNA.uid)->is_active());

        // Another stage chosen while the DELETE is under way: its answer is dropped.
        proxy.add_fault({{"path", speaker_path}, {"method", "DELETE"}, {"delay_ms", 3000}, {"count", 1}});
        show_anna();
        In::clear_speaker(*w);
        QTRY_COMPARE_WITH_TIMEOUT(requests(deletes), 2LL, 10000);
        In::session(*w)->choose_stage({EVENT_ID, "Testgipfel 2026", "stage-2", "Saal B"});
        QVERIFY(QThreadPool::globalInstance()->waitForDone(15000));
        QTest::qWait(100);  // the finished request's report is delivered (and dropped)
        QCOMPARE(cleared_lines(), qsizetype(1));
        QVERIFY(!log_has(*w, "Speaker konnte im Backend nicht gelöscht werden."));

        // The window goes away while a DELETE is under way: nothing reaches it.
        In::session(*w)->choose_stage({EVENT_ID, "Testgipfel 2026", STAGE_ID, "Hauptbühne"});
        proxy.add_fault({{"path", "/prod/stage/stage-1/speaker"}, {"method", "DELETE"}, {"delay_ms", 3000}, {"count", 1}});
        In::clear_speaker(*w);
        QTRY_COMPARE_WITH_TIMEOUT(requests(deletes), 3LL, 10000);
        delete w;
        QVERIFY(guard.isNull());
        QVERIFY(QThreadPool::globalInstance()->waitForDone(15000));
        QTest::qWait(100);
    }

    // The whole detection flow on the live stream (Anna alone on stage).
    void detection_flow() {
        DevProxy proxy(camera_scenario(PROG_MAIN));
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(),
                     {{"camera_streams", {{{"name", "Bühne"}, {"url", (proxy.base_url() + "/camera.mjpg").toStdString()}}}},
                      {"program_poll_interval_ms", 500},
                      {"detection_interval_ms", 300}});
        ModalDismisser dismiss;
        auto* w = new OrviSpeakerApp;
        w->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<OrviSpeakerApp> guard(w);
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(In::preview_worker(*w) && In::preview_worker(*w)->isRunning(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!In::camera_view(*w)->picture().isNull(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(log_has(*w, "Event beibehalten"), 5000);
        In::load_speakers(*w);
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(*w)->text(), QStringLiteral("3 Speaker · 3 encodings"), 60000);
        QCOMPARE(In::program_label(*w)->text(), QStringLiteral("Eröffnung"));
        save_screenshot(w, "speaker_window_loaded");

        // Start: every row "?", Anna set once and shown.
        QTest::mouseClick(In::start_btn(*w), Qt::LeftButton);
        QVERIFY(w->detection_running());
        QCOMPARE(In::start_btn(*w)->text(), QStringLiteral("Detection stoppen"));
        QCOMPARE(In::status_label(*w)->text(), QStringLiteral("Aktiv"));
        QVERIFY(In::clear_btn(*w)->isEnabled());
        QVERIFY(log_has(*w, "Detection gestartet (Gesichtserkennung, 300ms, Threshold 0.55)"));
        QTRY_COMPARE_WITH_TIMEOUT(In::current_speaker_label(*w)->text(), QString::fromUtf8(ANNA.name), 30000);
        QVERIFY(In::conf_label(*w)->text().startsWith("Confidence: "));
        QVERIFY(In::speaker_rows(*w).value(ANNA.uid)->is_active());
        QCOMPARE(In::speaker_rows(*w).value(ANNA.uid)->badge->detected(), std::optional<bool>(true));
        QCOMPARE(In::speaker_rows(*w).value(JANA.uid)->badge->detected(), std::optional<bool>(false));
        QVERIFY(log_has(*w, "Speaker erkannt: Anna Berger"));
        QTRY_VERIFY_WITH_TIMEOUT(!In::camera_view(*w)->detections().isEmpty(), 10000);
        QTest::qWait(1500);  // later passes send nothing
        QCOMPARE(patched_speakers(proxy.recorded()), std::vector<std::string>{ANNA.uid});
        QTRY_VERIFY_WITH_TIMEOUT(In::fps_label(*w)->text() != QStringLiteral("— FPS"), 5000);
        save_screenshot(w, "speaker_window_detecting");

        // Stop while a pass is handing out its boxes: the pass ends after the stop
        // and its boxes never reach the picture.
        QSemaphore at_emit;
        std::atomic<bool> armed{true};
        connect(In::session(*w)->detection_worker(), &DetectionWorker::detections_ready, In::session(*w)->detection_worker(),
                [&at_emit, &armed](const QList<FaceBox>&) {
                    if (!armed.exchange(false)) return;
                    at_emit.release();
                    QThread::msleep(400);  // the stop comes now
                },
                Qt::DirectConnection);
        QVERIFY(at_emit.tryAcquire(1, 30000));
        QTest::mouseClick(In::start_btn(*w), Qt::LeftButton);
        QVERIFY(!In::session(*w)->detection_worker());
        QTest::qWait(500);  // the late pass's queued boxes are delivered (and dropped)
        QVERIFY(In::camera_view(*w)->detections().isEmpty());

        // Stop and start again: the same engine, Anna is not sent again.
        QCOMPARE(In::status_label(*w)->text(), QStringLiteral("Gestoppt"));
        QVERIFY(In::camera_view(*w)->detections().isEmpty());
        QCOMPARE(In::current_speaker_label(*w)->text(), QString::fromUtf8(ANNA.name));  // kept
        QTest::mouseClick(In::start_btn(*w), Qt::LeftButton);
        QVERIFY(w->detection_running());
        QTRY_VERIFY_WITH_TIMEOUT(In::session(*w)->detection_worker()->passes() >= 4, 30000);
        QCOMPARE(patched_speakers(proxy.recorded()).size(), size_t(1));

        // "✕ Clear": deleted in the backend, display cleared, Anna set again after the cooldown.
        QTest::mouseClick(In::clear_btn(*w), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log_has(*w, "[INFO] Speaker gelöscht."), 15000);  // the proxy's answer
        QCOMPARE(count_method(proxy.recorded(), "DELETE"), 1);
        QCOMPARE(In::current_speaker_label(*w)->text(), QStringLiteral("—"));
        QVERIFY(In::conf_label(*w)->text().isEmpty());
        QVERIFY(!In::speaker_rows(*w).value(ANNA.uid)->is_active());
        QTRY_COMPARE_WITH_TIMEOUT(patched_speakers(proxy.recorded()).size(), size_t(2), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(In::current_speaker_label(*w)->text(), QString::fromUtf8(ANNA.name), 10000);

        // "✕ Clear" that the proxy refuses: the display is cleared, the log says at
        // error that the backend still has the speaker.
        proxy.add_fault({{"path", std::string("/prod/stage/") + STAGE_ID + "/speaker"}, {"method", "DELETE"}, {"status", 500}});
        QTest::mouseClick(In::clear_btn(*w), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(log_has(*w, "[ERROR] Speaker konnte im Backend nicht gelöscht werden."), 15000);
        QCOMPARE(In::current_speaker_label(*w)->text(), QStringLiteral("—"));
        proxy.clear_faults();
        QTRY_COMPARE_WITH_TIMEOUT(patched_speakers(proxy.recorded()).size(), size_t(3), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(In::current_speaker_label(*w)->text(), QString::fromUtf8(ANNA.name), 10000);

        // Programme change while detecting: change line, "—", new engine, rows rebuilt.
        const auto old_engine = In::session(*w)->detection_worker()->engine();
        bool dash_at_change = false;  // runs right after the window's own handler
        connect(In::session(*w)->poller(), &ProgramPoller::program_changed, w,
                [&] { dash_at_change = In::current_speaker_label(*w)->text() == QStringLiteral("—"); });
        ordered_json next = camera_scenario(PROG_NEXT);
        proxy.set_scenario(next);
        QTRY_VERIFY_WITH_TIMEOUT(log_has(*w, "[WARN] Programmwechsel erkannt — lade neues Programm..."), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(dash_at_change, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(*w)->text(), QStringLiteral("2 Speaker · 2 encodings"), 60000);
        QCOMPARE(In::program_label(*w)->text(), QStringLiteral("Panel <Zukunft>"));
        QVERIFY(In::session(*w)->detection_worker()->engine() != old_engine);
        QCOMPARE(In::session(*w)->detection_worker()->engine(), In::session(*w)->engine());
        QCOMPARE(In::speaker_rows(*w).keys(), (QList<QString>{ANNA.uid, LEA.uid}));
        QVERIFY(log_has(*w, "[OK] Programm: Panel <Zukunft>"));
        // Anna may be switched to again (the programme change forgot the last speaker,
        // and the new engine starts fresh): she becomes current once more.
        QTRY_VERIFY_WITH_TIMEOUT(patched_speakers(proxy.recorded()).size() >= 4, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(In::current_speaker_label(*w)->text(), QString::fromUtf8(ANNA.name), 10000);

        // Closing while detecting: preview, detection, poller stop in that order; the
        // backend keeps its speaker.
        QStringList order;
        QMutex order_lock;
        auto note = [&](const QString& what) {
            QMutexLocker l(&order_lock);
            order << what;
        };
        QThread* preview = In::preview_worker(*w);
        QThread* detection = In::session(*w)->detection_worker();
        QThread* poller = In::session(*w)->poller();
        connect(preview, &QThread::finished, preview, [&] { note("preview"); }, Qt::DirectConnection);
        connect(detection, &QThread::finished, detection, [&] { note("detection"); }, Qt::DirectConnection);
        connect(poller, &QThread::finished, poller, [&] { note("poller"); }, Qt::DirectConnection);
        const int deletes = count_method(proxy.recorded(), "DELETE");
        QVERIFY(w->close());
        QStringList at_close;
        {
            QMutexLocker l(&order_lock);
            at_close = order;
        }
        // A detection pass that outlasts the stop's bounded wait (a sanitizer build
        // runs dlib several times slower) ends on its own after the poller; all
        // else has stopped in order when close() returns.
        const QStringList expected = at_close.contains("detection")
                                         ? QStringList{"preview", "detection", "poller"}
                                         : QStringList{"preview", "poller"};
        QCOMPARE(at_close, expected);
        auto finished = [&] {
            QMutexLocker l(&order_lock);
            return order.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(finished(), qsizetype(3), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
        QTest::qWait(300);
        QCOMPARE(count_method(proxy.recorded(), "DELETE"), deletes);
        QVERIFY(proxy.output().contains("active speaker of stage stage-1: Anna Berger"));
    }
};

QTEST_MAIN(TestSpeakerWindow)
#include "test_speaker_window.moc"
