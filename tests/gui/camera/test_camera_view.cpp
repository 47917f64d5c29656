// The camera view: geometry of the drawn picture and boxes, name tags, colours,
// the mode badge, hover and clicks, manual relabelling, and screenshots.
#include "support/screenshots.h"
#include "../../camera/camera_media.h"
#include "gui/camera/camera_view.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

FaceBox face(int top, int right, int bottom, int left, const QString& status, const QString& name = {},
             const QString& uid = {}) {
    return FaceBox{top, right, bottom, left, status, name, uid};
}

// A colour close to `want` somewhere on the given row between x0 and x1.
bool row_has_colour(const QImage& img, int y, int x0, int x1, const QColor& want, int tolerance = 40) {
    for (int x = std::max(0, x0); x <= std::min(img.width() - 1, x1); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) <
            tolerance)
            return true;
    }
    return false;
}

// A translucent colour as it looks over the background.
QColor over(const QColor& c, int alpha, const QColor& bg) {
    auto mix = [&](int a, int b) { return (a * alpha + b * (255 - alpha)) / 255; };
    return QColor(mix(c.red(), bg.red()), mix(c.green(), bg.green()), mix(c.blue(), bg.blue()));
}

}  // namespace

class TestCameraView : public QObject {
    Q_OBJECT
private slots:
    void starts_with_its_text() {
        CameraView view;
        QCOMPARE(view.text(), QString("Kamera wird gestartet..."));
        QCOMPARE(view.detection_mode(), QString("Gesichtserkennung"));
        QVERIFY(view.detections().isEmpty());
        QVERIFY(view.minimumWidth() >= 580 && view.minimumHeight() >= 340);
        view.resize(640, 360);
        view.show();
        save_screenshot(&view, "camera_view_starting");
    }

    // 1920 × 1080 in 960 × 600: drawn 960 × 540 at y 30; the box (100, 200)–(300, 400)
    // becomes 50/100/100/100 and a click at (100, 180) hits it.
    void geometry_and_click() {
        CameraView view;
        view.resize(960, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.set_detections({face(200, 300, 400, 100, "recognized", "Anna Berger", "uid-anna")});
        view.update_frame(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(30, 30, 30)));
        QCOMPARE(view.picture().size(), QSize(960, 540));
        QCOMPARE(view.pix_offset_x(), 0);
        QCOMPARE(view.pix_offset_y(), 30);
        QCOMPARE(view.pix_boxes(), (QList<QRect>{QRect(50, 100, 100, 100)}));

        QSignalSpy clicked(&view, &CameraView::face_clicked);
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 180));
        QCOMPARE(clicked.count(), 1);
        const auto hit = clicked.at(0).at(0).value<ClickedFace>();
        QCOMPARE(hit, (ClickedFace{"recognized", "Anna Berger", "uid-anna"}));

        // Borders count; one pixel outside does not; the right button never emits.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 230));
        QCOMPARE(clicked.count(), 2);
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(151, 230));
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(400, 400));
        QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(100, 180));
        QCOMPARE(clicked.count(), 2);

        // Hover: pointing hand over a box, the arrow elsewhere.
        QTest::mouseMove(&view, QPoint(100, 180));
        QTRY_COMPARE(view.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(&view, QPoint(500, 400));
        QTRY_COMPARE(view.cursor().shape(), Qt::ArrowCursor);

        // Detections replaced by a shorter list since the last frame: an unknown record.
        view.set_detections({});
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 180));
        QCOMPARE(clicked.count(), 3);
        QCOMPARE(clicked.at(2).at(0).value<ClickedFace>(), (ClickedFace{"unknown", QString(), QString()}));
        // The next frame drops the box.
        view.update_frame(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(30, 30, 30)));
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 180));
        QCOMPARE(clicked.count(), 3);
    }

    void name_tag_placement() {
        // Above the box when there is room, centred on it.
        QCOMPARE(CameraView::name_tag_rect(QRect(50, 100, 100, 100), 80, 30), QRect(60, 65, 80, 30));
        // At the top edge of the picture: 5 px below the box's top, inside the box.
        const QRect top_box(200, 4, 120, 140);
        const QRect tag = CameraView::name_tag_rect(top_box, 91, 29);
        QCOMPARE(tag.top(), 9);
        QCOMPARE(tag.left(), 200 + 60 - 45);
        QVERIFY(top_box.contains(tag));
    }

    void drawn_tag_and_colours_by_status() {
        CameraView view;
        view.resize(1280, 720);
        const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(20, 20, 20));
        view.set_detections({face(0, 400, 200, 200, "recognized", "Anna"),      // at the top edge
                             face(300, 700, 500, 500, "unknown"),               // red, no tag
                             face(300, 1100, 500, 900, "passive", "Jana")});    // grey with its name
        view.update_frame(frame);
        const QImage img = view.picture();
        QCOMPARE(CameraView::status_color("recognized"), QColor(59, 133, 245));
        QCOMPARE(CameraView::status_color("passive"), QColor(150, 162, 180));
        QCOMPARE(CameraView::status_color("unknown"), QColor(239, 68, 68));
        // Tag of the top face: filled blue, inside the box just below its top.
        QVERIFY(row_has_colour(img, 12, 205, 395, QColor(59, 133, 245), 12));
        QVERIFY(row_has_colour(img, 20, 280, 320, QColor(59, 133, 245), 12));
        // Outlines on the left edges.
        QVERIFY(row_has_colour(img, 400, 498, 502, QColor(239, 68, 68)));
        QVERIFY(row_has_colour(img, 400, 898, 902, QColor(150, 162, 180)));
        // The unknown face has no tag above it; the passive one has a grey tag above.
        QVERIFY(!row_has_colour(img, 285, 560, 640, QColor(239, 68, 68)));
        QVERIFY(row_has_colour(img, 285, 960, 1040, QColor(150, 162, 180), 12));
        save_screenshot(&view, "camera_view_statuses");
    }

    void override_face_name_with_and_without_uid() {
        CameraView view;
        view.set_detections({face(0, 10, 10, 0, "unknown"), face(0, 30, 10, 20, "recognized", "Jana", "uid-jana"),
                             face(0, 50, 10, 40, "unknown"), face(0, 70, 10, 60, "passive", "Lea", "uid-lea")});
        view.override_face_name("Anna Berger");
        QCOMPARE(view.detections()[0], face(0, 10, 10, 0, "recognized", "Anna Berger"));
        QCOMPARE(view.detections()[1], face(0, 30, 10, 20, "recognized", "Jana", "uid-jana"));
        QCOMPARE(view.detections()[2], face(0, 50, 10, 40, "recognized", "Anna Berger"));
        QCOMPARE(view.detections()[3], face(0, 70, 10, 60, "passive", "Lea", "uid-lea"));

        view.override_face_name("Mira Aydın", "uid-lea");
        QCOMPARE(view.detections()[3], face(0, 70, 10, 60, "recognized", "Mira Aydın", "uid-lea"));
        QCOMPARE(view.detections()[1].name, QString("Jana"));

        // The next detection pass replaces the relabelled list.
        view.set_detections({face(0, 10, 10, 0, "unknown")});
        QCOMPARE(view.detections()[0].status, QString("unknown"));
    }

    void badge_follows_the_mode() {
        CameraView view;
        view.resize(960, 540);
        const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(20, 20, 20));
        view.update_frame(frame);
        const QColor bg(20, 20, 20);
        const QColor slate = over(QColor(100, 116, 139), 200, bg);
        const QColor amber = over(QColor(245, 158, 11), 215, bg);
        QVERIFY(row_has_colour(view.picture(), 14, 820, 949, slate, 12));
        QVERIFY(!row_has_colour(view.picture(), 14, 700, 949, amber, 40));
        view.set_detection_mode("Spracherkennung");
        QCOMPARE(view.detection_mode(), QString("Spracherkennung"));
        view.update_frame(frame);
        QVERIFY(row_has_colour(view.picture(), 14, 800, 949, amber, 12));
        QVERIFY(!row_has_colour(view.picture(), 14, 700, 949, slate, 12));
    }

    // Pictures are drawn into the memory of the previous one while the sizes stay.
    // Frames and the view change size in between: each picture equals one drawn
    // afresh, the view shows it whole at its offset, and a copy of an earlier picture
    // keeps its pixels.
    void pictures_follow_size_changes() {
        struct Step {
            QSize frame;
            QSize view;
        };
        const QList<Step> steps = {{{1280, 720}, {960, 600}}, {{1280, 720}, {960, 600}}, {{640, 480}, {960, 600}},
                                   {{1920, 1080}, {960, 600}}, {{1920, 1080}, {700, 600}}, {{1280, 720}, {1280, 720}},
                                   {{1280, 720}, {1280, 720}}, {{1280, 720}, {600, 340}}};
        CameraView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        cv::RNG rng(7);
        QImage earlier, earlier_pixels;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step& st = steps[i];
            view.resize(st.view);
            cv::Mat frame(st.frame.height(), st.frame.width(), CV_8UC3);
            rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
            view.set_detections({face(st.frame.height() / 4, st.frame.width() / 2, st.frame.height() / 2,
                                      st.frame.width() / 4, i % 2 ? "recognized" : "unknown", "Anna", "uid-anna")});
            view.update_frame(frame);
            QList<QRect> boxes;
            const QImage fresh = CameraView::render(frame, st.view, view.detections(), view.detection_mode(), &boxes);
            QVERIFY2(view.picture() == fresh, qPrintable(QString("step %1").arg(i)));
            QCOMPARE(view.pix_boxes(), boxes);
            QCOMPARE(view.pix_offset_x(), (st.view.width() - fresh.width()) / 2);
            QCOMPARE(view.pix_offset_y(), (st.view.height() - fresh.height()) / 2);
            const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(shown.copy(QRect(QPoint(view.pix_offset_x(), view.pix_offset_y()), fresh.size())) == fresh,
                     qPrintable(QString("step %1 on screen").arg(i)));
            if (!earlier.isNull()) QVERIFY2(earlier == earlier_pixels, qPrintable(QString("step %1 copy").arg(i)));
            earlier = view.picture();
            earlier_pixels = earlier.copy();
        }
    }

    // Screenshots of a real picture with boxes, in both modes.
    void screenshots_in_both_modes() {
        QWidget frame_box;
        frame_box.setStyleSheet("background: #0f1217;");
        frame_box.resize(1000, 600);
        CameraView view(&frame_box);
        view.setGeometry(20, 20, 960, 560);
        frame_box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame_box));
        const cv::Mat frame = person_frame(1280, 720);
        // sample1.jpg cut at (0, 100, 1200, 675), scaled to 1280 × 720: the two faces
        // at (365, 390, 224×224) and (840, 469, 187×187) of the photo.
        const double s = 1280.0 / 1200.0;
        auto at = [&](int x, int y, int w, int h, const QString& st, const QString& n, const QString& uid) {
            return face(int((y - 100) * s), int((x + w) * s), int((y - 100 + h) * s), int(x * s), st, n, uid);
        };
        view.set_detections({at(365, 390, 224, 224, "recognized", "Anna Berger", "uid-anna"),
                             at(840, 469, 187, 187, "unknown", {}, {})});
        view.update_frame(frame);
        save_screenshot(&frame_box, "camera_view_face_mode");
        view.set_detection_mode("Spracherkennung");
        view.set_detections({at(365, 390, 224, 224, "passive", "Anna Berger", "uid-anna"),
                             at(840, 469, 187, 187, "passive", "Jana Keller", "uid-jana")});
        view.update_frame(frame);
        save_screenshot(&frame_box, "camera_view_speech_mode");
        view.show_message("Keine Kamera gefunden.\nWindows: Einstellungen → Datenschutz → Kamera aktivieren");
        QVERIFY(view.pix_boxes().isEmpty());
        save_screenshot(&frame_box, "camera_view_message");
    }
};

QTEST_MAIN(TestCameraView)
#include "test_camera_view.moc"
