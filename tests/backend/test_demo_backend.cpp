// The demo backend that scripts/run starts: the demo key signs in, every event
// names itself, the running programmes list their speakers, and every speaker
// photo is a real face cut from the sample photos (exactly one face each).
#include "backend/bubble_client.h"
#include "core/http.h"
#include "support/test_support.h"

#include <QtTest>

#include <dlib/image_processing/frontal_face_detector.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <dlib/opencv.h>

// Runs the demo scenario on a DevProxy and checks its content in two ways. One test signs in with
// the demo key and follows each event through its stages and running programmes to the speakers.
// The other takes the speakers straight from the scenario file, fetches each photo from the same
// server and counts the faces in it. Both need the server and key that initTestCase() sets up.
class TestDemoBackend : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;
    std::string key;

private slots:
    void initTestCase() {
        ordered_json sc = read_json_file(source_dir() + "/demo/backend.json");
        sc["samples_dir"] = samples_dir().toStdString();
        dp = std::make_unique<DevProxy>(sc);
        QVERIFY(dp->ok());
        QFile f(source_dir() + "/demo/demo_key.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Trimmed, because a line break at the end of the file would become part of the key.
        key = QString::fromUtf8(f.readAll()).trimmed().toStdString();
    }

    void demo_key_events_stages_and_speakers() {
        BubbleClient c(dp->proxy_url().toStdString(), key);
        const auto events = c.allowed_events();
        QVERIFY(events.size() >= 2);
        int running = 0;
        for (const auto& id : events) {
            QVERIFY(c.get_event(id).has_value());
            for (const auto& stage : c.get_stages_for_event(id)) {
                QVERIFY(!stage["name"].get<std::string>().empty());
                const auto program = c.get_current_program_id(stage["uid"].get<std::string>());
                // A stage with nothing running is allowed; the total is checked at the end.
                if (!program) continue;
                ++running;
                const auto speakers = c.get_speakers_for_program(*program);
                QVERIFY(speakers.size() >= 3);
                for (const auto& s : speakers) QVERIFY(!s["photo_url"].get<std::string>().empty());
            }
        }
        QVERIFY(running >= 2);
    }

    void every_photo_holds_one_face() {
        const ordered_json sc = read_json_file(source_dir() + "/demo/backend.json");
        dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
        for (auto it = sc["speakers"].begin(); it != sc["speakers"].end(); ++it) {
            std::string url = it.value()["photo_url"].get<std::string>();
            // The file is read raw, so the placeholder is replaced here; 6 is the length of
            // "{base}". A URL without it makes replace() throw std::out_of_range.
            url.replace(url.find("{base}"), 6, dp->base_url().toStdString());
            HttpRequest r;
            r.url = url;
            const HttpResponse resp = http_request_checked(r);
            const std::vector<uchar> bytes(resp.body.begin(), resp.body.end());
            cv::Mat img = cv::imdecode(bytes, cv::IMREAD_COLOR);
            QVERIFY2(!img.empty(), url.c_str());
            // OpenCV decodes to BGR, while the dlib view below reads the pixels as RGB.
            cv::cvtColor(img, img, cv::COLOR_BGR2RGB);
            // A view without a copy, so `img` must stay alive and unchanged while the detector
            // runs.
            dlib::cv_image<dlib::rgb_pixel> view(img);
            QCOMPARE(detector(view).size(), size_t(1));
        }
    }
};

QTEST_GUILESS_MAIN(TestDemoBackend)
#include "test_demo_backend.moc"
