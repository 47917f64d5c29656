// Thumbnails made from real files of every type, the 16:9 fit and the cache.
#include "fixtures.h"
#include "gui/datasync/file_types.h"
#include "thumbnails/thumbnails.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

// Fixtures write real videos, PDFs, presentations and pictures into one temporary folder, and the
// thumbnail functions read them back. The early tests cover the parts: type detection, the fit,
// the cache key and the reader for each file type. whole_road_per_type and
// cache_reuse_and_recreation then run load_or_make_thumbnail(), which joins these parts. No window
// or server is needed.
class TestThumbnails : public QObject {
    Q_OBJECT
private:
    // One folder for all tests, removed with the test object. Files of earlier tests stay in it,
    // so a new test needs its own file names or subfolder.
    QTemporaryDir dir;
    QString path(const QString& rel) const { return dir.filePath(rel); }
    static QColor centre_colour(const QImage& img) { return img.pixelColor(img.width() / 2, img.height() / 2); }
    // Compares each colour channel by itself. The tolerance absorbs small shifts from scaling and
    // lossy compression, yet keeps the test colours apart: pure red and pure blue differ by 255 in
    // two channels.
    static bool near(const QColor& a, const QColor& b, int tol = 24) {
        return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
               std::abs(a.blue() - b.blue()) <= tol;
    }

private slots:
    // The type follows from the name alone and ignores upper and lower case. The rows show that
    // .key and .ppt count as "pptx", and that an unknown or missing extension gives "other".
    void detect_type_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("mp4") << "clip.MP4" << "video";
        QTest::newRow("webm") << "a.webm" << "video";
        QTest::newRow("jpeg") << "photo.JPEG" << "image";
        QTest::newRow("bmp") << "x.bmp" << "image";
        QTest::newRow("pdf") << "doc.pdf" << "pdf";
        QTest::newRow("key") << "deck.key" << "pptx";
        QTest::newRow("ppt") << "deck.ppt" << "pptx";
        QTest::newRow("docx") << "notes.docx" << "doc";
        QTest::newRow("zip") << "archive.zip" << "other";
        QTest::newRow("no extension") << "README" << "other";
    }
    void detect_type() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(detect_file_type(name), type);
    }

    void fit_covers_and_rounds() {
        // A wide picture: the centre part is kept, corners are transparent.
        QImage wide(800, 200, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // A blue band from x=300 to 499 in the middle of the red picture, so the colours in the
        // result tell which part was kept.
        for (int x = 300; x < 500; ++x)
            for (int y = 0; y < 200; ++y) wide.setPixelColor(x, y, Qt::blue);
        const QImage t = _fit_16_9(wide, 200, 112);
        QCOMPARE(t.size(), QSize(200, 112));
        QVERIFY(t.hasAlphaChannel());
        // Two opposite corners are enough to show the rounding. The picture itself is opaque, so
        // transparency can only come from the fit.
        QCOMPARE(t.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(t.pixelColor(199, 111).alpha(), 0);
        // The thumbnail's centre x=100 lies at 224 in the 448 wide scaled picture, which is x=400
        // in the source and inside the blue band. The point x=20 checked below lies at 144, which
        // is about x=257 in the source and still red.
        QVERIFY(near(centre_colour(t), Qt::blue));
        // 800x200 scaled to cover 200x112 is 448x112: the cut starts at x=124, so the
        // red left part of the picture shows at the thumbnail's left edge.
        QVERIFY(near(t.pixelColor(20, 56), Qt::red));
    }

    // Tags arrive with quotes, slashes, dots or control characters, none of which may reach the
    // file name. Hashing them gives a plain name for any tag.
    void cache_key_is_a_hash_of_path_and_etag_data() {
        QTest::addColumn<QString>("etag");
        QTest::newRow("plain") << "abc123";
        QTest::newRow("quoted S3 tag") << "\"9e107d9d372bb6826bd81d3542a419d6\"";
        QTest::newRow("multipart tag") << "\"9e107d9d372bb6826bd81d3542a419d6-12\"";
        QTest::newRow("climbing out") << "../../../x";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("separators and control") << QString("a\\b/c\nd");
        QTest::newRow("none") << "";
    }

    void cache_key_is_a_hash_of_path_and_etag() {
        QFETCH(QString, etag);
        file_info f;
        f.relative_path = "Keynote_1/ä.jpg";
        f.etag = etag;
        const QString key = thumb_cache_key(f);
        // Always 40 lower-case hex digits, whatever the tag looks like, so the key cannot contain
        // a separator or a "..".
        QVERIFY2(QRegularExpression("^[0-9a-f]{40}$").match(key).hasMatch(), qPrintable(key));
        const QString path = _thumb_cache_path(dir.path(), f);
        QCOMPARE(path, dir.path() + "/.orvi_thumbs/" + key + ".png");
        // The cache file lies directly in .orvi_thumbs, also for tags that look like a path. The
        // next check shows that asking for the path has created the folder too, since nothing in
        // this test does so.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path() + "/.orvi_thumbs").absoluteFilePath());
        QVERIFY(QFileInfo(dir.path() + "/.orvi_thumbs").isDir());
        // Without a sync folder there is no cache path, and the empty result says so.
        QVERIFY(_thumb_cache_path(QString(), f).isEmpty());
        // Another version or another file with the same tag: another name.
        file_info other_version = f;
        // The tag alone changes, then below the relative path alone. Each must change the key, or
        // a changed file would be shown with the thumbnail of its old version, or with that of
        // another file.
        other_version.etag += "x";
        QVERIFY(thumb_cache_key(other_version) != key);
        file_info other_file = f;
        other_file.relative_path = "Keynote_1/b.jpg";
        QVERIFY(thumb_cache_key(other_file) != key);
    }

    // Every frame of the test video has a known colour, so the centre pixel tells which frame was
    // taken.
    void video_middle_or_first_frame() {
        QVERIFY(fixtures::write_test_video(path("short.avi"), 5));
        // In a clip of 5 frames the first frame is used, not the middle one.
        QVERIFY(near(centre_colour(video_frame_picture(path("short.avi"))), fixtures::frame_colour(0)));
        QVERIFY(fixtures::write_test_video(path("long.avi"), 1000, 64, 36));
        const QImage mid = video_frame_picture(path("long.avi"));
        // In a video of 1000 frames the middle is used: 1000 / 2 = frame 500.
        QVERIFY2(near(centre_colour(mid), fixtures::frame_colour(500)), qPrintable(centre_colour(mid).name()));
        QVERIFY(fixtures::write_test_video(path("clip.mp4"), 30));
        QVERIFY(!video_frame_picture(path("clip.mp4")).isNull());
        // A file that cannot be opened throws; it does not give a null picture.
        QVERIFY_THROWS_EXCEPTION(ThumbnailError, video_frame_picture(path("missing.mp4")));
    }

    // Two kinds of failure are kept apart: a readable document without pages gives a null picture,
    // a damaged one throws.
    void pdf_pages() {
        QVERIFY(fixtures::write_test_pdf(path("one.pdf"), 2));
        const QImage page = pdf_first_page_picture(path("one.pdf"));
        QVERIFY(!page.isNull());
        // A5 landscape at 72 dpi is 595 x 420 points; zoom 1.5 gives about 893 x 630 pixels.
        QVERIFY(qAbs(page.width() - 893) <= 2);
        QVERIFY(fixtures::write_test_pdf(path("empty.pdf"), 0));
        QVERIFY(pdf_first_page_picture(path("empty.pdf")).isNull());
        QVERIFY(fixtures::write_broken_pdf(path("broken.pdf")));
        QVERIFY_THROWS_EXCEPTION(ThumbnailError, pdf_first_page_picture(path("broken.pdf")));
    }

    // The same split as for PDFs: a readable presentation without a usable picture gives null, an
    // unreadable file throws.
    void pptx_pictures() {
        const QImage pic = fixtures::test_picture(320, 180, Qt::green, Qt::green);
        QVERIFY(fixtures::write_test_pptx(path("deck.pptx"), pic));
        const QImage got = pptx_first_picture(path("deck.pptx"));
        // The embedded picture comes back in its own size; fitting it to the thumbnail is a later
        // step.
        QCOMPARE(got.size(), QSize(320, 180));
        QVERIFY(fixtures::write_test_pptx(path("text_only.pptx"), QImage()));
        QVERIFY(pptx_first_picture(path("text_only.pptx")).isNull());
        // A picture relationship that climbs out of the archive is refused.
        QVERIFY(fixtures::write_test_pptx(path("climb.pptx"), pic, "../../../../media/image1.png"));
        QVERIFY(pptx_first_picture(path("climb.pptx")).isNull());
        // The filler file stands for a .key presentation. Its type is also "pptx", so it reaches
        // this reader, which cannot open it.
        QVERIFY(fixtures::write_filler_file(path("deck.key")));
        QVERIFY_THROWS_EXCEPTION(ThumbnailError, pptx_first_picture(path("deck.key")));
    }

    // At this level the caller no longer sees a difference between "nothing to show" and
    // "unreadable": the PDF without pages and the broken one both end up without a thumbnail.
    void whole_road_per_type_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("has_thumbnail");
        QTest::newRow("jpeg") << "a.jpg" << true;
        QTest::newRow("png") << "a.png" << true;
        QTest::newRow("avi") << "a.avi" << true;
        QTest::newRow("mp4") << "a.mp4" << true;
        QTest::newRow("pdf") << "a.pdf" << true;
        QTest::newRow("pdf without pages") << "empty.pdf" << false;
        QTest::newRow("broken pdf") << "broken.pdf" << false;
        QTest::newRow("pptx") << "a.pptx" << true;
        QTest::newRow("pptx without picture") << "text.pptx" << false;
        QTest::newRow("key") << "a.key" << false;
        QTest::newRow("docx") << "a.docx" << false;
    }
    void whole_road_per_type() {
        QFETCH(QString, name);
        QFETCH(bool, has_thumbnail);
        // All rows share this folder and leave the tag empty, so only the file name keeps their
        // cache files apart. A repeated name would find the earlier row's thumbnail and fail the
        // from_cache check.
        const QString folder = path("road");
        const QString file = folder + "/" + name;
        const QString type = detect_file_type(name);
        bool ok = false;
        // The three special names are tested before the type, because their type alone would give
        // them a good file. The .pptx ending is tested by name for the same reason: a.key also has
        // the type "pptx" but must become a filler file.
        if (name == "empty.pdf") ok = fixtures::write_test_pdf(file, 0);
        else if (name == "broken.pdf") ok = fixtures::write_broken_pdf(file);
        else if (name == "text.pptx") ok = fixtures::write_test_pptx(file, QImage());
        else if (type == "image") ok = fixtures::write_image(file, fixtures::sample_picture(samples_dir() + "/sample1.jpg", {}, 800));
        else if (type == "video") ok = fixtures::write_test_video(file, 20);
        else if (type == "pdf") ok = fixtures::write_test_pdf(file, 1);
        else if (name.endsWith(".pptx")) ok = fixtures::write_test_pptx(file, fixtures::test_picture(400, 300));
        else ok = fixtures::write_filler_file(file);
        QVERIFY(ok);
        file_info f;
        f.relative_path = name;
        f.filename = name;
        ThumbRequest req{file, _thumb_cache_path(folder, f), type, 200, 112};
        const ThumbResult r = load_or_make_thumbnail(req);
        QCOMPARE(!r.image.isNull(), has_thumbnail);
        // A cache file exists exactly when there is a thumbnail, so a failure leaves no empty or
        // partial picture behind.
        QCOMPARE(QFileInfo::exists(req.cache_path), has_thumbnail);
        if (has_thumbnail) {
            QCOMPARE(r.image.size(), QSize(200, 112));
            QVERIFY(!r.from_cache);
            const QImage cached(req.cache_path);
            QCOMPARE(cached.size(), QSize(200, 112));
            QCOMPARE(cached.pixelColor(0, 0).alpha(), 0);  // rounded corner written transparent
        }
    }

    // The steps build on each other and share one request: make, reuse without the source, refit,
    // make again, new version. Their order cannot be changed freely.
    void cache_reuse_and_recreation() {
        const QString folder = path("cache");
        const QString file = folder + "/p.jpg";
        QVERIFY(fixtures::write_test_image(file, 640, 360));
        file_info f;
        f.relative_path = "p.jpg";
        f.filename = "p.jpg";
        f.etag = "v1";
        ThumbRequest req{file, _thumb_cache_path(folder, f), "image", 200, 112};
        QVERIFY(!load_or_make_thumbnail(req).from_cache);
        // Kept in order to show below that reuse only reads the cache file and does not write it
        // again.
        const QDateTime written = QFileInfo(req.cache_path).lastModified();
        // Reused: even with the source gone, the cached picture is shown.
        QVERIFY(QFile::remove(file));
        ThumbResult again = load_or_make_thumbnail(req);
        QVERIFY(again.from_cache);
        QVERIFY(!again.image.isNull());
        QCOMPARE(QFileInfo(req.cache_path).lastModified(), written);
        // Fitted again to another size from the same cache file.
        req.width = 300;
        // The source is still deleted at this point, so the 300 x 168 picture can only come from
        // the file cached by the 200 x 112 request. The size is not part of the cache key.
        req.height = 168;
        QCOMPARE(load_or_make_thumbnail(req).image.size(), QSize(300, 168));
        // A deleted cache file is made again from the file.
        QVERIFY(fixtures::write_test_image(file, 640, 360));
        // The source is written back before the cache file is removed; with both gone there would
        // be nothing to make the thumbnail from.
        QVERIFY(QFile::remove(req.cache_path));
        ThumbResult remade = load_or_make_thumbnail(req);
        QVERIFY(!remade.from_cache);
        QVERIFY(QFileInfo::exists(req.cache_path));
        // A new version (new etag) gets its own cache file.
        f.etag = "v2";
        // Asking for the path only names the file. It appears once a thumbnail is made for the new
        // tag, which does not happen here.
        const QString v2 = _thumb_cache_path(folder, f);
        QVERIFY(v2 != req.cache_path);
        QVERIFY(!QFileInfo::exists(v2));
    }

    // The current time is passed in, so "today" and "yesterday" do not depend on the day the test
    // runs.
    void upload_date_labels() {
        const QDateTime now(QDate(2026, 4, 16), QTime(15, 30));
        const QString today = QDateTime(QDate(2026, 4, 16), QTime(9, 5)).toString(Qt::ISODate);
        UploadDateLabel l = _format_upload_date(today, now);
        QCOMPARE(l.text, QString("Heute | 09:05 Uhr"));
        QCOMPARE(l.colour, QString("#22C55E"));
        // Less than 16 hours lie between this upload and now, yet it counts as yesterday: the
        // calendar day decides, not a span of 24 hours.
        l = _format_upload_date(QDateTime(QDate(2026, 4, 15), QTime(23, 59)).toString(Qt::ISODate), now);
        QCOMPARE(l.text, QString("Gestern | 23:59 Uhr"));
        QCOMPARE(l.colour, QString("#F59E0B"));
        // With a zone: converted to local time first.
        const QDateTime utc_noon(QDate(2026, 4, 14), QTime(12, 0), Qt::UTC);
        l = _format_upload_date("2026-04-14T12:00:00Z", now);
        // The expected day is converted to local time as well, because the day number can depend
        // on the machine's zone.
        QCOMPARE(l.text, QString("%1. Apr 2026").arg(utc_noon.toLocalTime().date().day()));
        QCOMPARE(l.colour, QString("#8a929a"));
        // The last 8 characters are the month and the year, so the day is left out of this check.
        // The zone is written as an offset here and not as "Z".
        QCOMPARE(_format_upload_date("2026-03-01T10:00:00+00:00", now).text.right(8), QString("Mär 2026"));
        // An empty or unreadable date gives an empty label and no error; for the unreadable one
        // the colour is checked to be empty too.
        QVERIFY(_format_upload_date("", now).text.isEmpty());
        QVERIFY(_format_upload_date("gestern", now).text.isEmpty());
        QVERIFY(_format_upload_date("gestern", now).colour.isEmpty());
    }
};

QTEST_MAIN(TestThumbnails)
#include "test_thumbnails.moc"
