// The Speaker Detection flow of the demo that scripts/run starts: the demo key,
// the demo event's main stage, the demo camera stream from the configuration,
// the running programme's speakers loaded from their photos, and detection that
// sets a speaker of that programme as the stage's active speaker at the backend.
#include "support/speaker_fixtures.h"
#include "dialog_driver.h"

#include "backend/token_store.h"
#include "core/config.h"
#include "core/json_io.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/gradient_button.h"
#include "speaker/detection_worker.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QFile>
#include <QtTest>

#include <set>

namespace {
using In = OrviSpeakerAppTestAccess;

const char* DEMO_EVENT = "1765400000001x100000000000000001";
const char* DEMO_STAGE = "1765400000101x110000000000000001";

// The demo scenario as scripts/run gives it to the stand-in server.
ordered_json demo_scenario() {
    const QString demo = source_dir() + "/demo/";
    ordered_json sc = read_json_file(demo + "backend.json");
    sc["camera"] = read_json_file(demo + "camera.json")["camera"];
    sc["samples_dir"] = samples_dir().toStdString();
    return sc;
}

QString demo_key() {
    QFile f(source_dir() + "/demo/demo_key.txt");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

}  // namespace

class TestSpeakerDemo : public QObject {
    Q_OBJECT

private slots:
    void demo_stage_sets_a_programme_speaker() {
        const ordered_json sc = demo_scenario();
        std::set<std::string> programme;
        for (const auto& uid : sc["programs"]["1765400000501x510000000000000001"]["Speakers"])
            programme.insert(uid.get<std::string>());
        QCOMPARE(programme.size(), size_t(4));

        DevProxy proxy(sc);
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(),
                     {{"event_id", DEMO_EVENT},
                      {"event_name", "orvi Summit 2026"},
                      {"stage_id", DEMO_STAGE},
                      {"stage_name", "Hauptbühne"},
                      {"camera_streams",
                       {{{"name", "Demo-Bühne"}, {"url", (proxy.base_url() + "/camera.mjpg").toStdString()}}}}},
                     false);
        const QString key = demo_key();
        QVERIFY(!key.isEmpty());
        store_token(key.toStdString());

        DialogRejecter<EventSelectionDialog> events;  // keep the configured event and stage
        OrviSpeakerApp w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(log_has(w, "Event beibehalten"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(In::camera_combo(w)->currentText().contains("Demo-Bühne"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!In::camera_view(w)->picture().isNull(), 30000);

        QTest::mouseClick(In::load_btn(w), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(In::speakers_status(w)->text(), QStringLiteral("4 Speaker · 4 encodings"), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(In::start_btn(w)->isEnabled(), 5000);
        QTest::mouseClick(In::start_btn(w), Qt::LeftButton);

        // The stream shows each demo speaker alone in turn: the first one recognised
        // becomes the stage's active speaker.
        QTRY_VERIFY_WITH_TIMEOUT(!patched_speakers(proxy.recorded()).empty(), 60000);
        const std::string first = patched_speakers(proxy.recorded()).front();
        QVERIFY2(programme.count(first), first.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(In::current_speaker_label(w)->text() != QStringLiteral("—"), 10000);
        save_screenshot(&w, "speaker_demo_detecting");

        QTest::mouseClick(In::start_btn(w), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(In::start_btn(w)->text(), QStringLiteral("Detection starten"), 10000);
        w.close();
    }
};

QTEST_MAIN(TestSpeakerDemo)
#include "test_speaker_demo.moc"
