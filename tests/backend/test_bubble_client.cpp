// BubbleClient against the real stand-in server: sign-in, token renewal, 401
// handling, the parallel speaker fetch and the printed lines.
#include "backend/bubble_client.h"
#include "core/http.h"
#include "support/output_capture.h"
#include "support/test_support.h"

#include <QtTest>

#include <latch>
#include <thread>

namespace {

// The key of the account in scenario() that owns events. Several tests search printed text and
// error messages for it, so it has to stay a string that could not turn up there by chance.
const std::string KEY = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

// An account with events e1, e2; e3 belongs to nobody. Stage s1 runs p1 with two
// speakers; p20 has twenty; p0 has none.
ordered_json scenario(double lifetime = 3600) {
    ordered_json speakers = ordered_json::object();
    ordered_json uids20 = ordered_json::array();
    for (int i = 0; i < 20; ++i) {
        // Pads the number to two digits, so i = 7 gives "sp07". Tests name these uids literally,
        // as in the fault on sp07.
        const std::string uid = QString("sp%1").arg(i, 2, 10, QChar('0')).toStdString();
        // "{base}" is stored as it stands. reads_of_the_backend expects the photo_url it gets back
        // to carry the server's base URL in its place.
        speakers[uid] = {{"uid", uid}, {"name", "Speaker " + uid}, {"photo_url", "{base}/photos/" + uid + ".jpg"}};
        uids20.push_back(uid);
    }
    // In nlohmann's brace syntax a list whose elements are all pairs starting with a string
    // becomes an object, and anything else an array. So {"e1", "e2"} is an array of two ids, while
    // {{"s1", "p1"}} is an object with one member.
    return {
        {"accounts",
         {{{"account_key", KEY}, {"token_lifetime", lifetime}, {"events", {"e1", "e2"}}},
          {{"account_key", "noevents"}, {"token_lifetime", 3600}}}},
        {"events",
         {{"e1", {{"Event name (public)", "Summit"}}}, {"e2", {{"Name", "Forum"}}}, {"e3", {{"Name", "Foreign"}}}}},
        {"stages", {{"e1", {{{"uid", "s1"}, {"name", "Hauptbühne"}}, {{"uid", "s2"}, {"name", "Saal B"}}}}}},
        {"stage_programs", {{"s1", "p1"}}},
        {"programs",
         {{"p1", {{"Program name", "Keynote"}, {"Speakers", {"sp00", "sp01"}}}},
          {"p20", {{"Program name", "Marathon"}, {"Speakers", uids20}}},
          {"p0", {{"Program name", "Pause"}, {"Speakers", ordered_json::array()}}}}},
        {"speakers", speakers}};
}

// A name the server has not counted yet reads as 0. The check has to come first, because
// operator[] on a const JSON object must not be given a missing key.
long long counter(DevProxy& dp, const std::string& name) {
    const ordered_json c = dp.stats()["counters"];
    return c.contains(name) ? c[name].get<long long>() : 0;
}

}  // namespace

// Checks BubbleClient over HTTP against one DevProxy that lives for the whole class. Before each
// test function and data row, init() puts back the standard scenario, drops faults and notes the
// server's running totals, so exchanges() and recorded() report only what came since. A test
// shapes the server with a scenario or a fault, builds a client, whose constructor signs in, and
// compares results, printed lines and the number of key exchanges. A token lifetime must be set
// before the client is built, while a fault meant for a later request is added after it.
class TestBubbleClient : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;
    // The server's totals are not reset between tests, so this baseline is subtracted from them.
    long long exchanges_before = 0;
    size_t recorded_before = 0;

    std::string url() { return dp->proxy_url().toStdString(); }
    // Key exchanges and recorded requests since the test function began.
    long long exchanges() { return counter(*dp, "auth_token") - exchanges_before; }
    // Copies the tail of the server's list into a new array. The list must not be shorter than it
    // was in init(), or the range would start past its end.
    ordered_json recorded() {
        const ordered_json all = dp->recorded();
        return ordered_json(all.begin() + long(recorded_before), all.end());
    }

private slots:
    // When a check fails here, Qt Test runs none of the test functions, so they can rely on a
    // running server.
    void initTestCase() {
        dp = std::make_unique<DevProxy>(scenario());
        QVERIFY(dp->ok());
    }
    // Runs before each data row as well. Clearing the faults keeps one that an early-returning
    // test never used up from hitting the next test's sign-in.
    void init() {
        dp->set_scenario(scenario());
        dp->clear_faults();
        exchanges_before = counter(*dp, "auth_token");
        recorded_before = dp->recorded().size();
    }
    void cleanupTestCase() { dp.reset(); }

    void sign_in_fills_token_and_events() {
        // The capture has to exist before the client, because the constructor prints the sign-in
        // line.
        OutputCapture out;
        BubbleClient c(url(), KEY);
        const QString printed = out.text();
        QCOMPARE(c.allowed_events(), (std::vector<std::string>{"e1", "e2"}));
        QVERIFY(!c.jwt().empty());
        const double now = QDateTime::currentSecsSinceEpoch();
        // The client takes 60 s off the lifetime: 3600 s give an end 3540 s from now. The 5 s of
        // tolerance cover whole-second rounding and the time the exchange takes.
        QVERIFY(std::abs(c.jwt_exp() - (now + 3600 - 60)) < 5);
        QCOMPARE(printed, QString("  Auth OK — Token gültig für 1h, 2 Event(s) zugewiesen\n"));
        QVERIFY(!printed.contains(QString::fromStdString(KEY)));
    }

    void sign_in_failures_data() {
        QTest::addColumn<QString>("fault");  // JSON of the fault on the key exchange, or "" for a wrong key
        QTest::addColumn<bool>("invalid_key");
        QTest::addColumn<QString>("message_start");
        // This row installs no fault; the key itself is refused. Its message_start is not
        // compared, since the InvalidKeyError branch checks only the flag.
        QTest::newRow("wrong key 403") << "" << true << "";
        QTest::newRow("status 500") << R"({"status": 500})" << false << "Auth-Server nicht erreichbar: HTTP 500";
        QTest::newRow("malformed") << R"({"malformed": true})" << false
                                   << "Auth-Server nicht erreichbar: ungültige Antwort (kein JSON";
        // An HTTP 200 is not enough: an answer lacking the token or its lifetime counts as a
        // connection failure, not as a wrong key.
        QTest::newRow("no token") << R"({"status": 200, "body": {"expires_in": 3600, "events": []}})" << false
                                  << "Auth-Server nicht erreichbar: ";
        QTest::newRow("no expires_in") << R"({"status": 200, "body": {"token": "abc", "events": []}})" << false
                                       << "Auth-Server nicht erreichbar: ";
        QTest::newRow("dropped") << R"({"drop_after_bytes": 3})" << false << "Auth-Server nicht erreichbar: ";
    }
    void sign_in_failures() {
        QFETCH(QString, fault);
        QFETCH(bool, invalid_key);
        QFETCH(QString, message_start);
        std::string key = KEY;
        if (fault.isEmpty()) key = "wrong";
        else {
            ordered_json f = ordered_json::parse(fault.toStdString());
            f["path"] = "/prod/auth/token";
            // Used up by the one exchange this sign-in makes.
            f["count"] = 1;
            dp->add_fault(f);
        }
        // The constructor signs in, so a failure arrives as an exception. Its type tells a refused
        // key from a server that gave no usable answer.
        try {
            BubbleClient c(url(), key);
            QFAIL("sign-in should fail");
        } catch (const InvalidKeyError&) {
            QVERIFY(invalid_key);
        } catch (const AuthConnectionError& e) {
            QVERIFY(!invalid_key);
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(message_start), e.what());
            QVERIFY(!QString(e.what()).contains("unterminated"));  // nothing of the answer is quoted
        }
    }

    // The token's lifetime is range-checked: far too long counts as 30 days,
    // negative as expired; only a number is a lifetime.
    void lifetime_range_data() {
        // Kept as text so that a row can hold values no single column type could, such as the
        // largest uint64, 1e300, a string or null.
        QTest::addColumn<QString>("expires_in");  // JSON text
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("hours");
        QTest::newRow("3600") << "3600" << true << 1;
        // Whole hours are printed, rounded down: 7200.9 / 3600 is just over 2.
        QTest::newRow("7200.9") << "7200.9" << true << 2;
        // The cap of 30 days is 30 * 24 = 720 hours.
        QTest::newRow("1e300") << "1e300" << true << 720;
        // Too large for a signed 64-bit integer, so it has to be capped before any narrowing.
        QTest::newRow("uint64 max") << "18446744073709551615" << true << 720;
        QTest::newRow("-1e300") << "-1e300" << true << 0;
        QTest::newRow("-5") << "-5" << true << 0;
        QTest::newRow("text") << R"("3600")" << false << 0;
        QTest::newRow("null") << "null" << false << 0;
    }
    void lifetime_range() {
        QFETCH(QString, expires_in);
        QFETCH(bool, accepted);
        QFETCH(int, hours);
        ordered_json body = {{"token", "tok"}, {"events", {"e1"}}};
        // Parsing keeps the number's kind: 7200.9 becomes a float and the largest uint64 an
        // unsigned integer, so the client meets the different JSON number types.
        body["expires_in"] = ordered_json::parse(expires_in.toStdString());
        dp->add_fault({{"path", "/prod/auth/token"}, {"count", 1}, {"status", 200}, {"body", body}});
        OutputCapture out;
        try {
            BubbleClient c(url(), KEY);
            // Reached only when the constructor did not throw, so a row that should be refused
            // fails here.
            QVERIFY(accepted);
            const double now = QDateTime::currentSecsSinceEpoch();
            QVERIFY(c.jwt_exp() <= now + 30.0 * 24 * 3600);
            // A negative lifetime counts as expired, but the end must stay near the present: a
            // lifetime of 0 less the 60 s margin gives now - 60, within this bound. An unlimited
            // -1e300 would fall far below it.
            QVERIFY(c.jwt_exp() >= now - 61 - 5);
        } catch (const AuthConnectionError& e) {
            QVERIFY2(!accepted, e.what());
        }
        const QString printed = out.text();
        if (accepted)
            QVERIFY2(printed.contains(QString("Token gültig für %1h, 1 Event(s)").arg(hours)), qPrintable(printed));
    }

    void unreachable_proxy_is_connection_failure() {
        try {
            // No server is expected on this port, so the connection itself fails and there is no
            // HTTP status to report.
            BubbleClient c("http://127.0.0.1:1/prod", KEY);
            QFAIL("sign-in should fail");
        } catch (const AuthConnectionError& e) {
            QVERIFY(QString(e.what()).startsWith("Auth-Server nicht erreichbar: "));
            QVERIFY(!QString(e.what()).contains(QString::fromStdString(KEY)));
        }
    }

    void answer_without_events_means_no_events() {
        // This account has no "events" entry in scenario(). Unlike a missing token or lifetime,
        // that does not make the sign-in fail.
        BubbleClient c(url(), "noevents");
        QVERIFY(c.allowed_events().empty());
    }

    void trailing_slashes_are_removed() {
        // Two slashes, so removing just one would not pass.
        BubbleClient c(url() + "//", KEY);
        QCOMPARE(c.proxy, url());
        const auto ev = c.get_event("e1");
        QVERIFY(ev.has_value());
        QCOMPARE((*ev)["Event name (public)"].get<std::string>(), std::string("Summit"));
    }

    void reads_of_the_backend() {
        BubbleClient c(url(), KEY);
        const auto stages = c.get_stages_for_event("e1");
        QCOMPARE(stages.size(), size_t(2));
        QCOMPARE(stages[0]["name"].get<std::string>(), std::string("Hauptbühne"));
        QCOMPARE(c.get_current_program_id("s1").value_or(""), std::string("p1"));
        QVERIFY(!c.get_current_program_id("s2").has_value());  // nothing running
        QCOMPARE((*c.get_program("p1"))["Program name"].get<std::string>(), std::string("Keynote"));
        const auto sp = c._get_speaker("sp01");
        QVERIFY(sp.has_value());
        QCOMPARE((*sp)["photo_url"].get<std::string>(), dp->base_url().toStdString() + "/photos/sp01.jpg");
        QVERIFY(c.get_stages_for_event("e2").empty());  // event without stages
    }

    void failed_reads_give_empty_results_with_their_line() {
        BubbleClient c(url(), KEY);
        // Added after the sign-in and used up by the one stages request below.
        dp->add_fault({{"path", "/prod/stages/e1"}, {"malformed", true}, {"count", 1}});
        OutputCapture out;
        // The order of these calls fixes the order of the lines compared below; a call added in
        // between shifts every later index.
        QVERIFY(!c.get_event("e3").has_value());  // not the account's event: 403
        QVERIFY(!c.get_event("nope").has_value());
        QVERIFY(c.get_stages_for_event("e1").empty());
        QVERIFY(!c.get_current_program_id("zz").has_value());
        QVERIFY(!c.get_program("zz").has_value());
        QVERIFY(!c._get_speaker("0123456789abcdefXYZ").has_value());
        // An unknown programme ends with the get_program line alone, while the empty programme p0
        // is a success and prints "Loaded 0 speakers".
        QVERIFY(c.get_speakers_for_program("zz").empty());
        QVERIFY(c.get_speakers_for_program("p0").empty());
        const QStringList lines = out.text().split('\n', Qt::SkipEmptyParts);
        // value() gives an empty string for a missing index, so a line that was not printed shows
        // up as a failed comparison and not as an out-of-range access.
        QCOMPARE(lines.value(0), QString("  get_event error: HTTP 403"));
        QCOMPARE(lines.value(1), QString("  get_event error: HTTP 404"));
        QVERIFY(lines.value(2).startsWith("  get_stages error: ungültige Antwort (kein JSON"));
        QCOMPARE(lines.value(3), QString("  get_program_id error: HTTP 404"));
        QCOMPARE(lines.value(4), QString("  get_program error: HTTP 404"));
        // The id passed in has 19 characters; the line shows the first 16.
        QCOMPARE(lines.value(5), QString("  get_speaker error (0123456789abcdef): HTTP 404"));
        QCOMPARE(lines.value(6), QString("  get_program error: HTTP 404"));
        QCOMPARE(lines.value(7), QString("  Loaded 0 speakers"));
    }

    void ids_cannot_change_the_path() {
        BubbleClient c(url(), KEY);
        // Sent as one segment, the id never reaches /event/e1.
        QVERIFY(!c.get_event("../event/e1").has_value());
        // Were the slashes sent unescaped and the path normalised, this would resolve to e1 and
        // succeed.
        QVERIFY(!c.get_event("e1/../e1").has_value());
        // Shows that e1 itself is readable, so the two empty results above come from how the ids
        // were sent.
        QVERIFY(c.get_event("e1").has_value());
    }

    void token_reused_while_valid() {
        BubbleClient c(url(), KEY);
        const std::string token = c.jwt();
        OutputCapture out;
        for (int i = 0; i < 3; ++i) QVERIFY(c.get_event("e1").has_value());
        // Neither a renewal nor an error line may appear. The sign-in line is not in here, because
        // the client was built before the capture.
        QCOMPARE(out.text(), QString());
        QCOMPARE(exchanges(), 1LL);
        QCOMPARE(c.jwt(), token);
    }

    void short_lifetime_renews_before_every_request() {
        // With 60 s taken off as margin, a 60 s token is already past its end when it arrives.
        dp->set_scenario(scenario(60));
        BubbleClient c(url(), KEY);
        OutputCapture out;
        QVERIFY(c.get_event("e1").has_value());
        QVERIFY(c.get_event("e2").has_value());
        const QString printed = out.text();
        QCOMPARE(printed.count("  JWT abgelaufen — erneuere...\n"), 2);
        QCOMPARE(printed.count("  Auth OK — Token gültig für 0h, 2 Event(s) zugewiesen\n"), 2);
        // One exchange from the constructor and one for each of the two reads.
        QCOMPARE(exchanges(), 3LL);
    }

    void token_renewed_after_its_end() {
        dp->set_scenario(scenario(62));  // counts as expired 2 s after the exchange
        BubbleClient c(url(), KEY);
        QVERIFY(c.get_event("e1").has_value());
        QCOMPARE(exchanges(), 1LL);
        // Longer than the 2 s that the token counts as valid, and far shorter than its real 62 s.
        // It is the client's own clock that triggers the renewal, not a refusal by the server.
        QTest::qWait(2500);
        OutputCapture out;
        QVERIFY(c.get_event("e1").has_value());
        QVERIFY(out.text().startsWith("  JWT abgelaufen — erneuere...\n"));
        QCOMPARE(exchanges(), 2LL);
    }

    void get_401_then_success() {
        BubbleClient c(url(), KEY);
        const std::string old = c.jwt();
        // Hits the first read only; the repeat, sent with the renewed token, gets through.
        dp->add_fault({{"path", "/prod/event/e1"}, {"status", 401}, {"count", 1}});
        const auto ev = c.get_event("e1");
        QVERIFY(ev.has_value());
        QCOMPARE(exchanges(), 2LL);
        QVERIFY(c.jwt() != old);
    }

    void get_401_twice_gives_empty_result() {
        BubbleClient c(url(), KEY);
        // Two refusals cover the request and its single repeat. They are then used up, so the read
        // at the end of this test succeeds.
        dp->add_fault({{"path", "/prod/stages/e1"}, {"status", 401}, {"count", 2}});
        OutputCapture out;
        QVERIFY(c.get_stages_for_event("e1").empty());
        QVERIFY(out.text().endsWith("  get_stages error: HTTP 401\n"));
        QCOMPARE(exchanges(), 2LL);  // one re-authentication, no second repeat
        QCOMPARE(c.get_stages_for_event("e1").size(), size_t(2));
    }

    void renewal_refused_keeps_old_token() {
        dp->set_scenario(scenario(60));
        BubbleClient c(url(), KEY);
        const std::string old = c.jwt();
        const double old_exp = c.jwt_exp();
        // Added after the constructor, so the first sign-in succeeds and it is the renewal before
        // the read that is refused.
        dp->add_fault({{"path", "/prod/auth/token"}, {"status", 403}, {"count", 1}});
        OutputCapture out;
        QVERIFY(!c.get_event("e1").has_value());
        const QString printed = out.text();
        QVERIFY2(printed.endsWith("  get_event error: Ungültiger oder inaktiver Account-Key (403)\n"), qPrintable(printed));
        QCOMPARE(c.jwt(), old);
        // The end time must stay along with the token. Had it moved forward, the client would take
        // the old token for valid and not try again.
        QCOMPARE(c.jwt_exp(), old_exp);
        QVERIFY(c.get_event("e1").has_value());  // the next request tries again
    }

    void patch_and_delete_without_reauthentication() {
        BubbleClient c(url(), KEY);
        QVERIFY(c.set_active_speaker("s1", "sp01"));
        QVERIFY(c.clear_active_speaker("s1"));
        const ordered_json rec = recorded();
        // The sign-in is not in the recorded list; it holds just the PATCH and the DELETE.
        QCOMPARE(rec.size(), size_t(2));
        QCOMPARE(rec[0]["method"].get<std::string>(), std::string("PATCH"));
        QCOMPARE(ordered_json::parse(rec[0]["body"].get<std::string>()), ordered_json({{"speaker_uid", "sp01"}}));
        QCOMPARE(rec[1]["method"].get<std::string>(), std::string("DELETE"));
        // Polls, because the server's output may reach this process later than its HTTP answer.
        QTRY_VERIFY(dp->output().contains("active speaker of stage s1: Speaker sp01"));
        QTRY_VERIFY(dp->output().contains("active speaker of stage s1: (none)"));

        // Both calls use the same path, so the method is what ties each fault to its request.
        dp->add_fault({{"path", "/prod/stage/s1/speaker"}, {"method", "PATCH"}, {"status", 401}, {"count", 1}});
        dp->add_fault({{"path", "/prod/stage/s1/speaker"}, {"method", "DELETE"}, {"status", 401}, {"count", 1}});
        OutputCapture out;
        QVERIFY(!c.set_active_speaker("s1", "sp00"));
        QVERIFY(!c.clear_active_speaker("s1"));
        QCOMPARE(out.text(), QString("  PATCH Fehler: HTTP 401\n  DELETE Fehler: HTTP 401\n"));
        // Still the constructor's exchange alone: a 401 on a write is reported at once, with no
        // renewal and no repeat, unlike on a read.
        QCOMPARE(exchanges(), 1LL);
        QVERIFY(!c.set_active_speaker("e3stage", "sp00"));  // unknown stage
        // Neither the refused writes nor the one for an unknown stage were added to the record.
        QCOMPARE(recorded().size(), size_t(2));
    }

    void twenty_speakers_at_most_eight_in_flight() {
        BubbleClient c(url(), KEY);
        // sp07 fails; sp00 answers last; every other fetch takes a moment.
        dp->add_fault({{"path", "/prod/speaker/sp07"}, {"status", 500}, {"count", 1}});
        // Long enough to finish last: with sp00 holding one of eight places, the other 19 need
        // three rounds on seven places, about 3 * 200 = 600 ms, against 1500 ms here.
        dp->add_fault({{"path", "/prod/speaker/sp00"}, {"delay_ms", 1500}, {"count", 1}});
        ordered_json sc = scenario();
        // The delay makes the fetches overlap, without which the in-flight maximum checked below
        // would say little.
        for (auto& sp : sc["speakers"]) sp["delay_ms"] = 200;
        dp->set_scenario(sc);
        OutputCapture out;
        const std::vector<ordered_json> speakers = c.get_speakers_for_program("p20");
        const QString printed = out.text();
        // Twenty uids less sp07, whose failure must not cost the others.
        QCOMPARE(speakers.size(), size_t(19));
        QSet<QString> names;
        for (const auto& s : speakers) names.insert(QString::fromStdString(s["uid"].get<std::string>()));
        // A set of the same size as the result shows that no speaker was returned twice.
        QCOMPARE(names.size(), 19);
        QVERIFY(!names.contains("sp07"));
        QCOMPARE(speakers.back()["uid"].get<std::string>(), std::string("sp00"));  // completion order
        QVERIFY(printed.contains("  get_speaker error (sp07): HTTP 500\n"));
        QVERIFY(printed.endsWith("  Loaded 19 speakers\n"));
        const int max_in_flight = dp->stats()["in_flight_max"]["speaker handler"].get<int>();
        // The upper bound is the client's limit; the lower one fails if the speakers are fetched
        // one after another.
        QVERIFY2(max_in_flight <= 8 && max_in_flight >= 2, qPrintable(QString::number(max_in_flight)));
    }

    // One speaker record with a uid that is not text is left out with its line;
    // the programme's other speakers still load.
    void odd_speaker_records_skipped_alone_data() {
        QTest::addColumn<QString>("record");  // JSON of the record the backend gives for "odd"
        QTest::newRow("uid a number") << R"({"uid": 42, "name": "Zahl"})";
        QTest::newRow("uid 1e300") << R"({"uid": 1e300, "name": "Riesig"})";
        QTest::newRow("uid null") << R"({"uid": null, "name": "Leer"})";
        QTest::newRow("uid missing") << R"({"name": "Ohne"})";
        QTest::newRow("uid an object") << R"({"uid": {"x": 1}})";
        QTest::newRow("record a list") << R"([1, 2])";
        QTest::newRow("record a number") << R"(7)";
    }
    void odd_speaker_records_skipped_alone() {
        QFETCH(QString, record);
        ordered_json sc = scenario();
        // The lookup of "odd" itself succeeds in these rows; what the client must reject is the
        // content of the record.
        sc["speakers"]["odd"] = ordered_json::parse(record.toStdString());
        // The programme's list itself holds a number and a null besides the uids.
        sc["programs"]["pm"] = {{"Program name", "Gemischt"}, {"Speakers", {"sp00", 42, "odd", nullptr, "sp01"}}};
        dp->set_scenario(sc);
        BubbleClient c(url(), KEY);
        OutputCapture out;
        const std::vector<ordered_json> speakers = c.get_speakers_for_program("pm");
        const QString printed = out.text();
        QSet<QString> uids;
        for (const auto& sp : speakers) uids.insert(QString::fromStdString(sp["uid"].get<std::string>()));
        QCOMPARE(uids, (QSet<QString>{"sp00", "sp01"}));
        // The entries 42 and null of the programme's list. They are dropped by the list check,
        // while "odd" is a valid uid and fails later, on its record.
        QCOMPARE(printed.count("  get_speakers: entry skipped (uid is not text)\n"), 2);
        QVERIFY2(printed.contains("  get_speaker error (odd): speaker record without uid\n"), qPrintable(printed));
        QVERIFY(printed.endsWith("  Loaded 2 speakers\n"));
    }

    void concurrent_renewal_makes_one_exchange() {
        // The renewed token again counts as valid for 2 s only, so all eight reads have to get
        // going within that time for the count below to hold.
        dp->set_scenario(scenario(62));
        BubbleClient c(url(), KEY);
        QTest::qWait(2500);  // now expired
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        OutputCapture out;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                // Workers only count successes; the checks run after the join, since a failing
                // QVERIFY would return from the lambda and not from the test.
                if (c.get_event("e1")) ++ok;
            });
        for (auto& t : threads) t.join();
        const QString printed = out.text();
        QCOMPARE(ok.load(), 8);
        // The constructor's exchange and a single one for all eight threads.
        QCOMPARE(exchanges(), 2LL);
        QCOMPARE(printed.count("JWT abgelaufen"), 1);
    }

    // Reading the token state never waits for a key exchange: while one is under
    // way (the proxy answers it late), the reader gets the token of before at once.
    void token_read_does_not_wait_for_an_exchange() {
        BubbleClient c(url(), KEY);
        const std::string old = c.jwt();
        const std::string arrived = "requests POST /prod/auth/token";
        const long long before = counter(*dp, arrived);
        // Holds the exchange open for 4 s; the three reads below must be done within that time for
        // the test to mean anything.
        dp->add_fault({{"path", "/prod/auth/token"}, {"delay_ms", 4000}, {"count", 1}});
        std::string renewed;
        // The thread writes `renewed` by reference, so it may be read only after the join.
        std::thread renewal([&] { renewed = c.refresh_token(true, old); });
        QTRY_VERIFY_WITH_TIMEOUT(counter(*dp, arrived) == before + 1, 10000);  // the exchange is at the proxy
        // A read that waited for the exchange would return the new token here and fail the
        // comparison with `old`.
        const std::string seen = c.jwt();
        const auto events = c.allowed_events();
        const double exp = c.jwt_exp();
        renewal.join();
        QCOMPARE(seen, old);  // the exchange had not ended when the read returned
        QCOMPARE(events, (std::vector<std::string>{"e1", "e2"}));
        QVERIFY(exp > 0);
        QVERIFY(renewed != old);
        QCOMPARE(c.jwt(), renewed);
    }

    // Callers that need a new token while an exchange is under way wait for that one
    // and share its outcome: a failing exchange is made once, not once per caller.
    // "expired": backend reads with a token past its end; "refused": the renewal
    // that Data Sync's sync client asks for after the proxy refused its token.
    void waiting_callers_share_one_exchange_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("status");  // the exchange's answer; 0 = success after the delay
        QTest::newRow("expired, exchange refused") << "expired" << 403;
        QTest::newRow("expired, proxy failing") << "expired" << 500;
        QTest::newRow("expired, exchange succeeds") << "expired" << 0;
        QTest::newRow("refused, exchange refused") << "refused" << 403;
        QTest::newRow("refused, proxy failing") << "refused" << 500;
        QTest::newRow("refused, exchange succeeds") << "refused" << 0;
    }
    void waiting_callers_share_one_exchange() {
        QFETCH(QString, cause);
        QFETCH(int, status);
        if (cause == "expired") dp->set_scenario(scenario(60));  // every request renews first
        BubbleClient c(url(), KEY);
        const std::string old = c.jwt();
        // A failing fault stays until clear_faults(), so a second exchange would fail too and be
        // seen in the arrival count. The 2 s delay gives the other callers time to arrive while
        // the first exchange is open.
        ordered_json fault = {{"path", "/prod/auth/token"}, {"delay_ms", 2000}, {"count", status ? -1 : 1}};
        // Without a status the fault merely delays the answer, and the exchange succeeds.
        if (status) fault["status"] = status;
        dp->add_fault(fault);
        constexpr int CALLERS = 4;
        const std::string arrived = "requests POST /prod/auth/token";  // counted as they arrive
        // Taken after the client was built, so its sign-in is left out of the difference.
        const long long before = counter(*dp, arrived);
        std::atomic<int> ok{0};
        std::latch together(CALLERS);
        OutputCapture out;
        std::vector<std::thread> threads;
        for (int i = 0; i < CALLERS; ++i)
            threads.emplace_back([&] {
                // Holds each thread until all four are here, so that their requests fall within
                // the one delayed exchange.
                together.arrive_and_wait();
                if (cause == "expired") {
                    if (c.get_event("e1")) ++ok;
                    return;
                }
                try {
                    // Passing the refused token lets the client see whether it has been replaced
                    // already. Getting the old token back does not count as success.
                    if (c.refresh_token(true, old) != old) ++ok;
                } catch (const AuthConnectionError&) {
                } catch (const InvalidKeyError&) {
                }
            });
        for (auto& t : threads) t.join();
        const QString printed = out.text();
        // Must come before the last read, which would otherwise meet the lasting failure in the
        // "expired" rows.
        dp->clear_faults();
        QCOMPARE(counter(*dp, arrived) - before, 1LL);  // one exchange, shared by all
        QCOMPARE(ok.load(), status ? 0 : CALLERS);
        // Each waiting reader reports the shared failure on its own line, although the exchange
        // was made once.
        if (cause == "expired") QCOMPARE(printed.count("  get_event error: "), status ? CALLERS : 0);
        if (status) QCOMPARE(c.jwt(), old);
        QVERIFY(c.get_event("e1").has_value());  // the next request tries again
    }

    void refresh_token_for_other_requests() {
        BubbleClient c(url(), KEY);
        const std::string first = c.jwt();
        QCOMPARE(c.refresh_token(false), first);  // still valid: no exchange
        QCOMPARE(exchanges(), 1LL);
        const std::string second = c.refresh_token(true, first);  // refused: fresh exchange
        QVERIFY(second != first);
        QCOMPARE(exchanges(), 2LL);
        // `first` is no longer the current token, so the client hands out `second` without asking
        // the server.
        QCOMPARE(c.refresh_token(true, first), second);  // already replaced by another caller
        QCOMPARE(exchanges(), 2LL);
        dp->add_fault({{"path", "/prod/auth/token"}, {"status", 403}, {"count", 1}});
        // With no refused token named, the exchange is forced. Its failure reaches the caller as
        // an exception, where get_event() prints a line and returns nothing.
        QVERIFY_THROWS_EXCEPTION(InvalidKeyError, c.refresh_token(true));
        QCOMPARE(c.jwt(), second);
    }

    void secrets_never_printed() {
        OutputCapture out;
        {
            // Makes the reads below renew first, so the renewal's output is searched as well.
            dp->set_scenario(scenario(60));
            BubbleClient c(url(), KEY);
            c.get_event("e1");
            c.get_speakers_for_program("p1");
            dp->add_fault({{"path", "/prod/event/"}, {"status", 401}, {"count", 2}});
            c.get_event("e1");
            c.set_active_speaker("s1", "sp00");
            const QString printed = out.text();
            QVERIFY(!printed.contains(QString::fromStdString(KEY)));
            // Compares only the token held at the end; earlier ones were in use before the
            // renewals.
            QVERIFY(!printed.contains(QString::fromStdString(c.jwt())));
            QVERIFY(!printed.contains("devtoken."));
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBubbleClient)
#include "test_bubble_client.moc"
