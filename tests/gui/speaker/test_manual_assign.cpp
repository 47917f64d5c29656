// Manual speaker assignment in the Speaker Detection window, with real models,
// real frames composed from the sample photos and the real stand-in server: the
// button's enabled state, unidentified faces taught to a speaker, a clicked face
// remapped, the switching rule after an assignment, and "↺ Reset".
#include "dialog_driver.h"
#include "support/speaker_fixtures.h"

#include "face/face_engine.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/gradient_button.h"
#include "speaker/detection_worker.h"
#include "gui/speaker/manual_assign_dialog.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "speaker/speaker_loader.h"
#include "gui/account/event_selection_dialog.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QtTest>

#include <atomic>
#include <chrono>

namespace {
using In = OrviSpeakerAppTestAccess;

// Stands in for the camera preview: hands the current frame to the window every
// 40 ms, and counts the detection passes of the window's worker.
class Stage : public QObject {
public:
    explicit Stage(OrviSpeakerApp& w) : w_(w) {
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (!_frame.empty()) In::on_frame(w_, _frame);
        });
        _timer.start(40);
    }
    // After each start of detection: count that worker's passes.
    void watch() {
        _passes = 0;
        connect(In::session(w_)->detection_worker(), &DetectionWorker::pass_done, this, [this](int) { ++_passes; });
    }
    // Shows `frame` until `n` passes have seen it (a pass already running when the
    // frame changes is not counted).
    bool show(const cv::Mat& frame, int n = 2) {
        _frame = frame;
        In::on_frame(w_, _frame);
        const int target = In::session(w_)->detection_worker()->passes() + 1 + n;
        QElapsedTimer t;
        t.start();
        while (_passes < target && t.elapsed() < 60000) QTest::qWait(10);
        return _passes >= target;
    }

private:
    OrviSpeakerApp& w_;
    QTimer _timer;
    cv::Mat _frame;
    int _passes = 0;
};

// The engine's wall clock, moved on by the test instead of waiting for cooldowns.
struct ClockShift {
    std::shared_ptr<std::atomic<double>> offset = std::make_shared<std::atomic<double>>(0.0);
    void attach(FaceEngine& engine) {
        engine.set_clock([o = offset] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count() + o->load();
        });
    }
    void advance(double seconds) { offset->store(offset->load() + seconds); }
};

ordered_json home_extra() {
    // A long cooldown, so that only the test's clock shift lets it run out.
    return {{"camera_streams", ordered_json::array()}, {"detection_interval_ms", 250}, {"cooldown_seconds", 600.0}};
}

QStringList row_uids(const FaceEngine& e) {
    QStringList out;
    for (const auto& u : e.known_uids()) out << QString::fromStdString(u);
    return out;
}

QPoint face_point(const CameraView& view, int i = 0) {
    return view.pix_boxes().at(i).center() + QPoint(view.pix_offset_x(), view.pix_offset_y());
}

SpeakerAssignCard* card_of(ManualAssignDialog* d, const char* uid) {
    for (auto* c : std::as_const(d->_cards))
        if (c->uid == uid) return c;
    return nullptr;
}

// Loads the programme's speakers and starts detection `starts` times (stopping in between).
bool load_and_start(OrviSpeakerApp& w, Stage& stage, const QString& status, int starts = 1) {
    In::load_speakers(w);
    QElapsedTimer t;
    t.start();
    while (In::speakers_status(w)->text() != status && t.elapsed() < 60000) QTest::qWait(20);
    if (In::speakers_status(w)->text() != status) return false;
    for (int i = 0; i < starts; ++i) {
        if (i > 0) QTest::mouseClick(In::start_btn(w), Qt::LeftButton);  // stop
        QTest::mouseClick(In::start_btn(w), Qt::LeftButton);
    }
    stage.watch();
    return w.detection_running();
}

}  // namespace

class TestManualAssign : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { register_speaker_meta_types(); }

    // Programme with Lea and Anna; Jana and Mira are strangers to its engine.
    void unidentified_faces_and_reset() {
        WindowSession session(speaker_scenario(PROG_NEXT), home_extra());
        QVERIFY(session.started());
        OrviSpeakerApp& w = *session.window;
        DevProxy& proxy = session.proxy;
        Stage stage(w);

        // No speakers yet: no dialog, a warning.
        In::open_manual_assign(w);
        QVERIFY(log_has(w, "[WARN] Keine Speaker geladen."));

        QVERIFY(load_and_start(w, stage, QStringLiteral("2 Speaker · 2 encodings")));
        QVERIFY(In::assign_btn(w)->isVisible());
        QVERIFY(!In::assign_btn(w)->isEnabled());
        QVERIFY(In::reset_assign_btn(w)->isVisible());
        QVERIFY(!In::reset_assign_btn(w)->isEnabled());
        const auto engine = In::session(w)->detection_worker()->engine();
        ClockShift clock;
        clock.attach(*engine);
        const int base_rows = engine->row_count();
        QCOMPARE(base_rows, 2);
        const QStringList base_uids = row_uids(*engine);

        // Two unidentified faces: the button is enabled; both become rows of Lea.
        QVERIFY(stage.show(stage_frame({{JANA, 340}, {MIRA, 940}}, 420)));
        QVERIFY(In::assign_btn(w)->isEnabled());
        save_screenshot(&w, "speaker_window_assign_enabled");
        auto ran = on_dialog<ManualAssignDialog>([&](ManualAssignDialog* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("orvi · Manuell zuordnen"));
            QCOMPARE(d->title_label->text(), QStringLiteral("Nicht erkannte Person zuordnen"));
            QCOMPARE(d->_cards.size(), 2);
            for (int i = 0; i < 2; ++i) QCOMPARE(d->_cards[i]->uid, json_text(In::speakers(w)[i], "uid"));  // list order
            QVERIFY(!d->assign_btn->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(!d->_cards[0]->avatar->pixmap().isNull(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!d->_cards[1]->avatar->pixmap().isNull(), 10000);
            save_screenshot(d, "manual_assign_dialog");
            QTest::mouseClick(card_of(d, ANNA.uid), Qt::LeftButton);
            QTest::mouseClick(card_of(d, LEA.uid), Qt::LeftButton);  // choosing again replaces the choice
            QVERIFY(card_of(d, LEA.uid)->is_selected());
            QVERIFY(!card_of(d, ANNA.uid)->is_selected());
            QCOMPARE(d->assigned_uid, QString(LEA.uid));
            QVERIFY(d->assign_btn->isEnabled());
            save_screenshot(d, "manual_assign_dialog_selected");
            QTest::mouseClick(d->assign_btn, Qt::LeftButton);
        });
        QTest::mouseClick(In::assign_btn(w), Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(row_uids(*engine), base_uids + QStringList({LEA.uid, LEA.uid}));
        QCOMPARE(In::current_speaker_label(w)->text(), QString::fromUtf8(LEA.name));
        QCOMPARE(In::conf_label(w)->text(), QStringLiteral("Confidence: 100%"));
        QVERIFY(In::speaker_rows(w).value(LEA.uid)->is_active());
        QCOMPARE(In::speaker_rows(w).value(LEA.uid)->badge->detected(), std::optional<bool>(true));
        QVERIFY(log_has(w, "Speaker erkannt: Lea Brandt (100%)"));
        QVERIFY(log_has(w, "[OK] Manuell zugewiesen: Lea Brandt (Session only)"));
        QVERIFY(In::reset_assign_btn(w)->isEnabled());
        QCOMPARE(engine->current_speaker_uid(), std::optional<std::string>(LEA.uid));
        QVERIFY(patched_speakers(proxy.recorded()).empty());  // nothing sent for an assignment

        // Jana alone is now Lea, the last confirmed speaker: not sent.
        QVERIFY(stage.show(stage_frame({{JANA, 640}})));
        QCOMPARE(In::camera_view(w)->detections().size(), 1);
        QCOMPARE(In::camera_view(w)->detections()[0].name, QString::fromUtf8(LEA.name));
        QCOMPARE(In::camera_view(w)->detections()[0].status, QStringLiteral("recognized"));
        QVERIFY(!In::assign_btn(w)->isEnabled());
        QVERIFY(patched_speakers(proxy.recorded()).empty());

        // Anna waits for the cooldown since the assignment, then is sent.
        QVERIFY(stage.show(stage_frame({{ANNA, 640}})));
        QVERIFY(patched_speakers(proxy.recorded()).empty());
        clock.advance(engine->cooldown_seconds());
        QTRY_COMPARE_WITH_TIMEOUT(patched_speakers(proxy.recorded()), std::vector<std::string>{ANNA.uid}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(In::current_speaker_label(w)->text(), QString::fromUtf8(ANNA.name), 10000);

        // "↺ Reset": Jana is unidentified again, and the next recognised speaker
        // (Lea, within the cooldown after Anna) is sent at once.
        QVERIFY(stage.show(empty_stage(), 1));
        QTest::mouseClick(In::reset_assign_btn(w), Qt::LeftButton);
        QVERIFY(!In::reset_assign_btn(w)->isEnabled());
        QVERIFY(log_has(w, "[INFO] Manuelle Zuordnungen zurückgesetzt."));
        QCOMPARE(engine->row_count(), base_rows);
        QVERIFY(!engine->current_speaker_uid());
        QVERIFY(stage.show(stage_frame({{JANA, 640}})));
        QCOMPARE(In::camera_view(w)->detections()[0].status, QStringLiteral("unknown"));
        QVERIFY(In::assign_btn(w)->isEnabled());
        QVERIFY(stage.show(stage_frame({{LEA, 640}})));
        QCOMPARE(patched_speakers(proxy.recorded()), (std::vector<std::string>{ANNA.uid, LEA.uid}));

        // While the dialog is open the unidentified person leaves and another one
        // comes: the face the operator saw when opening it is bound, not the
        // newcomer of a later pass. The choice is shown and logged.
        QVERIFY(stage.show(stage_frame({{JANA, 640}})));
        QVERIFY(In::assign_btn(w)->isEnabled());
        ran = on_dialog<ManualAssignDialog>([&](ManualAssignDialog* d) {
            QTest::mouseClick(card_of(d, ANNA.uid), Qt::LeftButton);
            QVERIFY(stage.show(stage_frame({{MIRA, 640}})));
            QCOMPARE(d->detection_worker->get_unknown_faces().size(), size_t(1));  // Mira's
            QTest::mouseClick(d->assign_btn, Qt::LeftButton);
        });
        QTest::mouseClick(In::assign_btn(w), Qt::LeftButton);
        QVERIFY(*ran);
        QCOMPARE(row_uids(*engine), base_uids + QStringList({ANNA.uid}));
        QCOMPARE(In::current_speaker_label(w)->text(), QString::fromUtf8(ANNA.name));
        QCOMPARE(In::conf_label(w)->text(), QStringLiteral("Confidence: 100%"));
        QVERIFY(log_has(w, "[OK] Manuell zugewiesen: Anna Berger (Session only)"));
        QCOMPARE(patched_speakers(proxy.recorded()).size(), size_t(2));
        QVERIFY(stage.show(stage_frame({{JANA, 640}})));
        QCOMPARE(In::camera_view(w)->detections()[0].status, QStringLiteral("recognized"));
        QCOMPARE(In::camera_view(w)->detections()[0].uid, QString(ANNA.uid));
        QVERIFY(stage.show(stage_frame({{MIRA, 640}})));
        QCOMPARE(In::camera_view(w)->detections()[0].status, QStringLiteral("unknown"));
        QCOMPARE(patched_speakers(proxy.recorded()).size(), size_t(2));  // Anna stays the confirmed one

        // Stopping hides both buttons; a cancelled dialog changes nothing.
        QTest::mouseClick(In::start_btn(w), Qt::LeftButton);
        QVERIFY(!In::assign_btn(w)->isVisible() && !In::assign_btn(w)->isEnabled());
        QVERIFY(!In::reset_assign_btn(w)->isVisible() && !In::reset_assign_btn(w)->isEnabled());
        const int assigned = log_count(w, "Manuell zugewiesen");
        ran = on_dialog<ManualAssignDialog>([](ManualAssignDialog* d) {
            QTest::mouseClick(card_of(d, LEA.uid), Qt::LeftButton);
            QTest::mouseClick(d->cancel_btn, Qt::LeftButton);
        });
        In::open_manual_assign(w);
        QVERIFY(*ran);
        QCOMPARE(log_count(w, "Manuell zugewiesen"), assigned);
        QCOMPARE(In::current_speaker_label(w)->text(), QString::fromUtf8(ANNA.name));
        QVERIFY(!In::reset_assign_btn(w)->isEnabled());
    }

    // The stage's programme changes while the dialog is open: the cards are the
    // previous programme's speakers, so "Zuordnen →" binds nothing and says so.
    void programme_change_while_assigning() {
        ordered_json extra = home_extra();
        extra["program_poll_interval_ms"] = 300;
        WindowSession session(speaker_scenario(PROG_NEXT), extra);
        QVERIFY(session.started());
        OrviSpeakerApp& w = *session.window;
        Stage stage(w);
        QVERIFY(load_and_start(w, stage, QStringLiteral("2 Speaker · 2 encodings")));
        const auto old_engine = In::session(w)->engine();
        QVERIFY(stage.show(stage_frame({{JANA, 640}})));  // a stranger to this programme
        QVERIFY(In::assign_btn(w)->isEnabled());
        auto ran = on_dialog<ManualAssignDialog>([&](ManualAssignDialog* d) {
            QTest::mouseClick(card_of(d, LEA.uid), Qt::LeftButton);
            session.proxy.set_scenario(speaker_scenario(PROG_MAIN));
            QTRY_VERIFY_WITH_TIMEOUT(In::session(w)->current_program_id() == QString(PROG_MAIN) &&
                                         In::session(w)->engine() && In::session(w)->engine() != old_engine,
                                     60000);
            QTest::mouseClick(d->assign_btn, Qt::LeftButton);
        });
        QTest::mouseClick(In::assign_btn(w), Qt::LeftButton);
        QVERIFY(*ran);
        QVERIFY(log_has(w, "[WARN] Programm hat gewechselt — Zuordnung verworfen. Bitte neu zuordnen."));
        QVERIFY(!log_has(w, "Manuell zugewiesen"));
        QVERIFY(In::current_speaker_label(w)->text() != QString::fromUtf8(LEA.name));
        const auto engine = In::session(w)->engine();
        QCOMPARE(engine->row_count(), 3);
        QCOMPARE(old_engine->row_count(), 2);
        QVERIFY(engine->current_speaker_uid() != std::optional<std::string>(LEA.uid));
        QVERIFY(!In::reset_assign_btn(w)->isEnabled());
    }

    // Programme with Anna, Jana and Mira: a recognised face clicked in the camera
    // view is remapped, first to Jana, then (now shown as Jana) to Mira.
    void clicked_face_is_remapped() {
        WindowSession session(speaker_scenario(PROG_MAIN), home_extra());
        QVERIFY(session.started());
        OrviSpeakerApp& w = *session.window;
        DevProxy& proxy = session.proxy;
        Stage stage(w);
        // Detection started three times in this window: still one dialog per click.
        QVERIFY(load_and_start(w, stage, QStringLiteral("3 Speaker · 3 encodings"), 3));
        const auto engine = In::session(w)->detection_worker()->engine();
        ClockShift clock;
        clock.attach(*engine);

        const cv::Mat anna = stage_frame({{ANNA, 640}});
        QVERIFY(stage.show(anna));
        QTRY_COMPARE_WITH_TIMEOUT(patched_speakers(proxy.recorded()), std::vector<std::string>{ANNA.uid}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(In::current_speaker_label(w)->text(), QString::fromUtf8(ANNA.name), 10000);
        const QString anna_confidence = In::conf_label(w)->text();
        QVERIFY(anna_confidence != QStringLiteral("Confidence: 100%"));
        QTRY_VERIFY_WITH_TIMEOUT(!In::camera_view(w)->pix_boxes().isEmpty(), 5000);

        auto dialogs = std::make_unique<DialogCounter<ManualAssignDialog>>();
        auto ran = on_dialog<ManualAssignDialog>([&](ManualAssignDialog* d) {
            QCOMPARE(d->title_label->text(), QStringLiteral("Person neu zuordnen"));
            QCOMPARE(d->_clicked_uid, QString(ANNA.uid));
            QCOMPARE(d->_cards.size(), 3);
            QCOMPARE(d->scroll->height(), 120);  // one row of cards, at least 120 px
            auto* grid = qobject_cast<QGridLayout*>(d->_cards[0]->parentWidget()->layout());
            for (int i = 0; i < 3; ++i) {
                int row, col, rs, cs;
                grid->getItemPosition(grid->indexOf(d->_cards[i]), &row, &col, &rs, &cs);
                QCOMPARE(row, 0);
                QCOMPARE(col, i);
            }
            QTest::mouseClick(card_of(d, JANA.uid), Qt::LeftButton);
            save_screenshot(d, "manual_assign_dialog_clicked_face");
            QTest::mouseClick(d->assign_btn, Qt::LeftButton);
        });
        QTest::mouseClick(In::camera_view(w), Qt::LeftButton, {}, face_point(*In::camera_view(w)));
        QVERIFY(*ran);
        // A second connection would have run its dialog within the same click.
        QCOMPARE(dialogs->count, 1);
        dialogs.reset();
        // Relabelled at once, before any further pass.
        QCOMPARE(In::camera_view(w)->detections()[0].name, QString::fromUtf8(JANA.name));
        QCOMPARE(In::camera_view(w)->detections()[0].status, QStringLiteral("recognized"));

        const auto overrides = engine->uid_overrides();
        QCOMPARE(overrides.size(), size_t(1));
        QCOMPARE(overrides.at(ANNA.uid), (std::pair<std::string, std::string>{JANA.uid, JANA.name}));
        QCOMPARE(In::current_speaker_label(w)->text(), QString::fromUtf8(JANA.name));
        QCOMPARE(In::conf_label(w)->text(), QStringLiteral("Confidence: 100%"));
        QCOMPARE(patched_speakers(proxy.recorded()).size(), size_t(1));

        // Later passes report Jana for Anna's face; Jana is the last confirmed: not sent.
        QVERIFY(stage.show(anna));
        QCOMPARE(In::camera_view(w)->detections()[0].uid, QString(JANA.uid));
        QCOMPARE(In::camera_view(w)->detections()[0].name, QString::fromUtf8(JANA.name));
        QCOMPARE(patched_speakers(proxy.recorded()).size(), size_t(1));

        // After "✕ Clear" and the cooldown, Jana is sent with the confidence of the match against Anna.
        QTest::mouseClick(In::clear_btn(w), Qt::LeftButton);
        clock.advance(engine->cooldown_seconds());
        QTRY_COMPARE_WITH_TIMEOUT(patched_speakers(proxy.recorded()),
                                  (std::vector<std::string>{ANNA.uid, JANA.uid}), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(In::current_speaker_label(w)->text(), QString::fromUtf8(JANA.name), 10000);
        QCOMPARE(In::conf_label(w)->text(), anna_confidence);

        // The face, now shown as Jana, is clicked and assigned to Mira: the override
        // is recorded for Jana's uid; the face still matches Anna's row and stays Jana.
        QVERIFY(stage.show(anna, 1));
        ran = on_dialog<ManualAssignDialog>([&](ManualAssignDialog* d) {
            QCOMPARE(d->_clicked_uid, QString(JANA.uid));
            QTest::mouseClick(card_of(d, MIRA.uid), Qt::LeftButton);
            QTest::mouseClick(d->assign_btn, Qt::LeftButton);
        });
        QTest::mouseClick(In::camera_view(w), Qt::LeftButton, {}, face_point(*In::camera_view(w)));
        QVERIFY(*ran);
        const auto both = engine->uid_overrides();
        QCOMPARE(both.size(), size_t(2));
        QCOMPARE(both.at(JANA.uid).first, std::string(MIRA.uid));
        QCOMPARE(both.at(ANNA.uid).first, std::string(JANA.uid));
        QCOMPARE(In::current_speaker_label(w)->text(), QString::fromUtf8(MIRA.name));
        QVERIFY(stage.show(anna));
        QCOMPARE(In::camera_view(w)->detections()[0].name, QString::fromUtf8(JANA.name));
        QCOMPARE(patched_speakers(proxy.recorded()).size(), size_t(2));
    }
};

QTEST_MAIN(TestManualAssign)
#include "test_manual_assign.moc"
