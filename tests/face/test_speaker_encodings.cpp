// Speaker encodings and their cache: real photos over HTTP from the stand-in
// server, the real dlib models, cache files in a temporary HOME.
#include "face_fixtures.h"

#include "face/speaker_encodings.h"

#include "core/json_io.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <set>
#include <thread>

using json = nlohmann::ordered_json;

namespace {

// Overlapping hits count too, because the search resumes one character after the last hit: "aa" is
// found twice in "aaa". An absent text gives 0.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A file that can't be opened reads as empty bytes, the same as an empty file. Checks on the
// result must therefore expect some content, as the comparison with "[]" does.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, since cleanup() removes the cache folder between tests. The
// file is closed when f goes out of scope, so its content is on disk once the call returns. A
// failed QVERIFY leaves only this helper: the test is marked failed, but its body runs on.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// The tests share one server and one cache folder. They stay apart by using their own program ids,
// by dropping faults and cache files after each run, and by comparing download counts before and
// after, since nothing here sets the server's counters back to zero.
class TestSpeakerEncodings : public QObject {
    Q_OBJECT

    QTemporaryDir _static_dir;
    // Declared after _static_dir, so it is destroyed first: the server is gone before the folder
    // it was given is deleted.
    std::unique_ptr<DevProxy> _proxy;

    // An empty name or photo leaves the member out altogether rather than storing an empty text.
    // The photo is a path with its leading slash, appended to the server's base address, so _proxy
    // must exist before this is called.
    json speaker(const std::string& uid, const std::string& name, const std::string& photo) {
        json s{{"uid", uid}};
        if (!name.empty()) s["name"] = name;
        if (!photo.empty()) s["photo_url"] = _proxy->base_url().toStdString() + photo;
        return s;
    }
    // Takes the bare file name: "anna.jpg" looks up the counter "requests GET /photos/anna.jpg". A
    // photo not requested yet has no counter and gives 0.
    long long downloads(const std::string& photo) {
        const json stats = _proxy->stats();
        return stats["counters"].value("requests GET /photos/" + photo, 0LL);
    }
    std::vector<json> three() {
        return {speaker("uid-anna", "Anna Ähnlich", "/photos/anna.jpg"), speaker("uid-bert", "Bert", "/photos/bert.jpg"),
                speaker("uid-carl", "Carl", "/photos/carl.jpg")};
    }

private slots:
    void initTestCase() {
        QVERIFY(_static_dir.isValid());
        // Served as /static/notes.txt, the body that downloads fine but can't be decoded as a
        // picture.
        write_bytes(_static_dir.filePath("notes.txt"), "this is not a picture");
        _proxy = std::make_unique<DevProxy>(photo_scenario(_static_dir.path()));
        QVERIFY(_proxy->ok());
        // Called once for the whole run, although cleanup() deletes the folder after each test.
        // From the second test on, saving has to create the folder again by itself.
        init_face_cache();
        QVERIFY(QFileInfo(CACHE_DIR()).isDir());
        // The folder lies below the home directory and cleanup() deletes it whole, so HOME must
        // already point to the temporary place when the tests start.
        QCOMPARE(CACHE_DIR(), QDir::homePath() + "/.orvi/face_cache");
    }

    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // delay or a cache file left by one test can't change the next.
    void cleanup() {
        _proxy->clear_faults();
        QDir(CACHE_DIR()).removeRecursively();
    }

    // A load that is no longer wanted stops between photos: the downloads not begun
    // yet are never made, nothing is encoded and no cache is written.
    void cancelled_build_stops_between_photos() {
        std::vector<json> crowd;
        // More speakers than may download at once, so that some are still waiting when the cancel
        // comes. With a limit of 8, n is 12 and four downloads have not begun.
        const int n = MAX_PHOTO_DOWNLOADS + 4;
        for (int i = 0; i < n; ++i)
            crowd.push_back(speaker("uid-" + std::to_string(i), "Person " + std::to_string(i), "/photos/anna.jpg"));
        // The delay keeps the first downloads open while the flag is set. Without it they could
        // finish and make room for the waiting ones before the cancel is seen.
        _proxy->add_fault({{"path", "/photos/"}, {"delay_ms", 1500}});
        const long long before = downloads("anna.jpg");
        // Both flags are atomic because one thread writes them while the other may read them.
        std::atomic<bool> cancel{false};
        std::atomic<bool> cancelled_thrown{false};
        OutputCapture cap;
        // The build blocks its caller until it is done, so it needs a thread of its own for the
        // test to cancel it midway. An exception of another type would leave the thread function
        // and end the process.
        std::thread load([&] {
            try {
                build_speaker_encodings(crowd, "prog-cancel", false, 0, &cancel);
            } catch (const EncodingCancelled&) {
                // Only noted here; the check itself runs on the test's thread after the join.
                cancelled_thrown = true;
            }
        });
        // The first downloads are under way (each takes 1.5 s): the operator moves on.
        QTRY_VERIFY_WITH_TIMEOUT(downloads("anna.jpg") > before, 10000);
        cancel = true;
        // The build holds a pointer to cancel and writes to the captured output, so it must have
        // ended before the results are read and the locals go away.
        load.join();
        const std::string out = cap.text().toStdString();
        QVERIFY(cancelled_thrown);
        // An upper bound, not an exact count: how many of the first downloads had reached the
        // server when the flag was set depends on timing.
        QVERIFY(downloads("anna.jpg") - before <= MAX_PHOTO_DOWNLOADS);
        QCOMPARE(count_of(out, "Encoding:"), 0);
        QVERIFY(!QFileInfo::exists(_cache_path("prog-cancel")));
    }

    void builds_caches_and_reuses_the_cache() {
        OutputCapture cap;
        const auto built = build_speaker_encodings(three(), "prog-1");
        const std::string out = cap.text().toStdString();

        QCOMPARE(built.size(), size_t(3));
        QCOMPARE(count_of(out, "... OK\n"), 3);
        QVERIFY(out.find("\n  Building face encodings for 3 speakers...\n\n") != std::string::npos);
        QVERIFY(out.find("\n  Encoded 3/3 speakers\n  Saved 3 speaker encodings to cache.\n") != std::string::npos);
        QVERIFY(out.find("Cache UIDs don't match") == std::string::npos);
        for (const SpeakerEncoding& s : built) {
            QCOMPARE(s.event_id, std::string("prog-1"));
            QCOMPARE(s.encodings.size(), size_t(1));
        }

        // The exact written form: one line, ", " and ": ", \u escapes, members in order.
        const QByteArray text = file_bytes(_cache_path("prog-1"));
        QVERIFY(!text.contains('\n'));
        QVERIFY(text.startsWith("[{\"bubble_uid\": \""));
        QVERIFY(text.contains("\"name\": \"Anna \\u00c4hnlich\", \"event_id\": \"prog-1\", \"encodings\": [["));
        const json doc = json::parse(text.toStdString());
        // Parsing and writing again must reproduce the file byte for byte. This can hold only
        // because ordered_json keeps the members in the order they were read; plain nlohmann::json
        // would sort them by name.
        QCOMPARE(QByteArray::fromStdString(dump_one_line(doc)), text);
        QCOMPARE(doc.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(doc[i]["bubble_uid"].get<std::string>(), built[i].bubble_uid);  // same (completion) order
            QCOMPARE(doc[i]["encodings"][0].size(), size_t(128));
        }

        // Reading back gives the very same doubles (shortest round-trip text).
        const auto loaded = load_encodings("prog-1");
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) QVERIFY((*loaded)[i].encodings == built[i].encodings);

        // Same uids in another order: the cache serves, nothing is downloaded.
        const long long before = downloads("anna.jpg") + downloads("bert.jpg") + downloads("carl.jpg");
        auto reordered = three();
        std::reverse(reordered.begin(), reordered.end());
        reordered[0]["name"] = "Carl (renamed)";  // names are not compared
        OutputCapture cap2;
        const auto again = build_speaker_encodings(reordered, "prog-1");
        const std::string out2 = cap2.text().toStdString();
        QCOMPARE(downloads("anna.jpg") + downloads("bert.jpg") + downloads("carl.jpg"), before);
        // Compares the whole output, which also rules out a mismatch line, a build heading or a
        // second save message.
        QCOMPARE(out2, std::string("  Loaded 3 speakers from cache.\n"));
        QCOMPARE(again.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            // Order and names come from the cache, not from the request: the speakers were passed
            // reversed and Carl renamed, yet the first build's order and the name "Carl" come
            // back.
            QCOMPARE(again[i].bubble_uid, built[i].bubble_uid);
            QCOMPARE(again[i].name, built[i].name);
        }
        QCOMPARE(file_bytes(_cache_path("prog-1")), text);
    }

    void results_come_in_completion_order_on_at_most_eight_downloads() {
        // Anna's photo answers late: the others are encoded (and listed) first.
        _proxy->add_fault({{"path", "/photos/anna.jpg"}, {"delay_ms", 1500}});
        // Ten more speakers whose photos are missing, slowed down so they overlap.
        _proxy->add_fault({{"path", "/photos/none-"}, {"delay_ms", 300}});
        std::vector<json> speakers = three();
        for (int i = 0; i < 10; ++i)
            speakers.push_back(speaker("uid-x" + std::to_string(i), "X" + std::to_string(i),
                                       "/photos/none-" + std::to_string(i) + ".jpg"));
        OutputCapture cap;
        const auto built = build_speaker_encodings(speakers, "prog-order");
        const std::string out = cap.text().toStdString();
        QCOMPARE(built.size(), size_t(3));
        // Anna takes one of eight places for 1.5 s. The ten slow answers share the other seven,
        // which takes about two rounds of 300 ms, so roughly 600 ms, and leaves a wide margin for
        // her to finish last.
        QCOMPARE(built.back().bubble_uid, std::string("uid-anna"));
        // The counter runs over failed downloads as well: ten errors plus Bert and Carl make 12,
        // so Anna is 13 of 13. The two escaped bytes are the UTF-8 form of "Ä".
        QVERIFY(out.find("[13/13] Encoding: Anna \xC3\x84hnlich... OK") != std::string::npos);
        QCOMPARE(count_of(out, "  Download error (X"), 10);
        QVERIFY(out.find("  Download error (X3): HTTP 404\n") != std::string::npos);
        // The server's own peak of simultaneous requests under /photos. At least 2 shows that
        // downloads really overlap, at most 8 that the limit holds; a missing entry gives 0 and
        // fails.
        const int parallel = _proxy->stats()["in_flight_max"].value("/photos", 0);
        QVERIFY2(parallel >= 2 && parallel <= 8, qPrintable(QString::number(parallel)));
    }

    void changed_uid_rebuilds_with_the_mismatch_line() {
        build_speaker_encodings(three(), "prog-2");
        const long long anna_before = downloads("anna.jpg");
        auto changed = three();
        // One uid is swapped and the number of speakers stays at three, so comparing counts alone
        // would wrongly accept the cache.
        changed[2] = speaker("uid-dora", "Dora", "/photos/dora.jpg");
        OutputCapture cap;
        const auto built = build_speaker_encodings(changed, "prog-2");
        const std::string out = cap.text().toStdString();
        QVERIFY(out.find("  Loaded 3 speakers from cache.\n  Cache UIDs don't match fresh data — rebuilding encodings...\n")
                != std::string::npos);
        // Anna's uid is in the old cache, yet her photo is fetched again: a mismatch rebuilds
        // everyone, not just the new speaker.
        QCOMPARE(downloads("anna.jpg"), anna_before + 1);
        QCOMPARE(built.size(), size_t(3));
        const auto loaded = load_encodings("prog-2");
        std::set<std::string> uids;
        // Collected in a set because the stored order is the order of completion, which varies
        // from run to run. The missing uid-carl shows that the old cache is replaced, not merged.
        for (const auto& s : *loaded) uids.insert(s.bubble_uid);
        QCOMPARE(uids, (std::set<std::string>{"uid-anna", "uid-bert", "uid-dora"}));
    }

    void speakers_without_usable_photo_are_left_out_and_counted() {
        std::vector<json> speakers{
            speaker("uid-anna", "Anna", "/photos/anna.jpg"),
            speaker("uid-p2", "", "/photos/bert.jpg"),          // no name: "Speaker 2"
            speaker("uid-nophoto", "Nobody", ""),               // no photo_url
            speaker("uid-404", "Ghost", "/photos/missing.jpg"), // 404
            speaker("uid-empty", "Wall", "/photos/empty.jpg"),  // no face in it
            speaker("uid-text", "Text", "/static/notes.txt"),   // not an image
        };
        // speaker() leaves photo_url out when given an empty photo, so the empty text is set by
        // hand to cover a member that is present but blank.
        speakers[2]["photo_url"] = "";
        OutputCapture cap;
        const auto built = build_speaker_encodings(speakers, "prog-3");
        const std::string out = cap.text().toStdString();

        QCOMPARE(built.size(), size_t(2));
        std::set<std::string> names;
        for (const auto& s : built) names.insert(s.name);
        QCOMPARE(names, (std::set<std::string>{"Anna", "Speaker 2"}));
        QVERIFY(out.find("  Download error (Ghost): HTTP 404\n") != std::string::npos);
        QVERIFY(out.find("Encoding: Wall... no face detected\n") != std::string::npos);
        QVERIFY(out.find("Encoding: Text... Error: ") != std::string::npos);
        QVERIFY(out.find("Nobody") == std::string::npos);
        QVERIFY(out.find("Encoding: Speaker 2... OK\n") != std::string::npos);
        // The total counts all six speakers, including Nobody, who has no photo and gets no line
        // of output.
        QVERIFY(out.find("\n  Encoded 2/6 speakers\n  Saved 2 speaker encodings to cache.\n") != std::string::npos);
        QCOMPARE(load_encodings("prog-3")->size(), size_t(2));

        // The uid sets differ, so the next build works again.
        OutputCapture cap2;
        // The cache holds only uid-anna and uid-p2 while six uids are asked for. As long as any
        // speaker fails, the sets can't match and each build starts over.
        build_speaker_encodings(speakers, "prog-3");
        const std::string out2 = cap2.text().toStdString();
        QVERIFY(out2.find("Cache UIDs don't match fresh data") != std::string::npos);
        QVERIFY(out2.find("Building face encodings for 6 speakers...") != std::string::npos);
    }

    // Photo addresses and photos the loader refuses: each skips only its speaker,
    // with its line; the others are encoded.
    void refused_photos_skip_only_their_speaker_data() {
        QTest::addColumn<QString>("photo");  // an address; "{base}" is the stand-in server
        QTest::addColumn<QString>("line");
        QTest::newRow("local file") << "file:///etc/hostname" << "Download error (Refused): address refused";
        QTest::newRow("unknown scheme") << "gopher://127.0.0.1/1" << "Download error (Refused): address refused";
        // The first address is an ordinary one on the server, so the check on the starting address
        // lets it pass; the refusal has to come when the redirect is followed.
        QTest::newRow("redirect to a local file")
            << "{base}/hostile/redirect?to=file:///etc/hostname" << "Download error (Refused): redirect refused";
        // 27,000,000 bytes exceed 25 MB whether it is read as 25,000,000 or as 26,214,400 bytes.
        QTest::newRow("body over 25 MB") << "{base}/hostile/bytes?n=27000000" << "Download error (Refused): ";
        // The test function writes huge.jpg into the served folder before it builds, so this row
        // needs no file of its own.
        QTest::newRow("30000 x 30000 JPEG") << "{base}/static/huge.jpg"
                                            << "Encoding: Refused... Error: photo refused: 30000 x 30000 pixels";
        QTest::newRow("not an image") << "{base}/static/notes.txt"
                                      << "Encoding: Refused... Error: photo refused: not a JPEG";
    }
    void refused_photos_skip_only_their_speaker() {
        QFETCH(QString, photo);
        QFETCH(QString, line);
        // A real JPEG whose header claims 30000 × 30000 pixels.
        QByteArray jpeg = file_bytes(QDir(samples_dir()).filePath("sample1.jpg"));
        // Starts behind the two-byte start marker and looks for a frame header, FF C0 (baseline)
        // or FF C2 (progressive). The bound i + 9 < size keeps the last write, at i + 8, inside
        // the data.
        for (int i = 2; i + 9 < jpeg.size(); ++i) {
            const auto m = static_cast<unsigned char>(jpeg[i + 1]);
            if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
                // After the marker come two length bytes and one precision byte, then height at
                // offsets 5 and 6 and width at 7 and 8, high byte first. 30000 is 0x7530, so 0x75
                // is written before 0x30.
                jpeg[i + 5] = char(30000 >> 8);
                jpeg[i + 6] = char(30000 & 0xFF);
                jpeg[i + 7] = char(30000 >> 8);
                jpeg[i + 8] = char(30000 & 0xFF);
                break;
            }
        }
        write_bytes(_static_dir.filePath("huge.jpg"), jpeg);
        const auto size = photo_dimensions(jpeg.toStdString());
        QVERIFY(size);
        // Proves that the patch took effect: had no frame header been found, the sample would keep
        // its real size and the "30000 x 30000" row would test nothing.
        QCOMPARE(size->first * size->second, 900000000LL);

        json refused{{"uid", "uid-refused"}, {"name", "Refused"}};
        // QString::replace changes the string in place, hence the copy of the fetched value. Rows
        // without "{base}" pass through unchanged.
        refused["photo_url"] = QString(photo).replace("{base}", _proxy->base_url()).toStdString();
        // The refused photo stands between two good ones, so both the speaker before it and the
        // one after it must survive the failure.
        std::vector<json> speakers{speaker("uid-anna", "Anna", "/photos/anna.jpg"), refused,
                                   speaker("uid-bert", "Bert", "/photos/bert.jpg")};
        OutputCapture cap;
        const auto built = build_speaker_encodings(speakers, "prog-refused");
        const std::string out = cap.text().toStdString();
        QVERIFY2(out.find(line.toStdString()) != std::string::npos, out.c_str());
        std::set<std::string> uids;
        for (const auto& s : built) uids.insert(s.bubble_uid);
        QCOMPARE(uids, (std::set<std::string>{"uid-anna", "uid-bert"}));
    }

    void photo_dimensions_from_headers() {
        // Real files of each format, written by OpenCV.
        const cv::Mat img(37, 53, CV_8UC3, cv::Scalar(10, 200, 30));
        std::vector<std::pair<std::string, std::string>> files;
        // cv::Mat takes rows before columns, so the picture is 53 wide and 37 high. The unequal
        // sides make a reader that swaps width and height fail.
        for (const char* ext : {".jpg", ".png", ".bmp", ".webp"}) {
            std::vector<uchar> buf;
            QVERIFY2(cv::imencode(ext, img, buf), ext);
            files.emplace_back(ext, std::string(buf.begin(), buf.end()));
        }
        // The same picture as WebP, lossy and lossless, as OpenCV with libwebp wrote
        // it once (the header is read here, not decoded).
        files.emplace_back(".webp (VP8)", std::string(
            "\x52\x49\x46\x46\x54\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x20\x48\x00\x00\x00\x30\x04\x00\x9d"
            "\x01\x2a\x35\x00\x25\x00\x3e\x6d\x36\x98\x49\x24\x23\x22\xa1\x22\xa8\x00\x80\x0d\x89\x67\x00\xd2"
            "\x9e\x80\x7e\x00\x7e\x00\x00\x1b\x81\x56\x3c\xda\x98\x40\x00\xf1\x8f\xff\xa6\x8a\x30\xa6\x3e\xe4"
            "\xdf\xff\xa9\xc1\x83\x9f\x3f\x22\xec\xb6\xdd\xc1\x12\xd5\x99\x00\x00\x00\x00\x00", 92));
        // The length is passed explicitly because the data contains zero bytes; without it the
        // string would end at the first of them.
        files.emplace_back(".webp (VP8L)", std::string(
            "\x52\x49\x46\x46\x24\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4c\x17\x00\x00\x00\x2f\x34\x00\x09"
            "\x00\x07\x50\xe4\x7a\x54\xa1\xff\x01\x20\x21\xfc\x5f\x2f\x46\xf4\x3f\x0d\x00\x00", 44));
        for (const auto& [kind, bytes] : files) {
            const auto size = photo_dimensions(bytes);
            QVERIFY2(size.has_value(), kind.c_str());
            QCOMPARE(size->first, 53LL);
            QCOMPARE(size->second, 37LL);
        }
        QVERIFY(!photo_dimensions("this is not a picture"));
        // The data begins like a JPEG but stops before any frame header. The reader must give no
        // size instead of running past the end.
        QVERIFY(!photo_dimensions(std::string("\xFF\xD8\xFF", 3)));
    }

    void all_failing_saves_an_empty_list() {
        // One speaker fails at the download, the other has no photo at all; neither leaves
        // anything to encode.
        std::vector<json> speakers{speaker("uid-404", "Ghost", "/photos/missing.jpg"), speaker("uid-none", "Nobody", "")};
        OutputCapture cap;
        const auto built = build_speaker_encodings(speakers, "prog-4");
        const std::string out = cap.text().toStdString();
        QVERIFY(built.empty());
        QVERIFY(out.find("  Encoded 0/2 speakers\n  Saved 0 speaker encodings to cache.\n") != std::string::npos);
        // The file must exist and hold an empty list. A missing file would read as empty bytes and
        // fail here.
        QCOMPARE(file_bytes(_cache_path("prog-4")), QByteArray("[]"));

        // An empty cache counts as none: rebuilt without the mismatch line.
        OutputCapture cap2;
        build_speaker_encodings(speakers, "prog-4");
        const std::string out2 = cap2.text().toStdString();
        QVERIFY(out2.find("  Loaded 0 speakers from cache.\n\n  Building face encodings for 2 speakers...") != std::string::npos);
        QVERIFY(out2.find("Cache UIDs don't match") == std::string::npos);
    }

    // A record whose uid is not text is left out with a line; the others are
    // built as usual (here: no photo, so nobody is encoded and nothing fails).
    void record_without_text_uid_skipped_alone_data() {
        QTest::addColumn<QString>("record");
        QTest::newRow("uid a number") << R"({"uid": 42, "name": "Zahl"})";
        QTest::newRow("uid 1e300") << R"({"uid": 1e300})";
        QTest::newRow("uid null") << R"({"uid": null})";
        QTest::newRow("uid missing") << R"({"name": "Ohne"})";
        // Valid JSON but not an object, so even looking up a member has to be guarded by a check
        // of the record's type.
        QTest::newRow("record a number") << "7";
    }
    void record_without_text_uid_skipped_alone() {
        QFETCH(QString, record);
        // The odd record sits between two good ones, so the build must go on after it.
        std::vector<json> speakers{speaker("uid-a", "A", ""), json::parse(record.toStdString()),
                                   speaker("uid-b", "B", "")};
        OutputCapture cap;
        const auto built = build_speaker_encodings(speakers, "prog-odd");
        const std::string out = cap.text().toStdString();
        QVERIFY(built.empty());
        QVERIFY2(out.find("  Speaker skipped: record without uid\n") != std::string::npos, out.c_str());
        // Three records went in but the total is 2: a record without a usable uid is dropped
        // before counting, unlike a speaker without a photo, who stays in the total.
        QVERIFY2(out.find("  Building face encodings for 2 speakers...") != std::string::npos, out.c_str());
        QVERIFY(out.find("  Encoded 0/2 speakers\n") != std::string::npos);
    }

    void corrupt_cache_is_removed_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("[{\"bubble_uid\": \"a\", ");
        QTest::newRow("invalid UTF-8") << QByteArray("[{\"bubble_uid\": \"\xff\xfe\"}]");
        // The event_id is left out; the other members are well formed.
        QTest::newRow("member missing")
            << QByteArray(R"([{"bubble_uid": "a", "name": "A", "encodings": []}])");
        QByteArray numbers = "\"x\"";
        // "x" plus 127 numbers make 128 values, so the length is right and only the type of the
        // first value can cause the rejection.
        for (int i = 1; i < 128; ++i) numbers += ", 0.1";
        QTest::newRow("value not convertible")
            << QByteArray(R"([{"bubble_uid": "a", "name": "A", "event_id": "p", "encodings": [[)" + numbers + "]]}]");
        QTest::newRow("descriptor too short")
            << QByteArray(R"([{"bubble_uid": "a", "name": "A", "event_id": "p", "encodings": [[0.1, 0.2]]}])");
        QTest::newRow("entry without descriptors")
            << QByteArray(R"([{"bubble_uid": "a", "name": "A", "event_id": "p", "encodings": []}])");
        // This row and the next are valid JSON of the wrong shape, so they get past the parser and
        // must be caught when the entries are read.
        QTest::newRow("a number") << QByteArray("42");
        QTest::newRow("array of texts") << QByteArray(R"(["a", "b"])");
    }
    void corrupt_cache_is_removed() {
        QFETCH(QByteArray, content);
        write_bytes(_cache_path("prog-5"), content);
        OutputCapture cap;
        const auto loaded = load_encodings("prog-5");
        const std::string out = cap.text().toStdString();
        QVERIFY(!loaded.has_value());
        // rfind with position 0 tests whether the output starts with the text. Together with the
        // single line break checked next, it means that the reason is printed on one line and
        // nothing else follows.
        QVERIFY2(out.rfind("  Cache corrupt, rebuilding: ", 0) == 0, out.c_str());
        QCOMPARE(count_of(out, "\n"), 1);
        QVERIFY(!QFile::exists(_cache_path("prog-5")));
    }

    void corrupt_and_legacy_caches_lead_to_a_rebuild() {
        write_bytes(_cache_path("prog-6"), "not json at all");
        write_bytes(_legacy_cache_path("prog-7"), "\x80\x04\x95 pickled");
        std::vector<json> one{speaker("uid-bert", "Bert", "/photos/bert.jpg")};

        OutputCapture cap;
        QCOMPARE(build_speaker_encodings(one, "prog-6").size(), size_t(1));
        QCOMPARE(build_speaker_encodings(one, "prog-7").size(), size_t(1));
        const std::string out = cap.text().toStdString();
        // Both builds write to the same capture. The one with the corrupt cache ran first, so its
        // message must open the output.
        QVERIFY(out.rfind("  Cache corrupt, rebuilding: ", 0) == 0);
        QVERIFY(out.find("  Legacy cache found (event_prog-7.pkl) — ignored as unsafe, will be rebuilt.\n")
                != std::string::npos);
        QVERIFY(!QFile::exists(_legacy_cache_path("prog-7")));
        QCOMPARE(load_encodings("prog-6")->size(), size_t(1));
        QCOMPARE(load_encodings("prog-7")->size(), size_t(1));

        // Saving also removes a legacy file that lies beside a JSON cache.
        write_bytes(_legacy_cache_path("prog-6"), "old");
        // The list is loaded into memory before save_encodings runs, so writing back to the same
        // file loses nothing.
        save_encodings("prog-6", *load_encodings("prog-6"));
        QVERIFY(!QFile::exists(_legacy_cache_path("prog-6")));
    }

    void force_rebuild_still_loads_first() {
        build_speaker_encodings(three(), "prog-8");
        const long long before = downloads("bert.jpg");
        OutputCapture cap;
        // The third argument forces the rebuild. The cache is still read and reported, but
        // matching uids no longer spare the downloads, as Bert's extra request shows.
        const auto built = build_speaker_encodings(three(), "prog-8", true);
        const std::string out = cap.text().toStdString();
        QVERIFY(out.rfind("  Loaded 3 speakers from cache.\n\n  Building face encodings for 3 speakers...", 0) == 0);
        QVERIFY(out.find("Cache UIDs don't match") == std::string::npos);
        QCOMPARE(downloads("bert.jpg"), before + 1);
        QCOMPARE(built.size(), size_t(3));
    }

    void two_person_photo_gives_two_descriptors() {
        // A speaker's encodings form a list with one descriptor per face found, so two people in
        // the photo still give a single speaker.
        const auto built = build_speaker_encodings({speaker("uid-pair", "Pair", "/photos/two.jpg")}, "prog-9");
        QCOMPARE(built.size(), size_t(1));
        QCOMPARE(built[0].encodings.size(), size_t(2));
        // 0.6 is the customary distance limit for dlib's face model; descriptors of the same
        // person normally lie closer together.
        QVERIFY(face_distance(built[0].encodings[0], built[0].encodings[1]) > 0.6);  // two different people
    }

    void unwritable_cache_reaches_the_caller() {
        QDir().mkpath(_cache_path("prog-10"));  // a folder where the file must go
        bool thrown = false;
        try {
            // The missing photo keeps the build short. An empty result is saved as well, so the
            // write to the blocked path is still attempted and its FileError must come through.
            build_speaker_encodings({speaker("uid-404", "Ghost", "/photos/missing.jpg")}, "prog-10");
        } catch (const FileError&) {
            thrown = true;
        }
        QVERIFY(thrown);
    }

    void ids_stay_inside_the_cache_folder() {
        QCOMPARE(_cache_path("1699x42"), CACHE_DIR() + "/event_1699x42.json");
        const QString odd = _cache_path("../../evil");
        // "/x" serves as any file directly inside the cache folder. Taking absolutePath() on both
        // sides compares the two parent folders in the same form, so an id that climbed out
        // through ".." would differ.
        QCOMPARE(QFileInfo(odd).absolutePath(), QFileInfo(CACHE_DIR() + "/x").absolutePath());
        // The slash is percent-encoded, so "a/b" stays one file name and doesn't become a
        // subfolder.
        QVERIFY(QFileInfo(_legacy_cache_path("a/b")).fileName().startsWith("event_a%2Fb"));
        // The previous cleanup() has removed the folder, so this also needs saving to create it.
        save_encodings("../../evil", {});
        QVERIFY(QFile::exists(odd));
    }
};

// Runs the class with a QCoreApplication and no GUI, so no display is needed. The .moc include
// below it is required because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSpeakerEncodings)
#include "test_speaker_encodings.moc"
