// Speaker rows: initials, the photo avatar fetched off the GUI thread, badges and
// the active style.
#include "support/speaker_fixtures.h"

#include "gui/speaker/speaker_avatar_row.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QVBoxLayout>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

// Exercises the helpers initials_of and avatar_image_from_bytes on plain values, then whole
// SpeakerAvatarRow widgets through their public state. One DevProxy is started before the first
// case and kept until the test object goes, but only the photo case requests anything from it. The
// other cases build their own input and pass no photo address, so none depends on what another
// left behind.
class TestSpeakerRows : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> proxy;

private slots:
    // A failed check here makes Qt Test skip the remaining cases.
    void initTestCase() {
        proxy = std::make_unique<DevProxy>(speaker_scenario());
        QVERIFY(proxy->ok());
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        // The first two words count, not the first and last: the result is "AM", not "AB".
        QTest::newRow("three lower-case words") << "anna maria berger" << "AM";
        QTest::newRow("one word") << "Cher" << "C";
        QTest::newRow("extra blanks") << "  Jana   Keller " << "JK";
        QTest::newRow("no words") << "   " << "";
        QTest::newRow("non-ASCII") << "Özge Çelik" << "ÖÇ";
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(initials_of(name), initials);
    }

    // A 640 × 480 photo is cut to its centred square (columns 80 to 559).
    void avatar_is_centred_square() {
        // Mat takes rows before columns. The square starts at (640 − 480) / 2 = 80, leaving a red
        // strip of 80 columns on each side.
        cv::Mat img(480, 640, CV_8UC3, cv::Scalar(0, 0, 255));  // red in BGR
        img(cv::Rect(80, 0, 480, 480)).setTo(cv::Scalar(255, 0, 0));  // blue square in the middle
        std::vector<uchar> png;
        cv::imencode(".png", img, png);
        const QImage a = avatar_image_from_bytes(std::string(png.begin(), png.end()), 44, 22);
        QCOMPARE(a.size(), QSize(44, 44));
        QCOMPARE(QColor(a.pixel(22, 22)), QColor(0, 0, 255));  // only the blue square is left
        // Guards against squeezing: a 640-wide photo shrunk to 44 would keep about 5 red columns
        // at the left, so x = 2 would have no blue.
        QCOMPARE(QColor(a.pixel(2, 22)).blue(), 255);
        QCOMPARE(qAlpha(a.pixel(0, 0)), 0);                     // outside the circle
        QVERIFY(avatar_image_from_bytes("not an image", 44, 22).isNull());
    }

    // The row must be shown first, because a child of a hidden widget never reports itself
    // visible.
    void badge_states() {
        SpeakerAvatarRow row("u1", "Anna Berger");
        row.show();
        QVERIFY(!row.badge->isVisible());
        row.set_detected(false);
        QVERIFY(row.badge->isVisible());
        save_screenshot(&row, "speaker_row_unrecognised");
        row.set_detected(true);
        QCOMPARE(row.badge->detected(), std::optional<bool>(true));
        row.set_detected(std::nullopt);
        QVERIFY(!row.badge->isVisible());
        row.set_detected(false);
        QVERIFY(row.badge->isVisible());
        QCOMPARE(row.badge->size(), QSize(20, 20));
    }

    // Counts are relative to the constructor's own styling; repeating the same state must add
    // nothing.
    void active_restyles_once() {
        SpeakerAvatarRow row("u1", "Anna Berger");
        const int styled = row.style_count();
        row.set_active(true);
        row.set_active(true);
        QCOMPARE(row.style_count(), styled + 1);
        QVERIFY(row.styleSheet().contains("border: 1.5px solid rgba(59,133,245,0.3"));
        row.set_active(false);
        QCOMPARE(row.style_count(), styled + 2);
    }

    // The photo replaces the initials once it has arrived; a 404 keeps them.
    void photo_avatar_and_failure() {
        QWidget list;
        auto* lay = new QVBoxLayout(&list);
        auto* ok = new SpeakerAvatarRow(ANNA.uid, ANNA.name, proxy->base_url() + "/photos/sp-anna.jpg");
        auto* missing = new SpeakerAvatarRow("x", "Jana Keller", proxy->base_url() + "/photos/none.jpg");
        auto* none = new SpeakerAvatarRow("y", "Mira Aydın");
        // The layout hands the rows to the list, which deletes them.
        lay->addWidget(ok);
        lay->addWidget(missing);
        lay->addWidget(none);
        list.setStyleSheet("background: #1a2029; color: #f2eeed;");
        list.resize(264, 200);
        list.show();
        // Checked before the event loop runs again, so no photo can have been delivered yet.
        QCOMPARE(ok->avatar->text(), QStringLiteral("AB"));  // initials first
        QTRY_VERIFY_WITH_TIMEOUT(!ok->avatar->pixmap().isNull(), 10000);
        QVERIFY(ok->avatar->text().isEmpty());
        // Nothing visible changes on a 404, so a fixed wait gives the failed answer time to
        // arrive.
        QTest::qWait(300);
        QCOMPARE(missing->avatar->text(), QStringLiteral("JK"));
        QVERIFY(missing->avatar->pixmap().isNull());
        QCOMPARE(none->avatar->text(), QStringLiteral("MA"));
        ok->set_active(true);
        ok->set_detected(true);
        missing->set_detected(false);
        save_screenshot(&list, "speaker_rows");
    }
};

QTEST_MAIN(TestSpeakerRows)
#include "test_speaker_rows.moc"
