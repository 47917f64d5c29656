// Device names from captured tool output, classification of sources, stream
// entries of the configuration and the permission rules.
#include "camera/camera_manager.h"
#include "camera/camera_permission.h"

#include <QtTest>

// Checks the text and table rules of the camera code: tool output to numbered names, name and
// index to a camera type, configuration to stream sources, and permission states to decisions.
// Inputs are literals and the platform is mostly passed as an argument, so the rules of all three
// systems are checked on any host. Only the Linux name lookup and the end of the permission test
// depend on the machine.
class TestCameraNames : public QObject {
    Q_OBJECT
private slots:
    // One row per tool and form of its output: the names found, numbered from 0.
    void names_from_tool_output_data() {
        // The tool column picks the parser in names_from_tool_output. A value other than
        // system_profiler or powershell ends up at the ffmpeg parser, so a misspelt tool name
        // would test the wrong one.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");
        // Device names stand at four spaces, their properties at six and the section title at
        // none. The last two entries cover the edges: a name without a closing colon is still
        // taken, while the single letter X is not.
        QTest::newRow("system_profiler")
            << "system_profiler"
            << "Camera:\n"
               "\n"
               "    FaceTime HD Camera:\n"
               "\n"
               "      Model ID: UVC Camera VendorID_1452 ProductID_34068\n"
               "      Unique ID: 0x8020000005ac8514\n"
               "\n"
               "    Blackmagic UltraStudio Recorder 3G:\n"
               "\n"
               "      Model ID: Blackmagic Design\n"
               "      Unique ID: 0x1100000000001\n"
               "\n"
               "    OBS Virtual Camera\n"
               "    X\n"
            << QStringList{"FaceTime HD Camera", "Blackmagic UltraStudio Recorder 3G", "OBS Virtual Camera"};
        QTest::newRow("system_profiler, nothing") << "system_profiler" << "" << QStringList{};
        // Covers Windows line ends, padding and an empty line in between. The empty line must not
        // use up a number: Magewell is expected at 1, not 2.
        QTest::newRow("powershell")
            << "powershell" << "Integrated Webcam\r\n\r\n  Magewell USB Capture HDMI  \r\nIntegrated IR Camera\r\n"
            << QStringList{"Integrated Webcam", "Magewell USB Capture HDMI", "Integrated IR Camera"};
        // Both sections quote their names in the same way, so only the heading tells video from
        // audio. The alternative names are quoted too and must not be counted as devices.
        QTest::newRow("ffmpeg, video and audio sections")
            << "ffmpeg"
            << "[dshow @ 0000020b] DirectShow video devices (some may be both video and audio devices)\r\n"
               "[dshow @ 0000020b]  \"Integrated Webcam\"\r\n"
               "[dshow @ 0000020b]     Alternative name \"@device_pnp_\\\\?\\usb#vid_0bda&pid_58f4\"\r\n"
               "[dshow @ 0000020b]  \"Elgato Cam Link 4K\"\r\n"
               "[dshow @ 0000020b]     Alternative name \"@device_pnp_\\\\?\\usb#vid_0fd9&pid_0066\"\r\n"
               "[dshow @ 0000020b] DirectShow audio devices\r\n"
               "[dshow @ 0000020b]  \"Mikrofonarray (Realtek(R) Audio)\"\r\n"
               "dummy: Immediate exit requested\r\n"
            << QStringList{"Integrated Webcam", "Elgato Cam Link 4K"};
        // Without headings the kind follows each name. The microphone's name contains the webcam's
        // name and its own parentheses, so the marker after the closing quote has to decide.
        QTest::newRow("ffmpeg, one line per device")
            << "ffmpeg"
            << "[dshow @ 000001c8] \"HD Pro Webcam C920\" (video)\r\n"
               "[dshow @ 000001c8]   Alternative name \"@device_pnp_\\\\?\\usb#vid_046d&pid_082d\"\r\n"
               "[dshow @ 000001c8] \"Mikrofon (HD Pro Webcam C920)\" (audio)\r\n"
               "[dshow @ 000001c8] \"Blackmagic WDM Capture\" (video)\r\n"
            << QStringList{"HD Pro Webcam C920", "Blackmagic WDM Capture"};
        // A missing tool leaves an error text instead of a list; it gives no names rather than a
        // false one.
        QTest::newRow("ffmpeg missing") << "ffmpeg" << "ffmpeg: command not found" << QStringList{};
    }
    void names_from_tool_output() {
        QFETCH(QString, tool);
        QFETCH(QString, output);
        QFETCH(QStringList, names);
        const auto found = tool == "system_profiler" ? parse_system_profiler_names(output)
                           : tool == "powershell"    ? parse_powershell_camera_names(output)
                                                     : parse_ffmpeg_dshow_names(output);
        QStringList in_order;
        // Looks up 0, 1, 2 and so on rather than walking the entries: a gap in the numbering gives
        // an empty string and fails the comparison.
        for (int i = 0; i < found.size(); ++i) in_order << found.value(i);
        QCOMPARE(found.size(), names.size());
        QCOMPARE(in_order, names);
    }

    void names_line_form() {
        // Names are put in single quotes, so an apostrophe inside one gets a backslash. The
        // doubled backslash in the literal is a single one in the text.
        QCOMPARE(format_camera_names({{0, "Integrated Webcam"}, {1, "Bob's Cam"}}),
                 QString("{0: 'Integrated Webcam', 1: 'Bob\\'s Cam'}"));
        QCOMPARE(format_camera_names({}), QString("{}"));
    }

    void linux_has_no_names() {
        if (OS != "Linux") QSKIP("Linux only");
        QVERIFY(get_platform_camera_names().isEmpty());
    }

    // The rows fix the order of the rules: a capture card name wins over everything, then a
    // built-in name on macOS or Windows, then index 0 as the built-in camera, and what remains is
    // usb.
    void classification_data() {
        QTest::addColumn<QString>("os");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        const QString ultra = "Blackmagic UltraStudio Recorder";
        // Index 0 on macOS would otherwise be mac_builtin, as a later row shows, so this row
        // proves that the name is looked at before the index.
        QTest::newRow("capture card on macOS") << "Darwin" << 0 << ultra << "capture_card";
        QTest::newRow("capture card on Windows") << "Windows" << 1 << ultra << "capture_card";
        QTest::newRow("capture card on Linux") << "Linux" << 2 << ultra << "capture_card";
        QTest::newRow("HDMI grabber") << "Linux" << 1 << "USB3 HDMI Grabber" << "capture_card";
        QTest::newRow("AV Matrix") << "Windows" << 0 << "AV Matrix UC2018" << "capture_card";
        // Index 1 alone would give usb, as for USB Video below; here the name makes it built-in.
        QTest::newRow("FaceTime at 1 on macOS") << "Darwin" << 1 << "FaceTime HD Camera" << "mac_builtin";
        QTest::newRow("Continuity on macOS") << "Darwin" << 2 << "iPhone Continuity Camera" << "mac_builtin";
        QTest::newRow("Integrated Webcam at 2 on Windows") << "Windows" << 2 << "Integrated Webcam" << "windows_builtin";
        QTest::newRow("USB Video at 1 on macOS") << "Darwin" << 1 << "USB Video" << "usb";
        QTest::newRow("index 0 macOS") << "Darwin" << 0 << "Camera 0" << "mac_builtin";
        QTest::newRow("index 0 Windows") << "Windows" << 0 << "Camera 0" << "windows_builtin";
        QTest::newRow("index 0 Linux") << "Linux" << 0 << "Camera 0" << "linux_builtin";
        QTest::newRow("index 1 Linux") << "Linux" << 1 << "Camera 1" << "usb";
        // On Linux a built-in name does not count; only index 0 does, so index 3 stays usb.
        QTest::newRow("built-in keyword ignored on Linux") << "Linux" << 3 << "Built-in Camera" << "usb";
        QTest::newRow("webcam keyword only on Windows") << "Darwin" << 3 << "Logitech Webcam" << "usb";
    }
    void classification() {
        QFETCH(QString, os);
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, type);
        // The platform is passed explicitly; without it, rows for other systems would be judged by
        // the host's rules.
        QCOMPARE(classify_camera(index, name, os), type);
    }

    void labels_and_text_form() {
        QCOMPARE(TYPE_LABELS().value("capture_card"), QString("Capture Card"));
        QCOMPARE(TYPE_LABELS().value("linux_builtin"), QString("Built-in Camera"));
        QCOMPARE(TYPE_LABELS().value("stream"), QString("Netzwerk-Stream"));
        CameraDevice d;
        d.index = 2;
        d.name = "Cam Link 4K";
        d.camera_type = "capture_card";
        d.selected_resolution = "1080p";
        // The text form shows the raw type, capture_card, not its label from TYPE_LABELS.
        QCOMPARE(d.to_string(), QString("[2] Cam Link 4K (capture_card) — 1080p"));
        // 480 lines at 16:9 come to 853.3 columns, and the table holds the even number 854.
        QCOMPARE(RESOLUTIONS().value("480p").width, 854);
        QCOMPARE(RESOLUTIONS().value("4K").height, 2160);
        // Pins the first backend for each system. On Windows that is DirectShow; MSMF is only the
        // second step of the fall-back chain.
        QCOMPARE(_cv2_backend("Darwin"), int(cv::CAP_AVFOUNDATION));
        QCOMPARE(_cv2_backend("Windows"), int(cv::CAP_DSHOW));
        QCOMPARE(_cv2_backend("Linux"), int(cv::CAP_V4L2));
        QCOMPARE(backend_name(cv::CAP_MSMF), QString("MSMF"));
    }

    void stream_entries_of_the_configuration() {
        ordered_json config;
        // Five entries, of which three survive: the one without a URL and the plain string are
        // dropped without spoiling their neighbours. A missing name is filled in as Stream 2, and
        // spaces around a URL are removed.
        config["camera_streams"] = ordered_json::array(
            {{{"name", "Demo-Bühne"}, {"url", "http://127.0.0.1:8765/camera.mjpg"}},
             {{"url", "rtsp://10.0.0.5/live"}},
             {{"name", "ohne URL"}},
             "not an object",
             {{"name", "PTZ"}, {"url", "  srt://10.0.0.9:9000  "}}});
        const auto streams = stream_sources_from_config(config);
        QCOMPARE(streams.size(), 3);
        QCOMPARE(streams[0].name, QString("Demo-Bühne"));
        QCOMPARE(streams[1].name, QString("Stream 2"));
        QCOMPARE(streams[1].url, QString("rtsp://10.0.0.5/live"));
        QCOMPARE(streams[2].url, QString("srt://10.0.0.9:9000"));
        // A missing key and a value that is not a list both give an empty result instead of an
        // exception, so a damaged configuration does not stop the caller.
        QVERIFY(stream_sources_from_config(ordered_json{{"language", "de"}}).isEmpty());
        QVERIFY(stream_sources_from_config(ordered_json{{"camera_streams", "x"}}).isEmpty());
    }

    void permission_rules() {
        QVERIFY(windows_consent_denied("Deny"));
        QVERIFY(!windows_consent_denied("Allow"));
        // An empty value is not a refusal: of the three values tried here, only Deny blocks the
        // camera.
        QVERIFY(!windows_consent_denied(""));
        // Being granted and having to ask are separate answers: 3 is granted without asking, 0 is
        // not granted but leads to a request, and 1 and 2 lead to no request.
        QVERIFY(decide_from_av_status(3).granted);
        QVERIFY(!decide_from_av_status(3).request_access);
        QVERIFY(!decide_from_av_status(0).granted);
        QVERIFY(decide_from_av_status(0).request_access);
        QVERIFY(!decide_from_av_status(2).granted);
        QVERIFY(!decide_from_av_status(2).request_access);
        QVERIFY(!decide_from_av_status(1).request_access);
        QVERIFY(tcc_apple_script().contains("use framework \"AVFoundation\""));
        // On Linux all three checks let the camera through, even the Windows one, so callers need
        // no platform test of their own.
        if (OS == "Linux") {
            QVERIFY(request_camera_permission());
            QVERIFY(check_camera_granted());
            QVERIFY(_check_windows_camera_permission());
        }
    }
};

QTEST_GUILESS_MAIN(TestCameraNames)
#include "test_camera_names.moc"
