// The gallery card driven as a user would: placeholder, progress, completion, a
// failed download and the way back, thumbnails from the worker pool, opening the
// file, the context menu, VIP toggle.
#include "fixtures.h"
#include "gui/datasync/gallery_card.h"
#include "thumbnails/thumbnail_pool.h"
#include "thumbnails/thumbnails.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

// Receives the file URLs the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by name, so it must stay a slot that takes one QUrl.
    void open(const QUrl& url) { urls << url; }
};

// Each slot is one test and builds its own cards; what they share is the temporary folder and the
// process-wide thumbnail pool. Files written by one test stay for the next, so a test that needs a
// missing or freshly decoded file must use a path no earlier test has written.
class TestGalleryCard : public QObject {
    Q_OBJECT
private:
    // Stands in for the sync folder: cards look for their file at this path plus the record's
    // relative path.
    QTemporaryDir dir;
    // Fills a record from the path alone. "Pool_1/img0.jpg" gives the filename "img0.jpg", the
    // folder "Pool_1" and the etag "etag-Pool_1-img0.jpg", so two records for one path count as
    // the same file version. A path without a slash has an empty folder.
    file_info record(const QString& rel, qint64 size = 1536) {
        file_info f;
        f.relative_path = rel;
        f.filename = rel.section('/', -1);
        f.size = size;
        f.etag = "etag-" + QString(rel).replace('/', '-');
        f.program_folder = rel.contains('/') ? rel.section('/', 0, 0) : QString();
        return f;
    }

private slots:
    // A failure here makes Qt Test skip the other tests, which could not write their files.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void size_and_labels() {
        file_info f = record("Keynote_1/photo.jpg", 1536);
        // The current local time makes the detail line say today and gives the date its SUCCESS
        // colour.
        f.last_modified = QDateTime::currentDateTime().toString(Qt::ISODate);
        GalleryCard card(f, "pending", dir.path(), 220);
        // The picture is 20 px narrower than the card and 16:9, rounded down: 220 - 20 = 200, and
        // 200 × 9 / 16 = 112.5 gives 112. The hinted height adds 104 for frame, name and detail
        // line: 216.
        QCOMPARE(card.thumb_width(), 200);
        QCOMPARE(card.thumb_height(), 112);
        QCOMPARE(card.thumb_rect(), QRect(11, 11, 200, 112));
        QCOMPARE(card.sizeHint(), QSize(220, 216));
        QCOMPARE(card.name_text(), QString("🖼  photo.jpg"));
        QVERIFY(card.detail_text().startsWith("1.5 KB · Heute | "));
        QCOMPARE(card.date_colour(), QColor(SUCCESS));
        QVERIFY(card.objectName().startsWith("gc"));
        // Unparsable date: only the size.
        f.last_modified = "kaputt";
        GalleryCard plain(f, "pending", dir.path(), 220);
        QCOMPARE(plain.detail_text(), QString("1.5 KB"));
        // An invalid colour is how the card says that it has no date to paint.
        QVERIFY(!plain.date_colour().isValid());
    }

    void layout_and_tool_tip() {
        // Picture on top, name below it, detail line at the bottom, 10 px inside the frame.
        GalleryCard card(record("Keynote_1/a_rather_long_file_name_for_two_lines.mp4"), "synced", dir.path(), 241);
        // A width of 241 gives a picture of 221 × 124, so 124 + 104 = 228 is the matching height.
        card.setFixedSize(241, 228);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.thumb_rect(), QRect(11, 11, 221, 124));
        QCOMPARE(card.name_rect().top(), 11 + 124 + 6);
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height;
        // hence the extra 1 here and the + 1 in the next check.
        QCOMPARE(card.detail_rect().bottom(), 228 - 11 - 1);
        QCOMPARE(card.detail_rect().top() - 6, card.name_rect().bottom() + 1);
        // The name needs room for two lines of text, since a long name wraps.
        QVERIFY(card.name_rect().height() >= 2 * QFontMetrics(card.font()).height());
        // The file name is the name line's tool tip, and only the name line's.
        QHelpEvent on_name(QEvent::ToolTip, card.name_rect().center(), card.mapToGlobal(card.name_rect().center()));
        QCoreApplication::sendEvent(&card, &on_name);
        // Escaped, so a name is never taken for markup.
        QTRY_COMPARE(QToolTip::text(), plain_tooltip("a_rather_long_file_name_for_two_lines.mp4"));
        QHelpEvent on_picture(QEvent::ToolTip, card.thumb_rect().center(), card.mapToGlobal(card.thumb_rect().center()));
        QCoreApplication::sendEvent(&card, &on_picture);
        // Qt hides a tool tip after a short delay, so the check has to wait for the text to go.
        QTRY_VERIFY(QToolTip::text().isEmpty());
    }

    void placeholder_progress_completion() {
        const QString rel = "Panel_2/slides.pptx";
        GalleryCard card(record(rel), "pending", dir.path(), 260);
        card.show();
        // Progress doubles as the card's state: -1 is waiting, 0 to 100 a running download, 101
        // complete.
        QCOMPARE(card.progress(), -1);
        QVERIFY(card.animating());
        QVERIFY(!card.name_normal_style());  // small and muted while waiting
        QTRY_VERIFY(card.pulse() > 0.1);  // the placeholder breathes
        save_screenshot(&card, "datasync_card_pending");
        // A value above 100 is capped, so a report that overshoots can't be mistaken for the 101
        // of completion.
        card.set_progress(150);
        QCOMPARE(card.progress(), 100);
        QVERIFY(!card.animating());
        QVERIFY(card.name_normal_style());
        card.set_progress(42);
        // The count is taken after the first 42, so only the repeated value is measured.
        const int repaints = card.repaint_requests();
        card.set_progress(42);
        QCOMPARE(card.repaint_requests(), repaints);  // same value: no repaint
        save_screenshot(&card, "datasync_card_progress");
        // The file arrives; completion makes the thumbnail from the complete file.
        QVERIFY(fixtures::write_test_pptx(dir.filePath(rel), fixtures::sample_picture(samples_dir() + "/sample2.jpg", {}, 640)));
        // The spy must exist before mark_complete, because the signal could otherwise fire unseen.
        QSignalSpy done(&card, &GalleryCard::thumbnail_done);
        card.mark_complete();
        QCOMPARE(card.progress(), 101);
        // The thumbnail is made by the worker pool, so its result arrives later through the event
        // loop.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 20000);
        QCOMPARE(card.thumb_state(), QString("thumbnail"));
        // 260 - 20 = 240, and 240 × 9 / 16 = 135.
        QCOMPARE(card.thumbnail().size(), QSize(240, 135));
        QVERIFY(card.placeholder_text().isEmpty());
        // The picture is painted in its place: the centre shows the photo, a rounded
        // corner of the picture shows the card behind it.
        const QImage shot = card.grab().toImage();
        const QPoint centre = card.thumb_rect().center();
        // The picture is painted unscaled, so taking away the top left of thumb_rect turns a card
        // position into the same pixel of the thumbnail.
        QCOMPARE(shot.pixelColor(centre), card.thumbnail().pixelColor(centre - card.thumb_rect().topLeft()));
        save_screenshot(&card, "datasync_card_done");
    }

    void failed_state_and_the_way_back() {
        // Every reason the engine gives, on the narrowest card the gallery makes and on
        // a usual one: the failed mark instead of the ring, the whole reason readable.
        const QStringList reasons = {"Link abgelaufen",    "Verbindung unterbrochen", "Größe stimmt nicht",
                                     "Prüfsumme falsch",   "Kein Speicherplatz",      "Download fehlgeschlagen"};
        // Counts strongly red pixels inside the picture area only, so a red elsewhere on the card
        // has no effect. Zero means no failed mark, and a count above 150 means that it is clearly
        // painted. The loops include right() and bottom(), which are the last pixels of a QRect.
        const auto red_pixels = [](GalleryCard& card) {
            const QImage shot = card.grab().toImage();
            int n = 0;
            for (int y = card.thumb_rect().top(); y <= card.thumb_rect().bottom(); ++y)
                for (int x = card.thumb_rect().left(); x <= card.thumb_rect().right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (c.red() > 170 && c.green() < 110 && c.blue() < 110) ++n;
                }
            return n;
        };
        for (const int width : {170, 220}) {
            for (const QString& reason : reasons) {
                const QString what = QString("%1 px, %2").arg(width).arg(reason);
                GalleryCard card(record("Keynote_1/programm.pdf"), "pending", dir.path(), width);
                // The card is never shown in this loop; grab() paints it at its current size, so
                // the size has to be set by hand.
                card.setFixedSize(width, card.sizeHint().height());
                card.set_progress(0);
                // The baseline: a card with its progress ring has no red, so any red found later
                // comes from the failed mark.
                QCOMPARE(red_pixels(card), 0);
                card.set_failed(reason);
                QVERIFY2(card.failed(), qPrintable(what));
                QCOMPARE(card.failed_reason(), reason);
                // Failing resets the progress to the value of a waiting card, so progress alone
                // can't tell the two apart; failed() can, and a failed card does not animate.
                QCOMPARE(card.progress(), -1);
                QVERIFY(!card.animating());
                QCOMPARE(card.thumb_state(), QString("waiting"));
                QVERIFY(card.name_normal_style());
                // The reason lies inside the picture and has room for all its lines.
                const QRect box = card.failed_reason_rect();
                QVERIFY2(card.thumb_rect().contains(box), qPrintable(what));
                QFont f = card.font();
                // Must match the font the card paints the reason with, or the measured space says
                // nothing about the painted text.
                f.setPixelSize(11);
                f.setWeight(QFont::DemiBold);
                // Wraps the reason at the width of the box and returns the space it takes; too
                // many lines would reach below the box and fail the next check.
                const QRect needed = QFontMetrics(f).boundingRect(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, reason);
                QVERIFY2(box.contains(needed), qPrintable(what));
                QVERIFY2(red_pixels(card) > 150, qPrintable(what));
                // The general reason is itself the prefix, so it stands alone; others follow it,
                // as in "Download fehlgeschlagen: Prüfsumme falsch".
                const QString tip = reason == "Download fehlgeschlagen" ? reason : "Download fehlgeschlagen: " + reason;
                QCOMPARE(card.failed_tool_tip(), tip);
                if (reason == "Link abgelaufen" || reason == "Download fehlgeschlagen")
                    save_screenshot(&card, QString("datasync_card_failed_%1_%2").arg(width).arg(reason == "Link abgelaufen" ? "link" : "other"));
            }
        }

        // The tool tip tells the reason on the picture and below the name.
        GalleryCard card(record("Keynote_1/programm.pdf"), "pending", dir.path(), 220);
        card.setFixedSize(220, 216);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        card.set_failed("Link abgelaufen");
        QHelpEvent on_picture(QEvent::ToolTip, card.thumb_rect().center(), card.mapToGlobal(card.thumb_rect().center()));
        QCoreApplication::sendEvent(&card, &on_picture);
        QTRY_COMPARE(QToolTip::text(), plain_tooltip("Download fehlgeschlagen: Link abgelaufen"));
        QHelpEvent on_name(QEvent::ToolTip, card.name_rect().center(), card.mapToGlobal(card.name_rect().center()));
        QCoreApplication::sendEvent(&card, &on_name);
        // On the name line the file name stays first and the reason takes the second line.
        QTRY_COMPARE(QToolTip::text(), plain_tooltip("programm.pdf\nDownload fehlgeschlagen: Link abgelaufen"));

        // The ways out: a new attempt, the completion, or back to waiting when the file
        // is left for later (not failed).
        struct Way {
            QString name;
            std::function<void(GalleryCard&)> act;
            // The progress and animation expected after `act`; only a card that is back to waiting
            // animates again.
            int progress;
            bool animating;
        };
        const QList<Way> ways = {
            {"new attempt", [](GalleryCard& c) { c.set_progress(0); }, 0, false},
            {"completion", [](GalleryCard& c) { c.mark_complete(); }, 101, false},
            {"left for later", [](GalleryCard& c) { c.mark_waiting(); }, -1, true},
        };
        for (const Way& way : ways) {
            GalleryCard c(record("Keynote_1/programm.pdf"), "pending", dir.path(), 220);
            c.setFixedSize(220, 216);
            // The card fails straight from waiting, without any progress before it.
            c.set_failed("Prüfsumme falsch");
            way.act(c);
            QVERIFY2(!c.failed(), qPrintable(way.name));
            QVERIFY(c.failed_tool_tip().isEmpty());
            QCOMPARE(c.progress(), way.progress);
            QCOMPARE(c.animating(), way.animating);
            QCOMPARE(red_pixels(c), 0);
        }
        // A failed card that is tried again shows its progress from 0 up.
        GalleryCard again(record("Keynote_1/programm.pdf"), "pending", dir.path(), 220);
        again.set_progress(0);
        again.set_failed("Link abgelaufen");
        again.set_progress(0);
        QCOMPARE(again.progress(), 0);
        QVERIFY(!again.failed());
    }

    void placeholders_for_files_without_picture() {
        // `text` is the expected placeholder, and `write` makes the file and returns whether that
        // worked.
        struct Case {
            QString rel, text;
            std::function<bool(const QString&)> write;
        };
        // Covers files with nothing to draw (no pages, no picture), types without a preview, an
        // unknown type and a missing file. The last writes nothing and returns true, so the check
        // in the loop passes while the file stays absent.
        const QList<Case> cases = {
            {"x/empty.pdf", "PDF", [](const QString& p) { return fixtures::write_test_pdf(p, 0); }},
            {"x/text_only.pptx", "PPT", [](const QString& p) { return fixtures::write_test_pptx(p, QImage()); }},
            {"x/deck.key", "PPT", [](const QString& p) { return fixtures::write_filler_file(p); }},
            {"x/notes.docx", "DOC", [](const QString& p) { return fixtures::write_filler_file(p); }},
            {"x/data.zip", "···", [](const QString& p) { return fixtures::write_filler_file(p); }},
            {"x/not_there.mp4", "▶", [](const QString&) { return true; }},
        };
        for (const Case& c : cases) {
            // The file must be there before the card, because a "synced" card asks for its
            // thumbnail without any further call.
            QVERIFY(c.write(dir.filePath(c.rel)));
            GalleryCard card(record(c.rel), "synced", dir.path(), 220);
            QTRY_VERIFY_WITH_TIMEOUT(card.thumb_state() == "placeholder", 20000);
            QCOMPARE(card.placeholder_text(), c.text);
            QVERIFY(card.thumbnail().isNull());
        }
    }

    void thumbnails_from_pool_and_cache() {
        // Twelve images at once: each is decoded once, then read back from the cache.
        QList<GalleryCard*> cards;
        for (int i = 0; i < 12; ++i) {
            const QString rel = QString("Pool_1/img%1.jpg").arg(i);
            // i % 6 + 1 walks through the six samples twice: i = 0 and i = 6 both use sample1, yet
            // each file has its own path and so its own thumbnail.
            QVERIFY(fixtures::write_image(dir.filePath(rel), fixtures::sample_picture(samples_dir() + QString("/sample%1.jpg").arg(i % 6 + 1), {}, 900)));
            cards << new GalleryCard(record(rel), "synced", dir.path(), 220);
        }
        // Two cards for one file version share one job and one cache file.
        cards << new GalleryCard(record("Pool_1/img0.jpg"), "synced", dir.path(), 220);
        // The states are read right after this call with no event loop turn between, so it must
        // return only when the cards have their results.
        QVERIFY(ThumbnailPool::instance().wait_idle(30000));
        for (GalleryCard* c : cards) {
            QCOMPARE(c->thumb_state(), QString("thumbnail"));
            QVERIFY(!c->thumb_from_cache());
        }
        // The cards have no parent, so the test deletes them itself.
        qDeleteAll(cards);
        GalleryCard again(record("Pool_1/img3.jpg"), "synced", dir.path(), 300);
        QTRY_VERIFY_WITH_TIMEOUT(again.thumb_state() == "thumbnail", 20000);
        // This card is 300 px wide and the earlier ones 220, so a cached thumbnail serves other
        // sizes too: 300 - 20 = 280, and 280 × 9 / 16 = 157.5 gives 157.
        QVERIFY(again.thumb_from_cache());
        QCOMPARE(again.thumbnail().size(), QSize(280, 157));
    }

    void card_names_and_opens_the_file_on_disk() {
        // The listing's `filename` claims a document; the file at relative_path is another.
        UrlCatcher catcher;
        // Sends every "file" URL that QDesktopServices would open to the catcher, so no real
        // program starts. The handler is process-wide and has to be unset at the end.
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        const QString rel = "Award_10/plakat.png";
        QVERIFY(fixtures::write_test_image(dir.filePath(rel)));
        file_info f = record(rel);
        f.filename = "Vertrag.pdf";
        GalleryCard card(f, "synced", dir.path(), 220);
        // The icon follows the path as well: it is the one for pictures, although `filename` ends
        // in .pdf.
        QCOMPARE(card.name_text(), QString("🖼  plakat.png"));
        QCOMPARE(GalleryCard::shown_name(f), QString("plakat.png"));
        QTest::mouseClick(&card, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls[0].toLocalFile(), QFileInfo(dir.filePath(rel)).absoluteFilePath());
        // A record without a path part keeps its filename.
        file_info bare;
        bare.filename = "x.pdf";
        QCOMPARE(GalleryCard::shown_name(bare), QString("x.pdf"));
        QDesktopServices::unsetUrlHandler("file");
    }

    void opening_and_context_menu() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        const QString rel = "Award_10/winner.jpg";
        GalleryCard pending(record(rel), "pending", dir.path(), 220);
        QTest::mouseClick(&pending, Qt::LeftButton);  // file not there yet: nothing opens
        QVERIFY(catcher.urls.isEmpty());
        QVERIFY(fixtures::write_test_image(dir.filePath(rel)));
        // A second card is made once the file exists, this time as "synced".
        GalleryCard card(record(rel), "synced", dir.path(), 220);
        QTest::mouseClick(&card, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls[0].toLocalFile(), QFileInfo(dir.filePath(rel)).absoluteFilePath());

        QSignalSpy vip(&card, &GalleryCard::vip_changed);
        // The menu is built without being run, since running it would block the test; the caller
        // owns it and must delete it.
        std::unique_ptr<QMenu> menu(card._build_context_menu());
        const QList<QAction*> actions = menu->actions();
        // The separator counts as an action too, so the VIP entry has index 3.
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0]->text(), QString("Datei öffnen"));
        QCOMPARE(actions[1]->text(), QString("Im Finder anzeigen"));
        QVERIFY(actions[2]->isSeparator());
        QCOMPARE(actions[3]->text(), QString("☆ VIP markieren"));
        actions[0]->trigger();
        QCOMPARE(catcher.urls.size(), 2);
        actions[3]->trigger();
        QCOMPARE(vip.count(), 1);
        // The signal carries the relative path first and the new VIP state second.
        QCOMPARE(vip[0][0].toString(), rel);
        QCOMPARE(vip[0][1].toBool(), true);
        QVERIFY(card.is_vip());
        card.setFixedSize(220, 216);
        // At the fixed width of 220, x = 110 is the middle of the top edge and y = 0 is the frame
        // itself, away from the rounded corners.
        const QColor vip_border = card.grab().toImage().pixelColor(110, 0);  // gold frame
        // Gold has clearly more red than blue, while a neutral frame has nearly equal amounts; the
        // margins of 20 here and 12 below keep the two apart without fixing exact theme colours.
        QVERIFY2(vip_border.red() > vip_border.blue() + 20, qPrintable(vip_border.name()));
        // The VIP entry's text is chosen when the menu is built, so a new menu is needed to see
        // the changed state.
        std::unique_ptr<QMenu> menu2(card._build_context_menu());
        QCOMPARE(menu2->actions()[3]->text(), QString("★ VIP entfernen"));
        menu2->actions()[3]->trigger();
        QCOMPARE(vip[1][1].toBool(), false);
        const QColor plain_border = card.grab().toImage().pixelColor(110, 0);
        QVERIFY2(std::abs(plain_border.red() - plain_border.blue()) < 12, qPrintable(plain_border.name()));
        QDesktopServices::unsetUrlHandler("file");
    }
};

// Creates the QApplication that widgets need and runs the slots in the order they are declared.
QTEST_MAIN(TestGalleryCard)
#include "test_gallery_card.moc"
