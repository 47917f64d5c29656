// SyncClient against the stand-in server: listing, token renewal, the three
// outcome kinds of downloads, and what is printed.
#include "sync/part_file_io.h"
#include "sync/sync_client.h"
#include "sync/sync_paths.h"
#include "sync_test_util.h"

#include <QCryptographicHash>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

// Runs a real SyncClient against an in-process DevProxy and checks what it returns or throws, what
// it prints, and which files and bytes are on disk or were sent. Most tests take a token from the
// server, list an event to get a file_info, add a fault for the next request, then download into a
// temporary folder of their own. The server and its files are shared, so tests that add a fault
// have it used up or clear it; tests that rewrite the served file start their own LongFileStore.
// Failures come in two forms: a lost connection is thrown as TransportError, while other failed
// downloads come back as a result that is not ok.
class TestSyncClient : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs initTestCase once before the tests. A slot ending in _data fills the rows for
    // the slot of the same name without that ending, which then runs once per row and reads its
    // columns with QFETCH.
    void initTestCase();
    void listing_returns_records_in_order();
    void trailing_slashes_give_one_separator();
    void listing_without_files_member_is_empty();
    void listing_renews_token_once_on_401();
    void listing_fails_when_renewal_cannot_cure_401_data();
    void listing_fails_when_renewal_cannot_cure_401();
    void listing_403_is_an_ordinary_failure();
    void listing_other_failures_data();
    void listing_other_failures();
    void listing_without_server_is_transport_failure();
    void download_streams_in_chunks_with_progress();
    void download_without_url_touches_nothing();
    void broken_download_keeps_previous_version();
    void refused_download_keeps_previous_version_data();
    void refused_download_keeps_previous_version();
    void leftover_part_file_is_overwritten();
    void downloads_are_verified_data();
    void downloads_are_verified();
    void progress_beyond_2_gib_is_64_bit();
    void broken_download_is_resumed_data();
    void broken_download_is_resumed();
    void kept_beginning_of_another_version_is_discarded_data();
    void kept_beginning_of_another_version_is_discarded();
    void kept_beginning_waits_while_another_writer_holds_the_lock();
    void resumed_file_is_one_version_data();
    void resumed_file_is_one_version();
    void links_are_not_followed_data();
    void links_are_not_followed();

private:
    ordered_json listing_of(SyncClient& c, const std::string& event = "evt-1");
    // Asks the server for a new listing at each call, so the record carries a freshly issued link.
    file_info record_named(SyncClient& c, const QString& rel);

    // Declared before _proxy, so it is destroyed after it: the server has stopped by the time its
    // folder is deleted.
    QTemporaryDir _server_dir;
    // Shared by the tests of this class. A fault that is added but not used up would hit a later
    // test, which is why several tests end with clear_faults().
    std::unique_ptr<DevProxy> _proxy;
};

// Sets up three files on disk and one event that names them in two ways: through folders, whose
// files the server lists itself, and through a single entry with an empty download_url. Together
// they give four records.
void TestSyncClient::initTestCase() {
    const QString d = _server_dir.path();
    write_file(d, "files/keynote/a.txt", "alpha");
    write_file(d, "files/keynote/b.bin", pattern_bytes(200000, 2));
    // 1000003 bytes are 15 chunks of 65536 (983040) and a rest of 16963, so the last progress step
    // is a short one.
    write_file(d, "files/panel/c.bin", pattern_bytes(1000003, 3));  // not a multiple of 64 KiB
    const ordered_json sync = {
        {"events",
         {{"evt-1",
           {{"folders",
             {{{"dir", "files/keynote"}, {"program_folder", "Keynote_1"}, {"program_title", "Eröffnung"},
               {"program_type", "Keynote"}, {"program_types", {"Keynote"}}},
              {{"dir", "files/panel"}, {"program_folder", "Panel_2"}, {"program_type", "Panel"}}}},
            {"files",
             {{{"relative_path", "Misc_3/no-url.txt"}, {"filename", "no-url.txt"}, {"size", 3},
               {"etag", "\"n\""}, {"download_url", ""}}}},
            {"extra", {{"count", 4}}}}},
          {"evt-empty", ordered_json::object()}}}};
    // The account may read three events, but evt-nofiles has no entry under "events": its test
    // supplies the answer through a fault. An event outside this list, such as
    // evt-of-another-account, is answered with 403.
    _proxy = std::make_unique<DevProxy>(sync_scenario(sync, {"evt-1", "evt-empty", "evt-nofiles"}), d);
    QVERIFY(_proxy->ok());
}

ordered_json TestSyncClient::listing_of(SyncClient& c, const std::string& event) {
    return c.list_remote_files(event);
}

// Searches the listing by relative path. A missing record means the set-up itself is broken, so
// qFatal ends the whole run; it does not return, which is why no value follows it.
file_info TestSyncClient::record_named(SyncClient& c, const QString& rel) {
    for (const auto& r : c.list_remote_files("evt-1")) {
        const file_info f = file_info_from_json(r);
        if (f.relative_path == rel) return f;
    }
    qFatal("no record %s", qPrintable(rel));
}

void TestSyncClient::listing_returns_records_in_order() {
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    OutputCapture out;
    // The capture starts before the request, so that the summary lines printed during the listing
    // are in it.
    const ordered_json files = c.list_remote_files("evt-1");
    const QString printed = out.text();
    QCOMPARE(files.size(), size_t(4));
    QStringList rels;
    for (const auto& r : files) rels << QString::fromStdString(r.at("relative_path").get<std::string>());
    // Records from the folders come first, in the order of the scenario, and the single entries of
    // "files" follow them.
    QCOMPARE(rels, (QStringList{"Keynote_1/a.txt", "Keynote_1/b.bin", "Panel_2/c.bin", "Misc_3/no-url.txt"}));
    const file_info a = file_info_from_json(files[0]);
    QCOMPARE(a.size, qint64(5));
    QCOMPARE(a.program_title, QString::fromUtf8("Eröffnung"));
    // The record must hold a working link, so that the later checks that nothing of it was printed
    // mean something.
    QVERIFY(a.download_url.startsWith(_proxy->base_url() + "/s3/"));
    QVERIFY(a.extra.contains("key"));  // carried along

    // The four files are counted from the answer, and the keys are printed in the order of its
    // members, which needs an ordered JSON type.
    QVERIFY2(printed.contains("[sync] remote returned 4 files, keys=['files', 'count'], status=200\n"),
             qPrintable(printed));
    QVERIFY(printed.contains("[sync] first file: {\"key\""));
    QVERIFY(printed.contains("Keynote_1/a.txt"));
    // Neither the download URL nor the token is ever printed.
    QVERIFY(!printed.contains("/s3/"));
    QVERIFY(!printed.contains("Signature"));
    // The token is read back from the client, so the check covers the very string that was sent.
    QVERIFY(!printed.contains(QString::fromStdString(c.current_token())));
}

void TestSyncClient::trailing_slashes_give_one_separator() {
    SyncClient c(_proxy->proxy_url().toStdString() + "///", fetch_token(*_proxy));
    // The slashes are gone from the stored address itself. Paths are appended to it, so one left
    // over would give a double separator in the request.
    QCOMPARE(c.proxy, _proxy->proxy_url().toStdString());
    QCOMPARE(c.list_remote_files("evt-1").size(), size_t(4));
}

void TestSyncClient::listing_without_files_member_is_empty() {
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    // An answer with status 200 but no "files" member counts as an empty list, not as a malformed
    // one; a "files" member of the wrong type is a failure, see listing_other_failures.
    _proxy->add_fault({{"path", "/prod/sync/list/evt-nofiles"}, {"count", 1}, {"status", 200},
                       {"body", R"({"event": "evt-nofiles"})"}});
    QCOMPARE(c.list_remote_files("evt-nofiles"), ordered_json::array());
    // Here the server builds the answer itself, from an event with neither folders nor files.
    QCOMPARE(c.list_remote_files("evt-empty"), ordered_json::array());
}

// The first request is refused with 401, the callback supplies a valid token, and the same listing
// is asked for again. The caller sees just the result of the repeat.
void TestSyncClient::listing_renews_token_once_on_401() {
    int calls = 0;
    SyncClient c(_proxy->proxy_url().toStdString(), "stale-token", [&] {
        ++calls;
        return fetch_token(*_proxy);
    });
    OutputCapture out;
    const ordered_json files = c.list_remote_files("evt-1");
    const QString printed = out.text();
    QCOMPARE(calls, 1);
    QCOMPARE(files.size(), size_t(4));
    QVERIFY(printed.contains("  SyncClient: JWT refreshed\n"));
    QVERIFY(!printed.contains("remote returned"));  // the repeat prints no summary
    // The renewed token replaces the old one in the client, so later requests do not begin with
    // another 401.
    QVERIFY(c.current_token() != "stale-token");
}

// In each row the caller must end up with the 401 of the first request, whatever went wrong during
// the renewal. The printed line tells the cases apart.
void TestSyncClient::listing_fails_when_renewal_cannot_cure_401_data() {
    QTest::addColumn<QString>("callback");  // what the renewal does
    QTest::addColumn<QString>("line");      // its printed line, if any
    QTest::newRow("no callback") << "none" << "";
    QTest::newRow("same refused token") << "same" << "  SyncClient: JWT refreshed";
    QTest::newRow("empty token") << "empty" << "";
    // An exception from the callback does not reach the caller; its text goes into the printed
    // line and the 401 is thrown instead.
    QTest::newRow("callback fails") << "throws" << "  SyncClient: JWT refresh failed: key store locked";
    // Renewal succeeds here, so its line is printed, but the lost connection of the repeat must
    // not turn the refusal into a TransportError.
    QTest::newRow("repeat loses connection") << "drop" << "  SyncClient: JWT refreshed";
}

void TestSyncClient::listing_fails_when_renewal_cannot_cure_401() {
    QFETCH(QString, callback);
    QFETCH(QString, line);
    // Left empty for the row "none": a client without a callback has to go straight to the
    // failure.
    SyncClient::TokenRefresh refresh;
    if (callback == "same") refresh = [] { return std::string("stale-token"); };
    if (callback == "empty") refresh = [] { return std::string(); };
    if (callback == "throws") refresh = []() -> std::string { throw std::runtime_error("key store locked"); };
    if (callback == "drop")
        refresh = [this] {
            // Added inside the callback, after the first request has had its 401. Added any
            // earlier, the drop would hit the first request and test a plain transport failure.
            _proxy->add_fault({{"path", "/prod/sync/list/"}, {"count", 1}, {"drop_after_bytes", 0}, {"delay_ms", 1}});
            return fetch_token(*_proxy);
        };
    SyncClient c(_proxy->proxy_url().toStdString(), "stale-token", refresh);
    OutputCapture out;
    try {
        c.list_remote_files("evt-1");
        QFAIL("no failure");
    } catch (const TransportError&) {
        QFAIL("reported as a transport failure");
    } catch (const HttpStatusError& e) {
        QCOMPARE(e.status, 401L);
    }
    const QString printed = out.text();
    QVERIFY2(printed.contains("  Sync: JWT abgelaufen oder ungültig\n"), qPrintable(printed));
    if (!line.isEmpty()) QVERIFY2(printed.contains(line + "\n"), qPrintable(printed));
    // The server is shared, so no drop may remain for the next row.
    _proxy->clear_faults();
}

void TestSyncClient::listing_403_is_an_ordinary_failure() {
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    OutputCapture out;
    try {
        // The event exists in no list of the account. Unlike 401, a 403 is passed on with its own
        // status and a line that names the event.
        c.list_remote_files("evt-of-another-account");
        QFAIL("no failure");
    } catch (const HttpStatusError& e) {
        QCOMPARE(e.status, 403L);
    }
    QVERIFY(out.text().contains("  Sync: Event evt-of-another-account "));
}

// The four rows share one printed line and differ in the exception: a failing status gives
// HttpStatusError, while an answer with status 200 that cannot be used gives another
// std::runtime_error.
void TestSyncClient::listing_other_failures_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");  // 0: not an HTTP status failure
    QTest::newRow("server error") << R"({"status": 500})" << 500;
    QTest::newRow("not JSON") << R"({"malformed": true})" << 0;
    QTest::newRow("not an object") << R"({"status": 200, "body": "[1, 2]"})" << 0;
    QTest::newRow("files not a list") << R"({"status": 200, "body": "{\"files\": 3}"})" << 0;
}

void TestSyncClient::listing_other_failures() {
    QFETCH(QString, fault);
    QFETCH(int, status);
    ordered_json f = ordered_json::parse(fault.toStdString());
    // The rows hold just the kind of fault; path and count are added here, so that it applies to
    // one listing request and is then used up.
    f["path"] = "/prod/sync/list/";
    f["count"] = 1;
    _proxy->add_fault(f);
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    OutputCapture out;
    // The two specific types are caught before std::runtime_error, so the last handler receives
    // what is neither of them. An HttpStatusError in a row with status 0 fails the comparison, as
    // its status is not 0.
    try {
        c.list_remote_files("evt-1");
        QFAIL("no failure");
    } catch (const TransportError&) {
        QFAIL("reported as a transport failure");
    } catch (const HttpStatusError& e) {
        QCOMPARE(int(e.status), status);
    } catch (const std::runtime_error&) {
        QCOMPARE(status, 0);
    }
    QVERIFY(out.text().contains("  Sync list error: "));
}

void TestSyncClient::listing_without_server_is_transport_failure() {
    std::string url;
    std::string token;
    {
        // Address and token are taken while this server still runs, because fetching the token
        // needs it.
        DevProxy gone(sync_scenario(ordered_json::object()));
        url = gone.proxy_url().toStdString();
        token = fetch_token(gone);
    }  // the server has ended: its port refuses connections
    SyncClient c(url, token);
    OutputCapture out;
    // The caller has to tell "no connection" from "refused", so the exception passes through
    // unprinted.
    QVERIFY_THROWS_EXCEPTION(TransportError, c.list_remote_files("evt-1"));
    QVERIFY(out.text().isEmpty());  // not printed by the client
}

// Progress is reported after each chunk as the sum so far. The values run 65536, 131072 and so on
// up to 983040 after 15 calls, and call 16 gives 1000003.
void TestSyncClient::download_streams_in_chunks_with_progress() {
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    const file_info f = record_named(c, "Panel_2/c.bin");
    QTemporaryDir dir;
    // Neither Panel_2 nor deeper exists under the fresh folder.
    const QString target = QDir(dir.path()).filePath("Panel_2/deeper/c.bin");  // folders are made
    QList<QPair<qint64, qint64>> calls;
    OutputCapture out;
    QVERIFY(c.download_file(f, target, [&](qint64 d, qint64 t) { calls << qMakePair(d, t); }));
    QCOMPARE(read_all(target), pattern_bytes(1000003, 3));
    QCOMPARE(calls.size(), 16);  // 15 full chunks of 64 KiB and the rest
    for (int i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls[i].second, qint64(1000003));
        // For the last call, i = 15, the product is 1048576 and is cut to the file's size.
        QCOMPARE(calls[i].first, std::min<qint64>(qint64(i + 1) * 65536, 1000003));
    }
    // The bytes are collected in a temporary file beside the target, which must be gone once the
    // target is in place.
    QVERIFY(part_files_below(dir.path()).isEmpty());
    QVERIFY(!out.text().contains("/s3/"));
}

void TestSyncClient::download_without_url_touches_nothing() {
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    const file_info f = record_named(c, "Misc_3/no-url.txt");
    QTemporaryDir dir;
    const QString target = write_file(dir.path(), "Misc_3/no-url.txt", "mine");
    // Read after the listing and compared after the call: an unchanged count shows that no file
    // request was made. The default of 0 covers a counter that is not there yet.
    const qint64 requests_before = _proxy->stats()["counters"].value("s3_get", 0LL);
    OutputCapture out;
    // A missing link is reported through the result and a printed line, not by an exception.
    QVERIFY(!c.download_file(f, target, {}));
    QVERIFY(out.text().contains("  Keine Download-URL für no-url.txt\n"));
    QCOMPARE(read_all(target), QByteArray("mine"));
    QCOMPARE(_proxy->stats()["counters"].value("s3_get", 0LL), requests_before);

    // A default record has neither a link nor a name, and the printed line puts a question mark in
    // place of the name.
    file_info nameless;
    OutputCapture out2;
    QVERIFY(!c.download_file(nameless, target, {}));
    QVERIFY(out2.text().contains("  Keine Download-URL für ?\n"));
}

// New bytes go to a temporary file and replace the target after the whole body has arrived, so a
// break leaves the old version readable. At 200000 bytes the file is too small to be resumed, so
// the beginning is dropped too; larger files are covered by broken_download_is_resumed.
void TestSyncClient::broken_download_keeps_previous_version() {
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    const file_info f = record_named(c, "Keynote_1/b.bin");
    QTemporaryDir dir;
    const QString target = write_file(dir.path(), "Keynote_1/b.bin", "previous version");
    // Half of the 200000 bytes are sent before the connection closes. The path limits the fault to
    // file requests.
    _proxy->add_fault({{"path", "/s3/"}, {"count", 1}, {"drop_after_bytes", 100000}});
    qint64 last = 0;
    OutputCapture out;
    QVERIFY_THROWS_EXCEPTION(TransportError, c.download_file(f, target, [&](qint64 d, qint64) { last = d; }));
    // Proves that bytes had arrived before the break; without it the test would also pass if the
    // request had failed at once.
    QVERIFY(last > 0 && last < 200000);  // it broke off half-way
    QCOMPARE(read_all(target), QByteArray("previous version"));
    QVERIFY(part_files_below(dir.path()).isEmpty());
    QVERIFY(!out.text().contains("/s3/"));
    // Without a previous version nothing is left at all.
    _proxy->add_fault({{"path", "/s3/"}, {"count", 1}, {"drop_after_bytes", 70000}});
    const QString fresh = QDir(dir.path()).filePath("new/b.bin");
    // An empty progress callback is allowed.
    QVERIFY_THROWS_EXCEPTION(TransportError, c.download_file(f, fresh, {}));
    QVERIFY(!QFileInfo::exists(fresh));
    QVERIFY(part_files_below(dir.path()).isEmpty());
}

// These failures are about this one file and not the connection, so they come back as a failed
// result and a printed line, with nothing thrown.
void TestSyncClient::refused_download_keeps_previous_version_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("expired URL") << "expired";
    QTest::newRow("forged signature") << "forged";
    QTest::newRow("server error") << "500";
    QTest::newRow("progress callback fails") << "callback";
}

void TestSyncClient::refused_download_keeps_previous_version() {
    QFETCH(QString, how);
    // URLs handed out with no lifetime left come from a server of their own.
    const ordered_json expiring = {
        {"url_lifetime", 0},
        {"events", {{"evt-1", {{"files", {{{"relative_path", "Keynote_1/b.bin"}, {"filename", "b.bin"}, {"file", "files/keynote/b.bin"}}}}}}}}};
    std::unique_ptr<DevProxy> own;
    DevProxy* server = _proxy.get();
    if (how == "expired") {
        own = std::make_unique<DevProxy>(sync_scenario(expiring), _server_dir.path());
        server = own.get();
    }
    SyncClient c(server->proxy_url().toStdString(), fetch_token(*server));
    // The server of the expired row lists just this file, at index 0; on the shared server it is
    // the second record, after a.txt.
    file_info f = file_info_from_json(c.list_remote_files("evt-1").at(how == "expired" ? 0 : 1));
    QCOMPARE(f.relative_path, QString("Keynote_1/b.bin"));
    // Puts a 9 before the expiry value, so that 600, for instance, would become 9600. The link
    // then looks valid for longer, but its signature no longer fits the changed value.
    if (how == "forged") f.download_url.replace("X-Orvi-Expires=", "X-Orvi-Expires=9");
    if (how == "500") _proxy->add_fault({{"path", "/s3/"}, {"count", 1}, {"status", 500}});

    QTemporaryDir dir;
    const QString target = write_file(dir.path(), "Keynote_1/b.bin", "previous version");
    OutputCapture out;
    // An exception thrown by the callback is caught inside download_file and becomes a failed
    // result, like an error from the server.
    const bool ok = c.download_file(f, target, [&](qint64, qint64) {
        if (how == "callback") throw std::runtime_error("view gone");
    }).ok();
    const QString printed = out.text();
    QVERIFY(!ok);
    QVERIFY2(printed.contains("  Download error (b.bin): "), qPrintable(printed));
    // The callback row has no HTTP status to report, since its request was answered normally.
    if (how != "callback") QVERIFY2(printed.contains("HTTP "), qPrintable(printed));
    QVERIFY(!printed.contains("/s3/"));
    QVERIFY(!printed.contains("Signature"));
    QCOMPARE(read_all(target), QByteArray("previous version"));
    QVERIFY(part_files_below(dir.path()).isEmpty());
    _proxy->clear_faults();
}

// A small file does not continue from what lies in its temporary file. The leftover of 300000
// bytes is much longer than the 5 bytes of the download, so writing over it without cutting it
// would leave a tail of z behind "alpha".
void TestSyncClient::leftover_part_file_is_overwritten() {
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    const file_info f = record_named(c, "Keynote_1/a.txt");
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath("Keynote_1/a.txt");
    write_file(dir.path(), "Keynote_1/.a.txt.orvi-part", QByteArray(300000, 'z'));  // from a killed run
    QVERIFY(c.download_file(f, target, {}));
    QCOMPARE(read_all(target), QByteArray("alpha"));
    QVERIFY(part_files_below(dir.path()).isEmpty());
}

void TestSyncClient::progress_beyond_2_gib_is_64_bit() {
    // A sparse file of 2.5 GiB on the server's side. The download is stopped by
    // its progress callback once the count has passed 2^31, to keep the test short.
    QTemporaryDir server_files;
    // More than 2^31 = 2147483648, so a signed 32-bit count could hold neither the total nor the
    // last steps.
    const qint64 size = 2684354560;  // 2.5 GiB
    {
        QFile big(QDir(server_files.path()).filePath("big.mov"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // Sets the length without writing data, so the file takes next to no space where sparse
        // files are supported. The inner block closes it before the server opens it.
        QVERIFY(big.resize(size));
    }
    DevProxy big_proxy(
        sync_scenario({{"events", {{"evt-1", {{"files", {{{"relative_path", "Film_1/big.mov"},
                                                           {"filename", "big.mov"},
                                                           {"file", "big.mov"}}}}}}}}}),
        server_files.path());
    QVERIFY(big_proxy.ok());
    SyncClient c(big_proxy.proxy_url().toStdString(), fetch_token(big_proxy));
    const file_info f = file_info_from_json(c.list_remote_files("evt-1").at(0));
    // The size has to survive the listing's JSON as well, not just the progress count.
    QCOMPARE(f.size, size);

    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath("Film_1/big.mov");
    qint64 last = 0;
    // The results are gathered in flags, because a failing QVERIFY inside the lambda would return
    // from the lambda alone and the test would go on.
    bool totals_right = true;
    bool steps_right = true;
    // 2147483648 + 655360 = 2148139008, a multiple of 65536. The count therefore reaches it
    // exactly, at chunk 32778, and can be compared for equality at the end.
    const qint64 stop_after = (qint64(1) << 31) + 10 * 65536;
    OutputCapture out;
    const bool ok = c.download_file(f, target, [&](qint64 d, qint64 t) {
        totals_right = totals_right && t == size;
        steps_right = steps_right && d == last + 65536;
        last = d;
        // Throwing is how this test stops the transfer; download_file turns it into a result that
        // is not ok.
        if (d >= stop_after) throw std::runtime_error("enough");
    }).ok();
    QVERIFY(!ok);
    QVERIFY(totals_right);
    QVERIFY(steps_right);
    QVERIFY(last > (qint64(1) << 31));
    QCOMPARE(last, stop_after);
    QVERIFY(!QFileInfo::exists(target));
    // The size would allow a resume, yet nothing is kept: a failing callback ends the attempt
    // differently from a lost connection.
    QVERIFY(part_files_below(dir.path()).isEmpty());
}

void TestSyncClient::downloads_are_verified_data() {
    QTest::addColumn<QString>("fault");   // fault switches for the file store
    QTest::addColumn<QString>("change");  // what the record claims differently
    QTest::addColumn<QString>("outcome"); // "done", a card reason, or "transport"
    QTest::newRow("whole, MD5 tag quoted") << "{}" << "" << "done";
    QTest::newRow("whole, MD5 tag bare") << "{}" << "bare" << "done";
    QTest::newRow("whole, chunked") << R"({"no_content_length": true})" << "" << "done";
    QTest::newRow("multipart tag, not a digest") << "{}" << "multipart" << "done";
    QTest::newRow("chunked body ends short")
        << R"({"no_content_length": true, "short_body_bytes": 1000})" << "" << "Größe stimmt nicht";
    // A listed size of 0 promises an empty file: any byte is one too many.
    QTest::newRow("short without size and tag")
        << R"({"no_content_length": true, "short_body_bytes": 1000})" << "no size, multipart" << "Größe stimmt nicht";
    QTest::newRow("listing size 0, a body arrives") << "{}" << "no size" << "Größe stimmt nicht";
    QTest::newRow("listing size 0, chunked body arrives")
        << R"({"no_content_length": true})" << "no size, multipart" << "Größe stimmt nicht";
    QTest::newRow("body shorter than announced") << R"({"short_body_bytes": 1000})" << "" << "transport";
    QTest::newRow("listing size larger") << "{}" << "size+1" << "Größe stimmt nicht";
    QTest::newRow("listing size smaller") << "{}" << "size-1" << "Größe stimmt nicht";
    QTest::newRow("wrong MD5") << "{}" << "other md5" << "Prüfsumme falsch";
    QTest::newRow("wrong MD5, chunked") << R"({"no_content_length": true})" << "other md5" << "Prüfsumme falsch";
    // Another program reads the previous version meanwhile. On Windows a file open
    // without leave to delete it cannot be replaced: the download fails and leaves
    // the previous version to its reader, to be replaced by a later attempt.
    // Elsewhere the name gets the new version and the reader keeps the old one.
#ifdef _WIN32
    const QString held_open = download_failure_text(DownloadFailure::other);
#else
    const QString held_open = "done";
#endif
    QTest::newRow("previous version held open by another process") << "{}" << "held open" << held_open;
}

void TestSyncClient::downloads_are_verified() {
    QFETCH(QString, fault);
    QFETCH(QString, change);
    QFETCH(QString, outcome);
    SyncClient c(_proxy->proxy_url().toStdString(), fetch_token(*_proxy));
    file_info f = record_named(c, "Keynote_1/b.bin");
    QVERIFY(plain_md5_etag(f.etag));  // the store gives MD5 tags for files of this size
    QCOMPARE(QString::fromLatin1(*plain_md5_etag(f.etag)),
             QString(QCryptographicHash::hash(read_all(_server_dir.filePath("files/keynote/b.bin")),
                                              QCryptographicHash::Md5).toHex()));
    if (change == "bare") f.etag = f.etag.mid(1, 32);
    if (change.contains("multipart")) f.etag = "\"" + f.etag.mid(1, 32) + "-3\"";
    if (change.contains("no size")) f.size = 0;
    if (change == "size+1") f.size += 1;
    if (change == "size-1") f.size -= 1;
    if (change == "other md5") f.etag = "\"" + QString(32, QChar('0')) + "\"";
    ordered_json sw = ordered_json::parse(fault.toStdString());
    sw["path"] = "/s3/";
    sw["count"] = 1;
    _proxy->add_fault(sw);

    QTemporaryDir dir;
    const QString target = write_file(dir.path(), "Keynote_1/b.bin", "previous version");
    QProcess holder;
    if (change == "held open") {
        holder.start(QString(ORVI_BIN_DIR) + "/orvi-sync-child", {"--hold", target});
        QVERIFY(holder.waitForReadyRead());
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));  // "\r\n" on Windows
    }
    OutputCapture out;
    QString got;
    qint64 most_written = 0;  // no more goes to disk than the record names
    const auto progress = [&most_written](qint64 done, qint64) { most_written = std::max(most_written, done); };
    try {
        const DownloadResult r = c.download_file(f, target, progress);
        got = r.ok() ? QString("done") : download_failure_text(r.failure);
    } catch (const TransportError&) {
        got = "transport";
    }
    out.text();
    _proxy->clear_faults();
    if (change == "held open") {
        holder.write("\n");
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(holder.readAll().trimmed(), QByteArray("read previous version"));  // its reader undisturbed
    }
    QCOMPARE(got, outcome);
    QVERIFY2(most_written <= f.size, qPrintable(QString::number(most_written)));
    const QByteArray served = read_all(_server_dir.filePath("files/keynote/b.bin"));
    if (outcome == "done")
        QCOMPARE(read_all(target), change.contains("no size") && fault.contains("short") ? served.left(served.size() - 1000) : served);
    else
        QCOMPARE(read_all(target), QByteArray("previous version"));  // nothing wrong goes into place
    QVERIFY(part_files_below(dir.path()).isEmpty());
    if (change == "held open" && outcome != "done") {
        // Once the reader has let go, the next attempt puts the new version in place.
        const DownloadResult again = c.download_file(f, target, progress);
        QVERIFY(again.ok());
        QCOMPARE(read_all(target), served);
    }
}

namespace {

// One resumable file (more than SyncClient::RESUME_MIN_SIZE) served as
// "Film_1/long.bin" by a server of its own, whose file tests may rewrite.
constexpr qint64 LONG_SIZE = 6 * 1024 * 1024 + 4321;
// 3158073 bytes, which is 48 whole chunks and 12345 bytes of the next. Of the 6295777 bytes of
// LONG_SIZE, 3137704 are then still to come.
constexpr qint64 BREAK_AT = 3 * 1024 * 1024 + 12345;  // not on a chunk boundary

// One folder, one file and one server per test, so that counters start at zero and the file can be
// rewritten. The folder is declared before the server and is therefore deleted after the server
// has stopped.
struct LongFileStore {
    QTemporaryDir dir;
    std::unique_ptr<DevProxy> proxy;
    QString served;
    // `sync`: further members of the scenario's "sync" (e.g. "md5_etag_limit").
    explicit LongFileStore(ordered_json sync = ordered_json::object()) {
        served = write_file(dir.path(), "store/long.bin", pattern_bytes(LONG_SIZE, 11));
        // Set last, so an "events" member passed by the caller is replaced.
        sync["events"] = {{"evt-1", {{"folders", {{{"dir", "store"}, {"program_folder", "Film_1"}}}}}}};
        proxy = std::make_unique<DevProxy>(sync_scenario(sync), dir.path());
    }
    // Lists again at each call, so the record shows the file as it is at that moment, with its
    // current tag and a new link.
    file_info record(SyncClient& c) { return file_info_from_json(c.list_remote_files("evt-1").at(0)); }
    // Sum over the file answers since the server started, cut-off ones included. It shows how many
    // bytes a resume really saved.
    qint64 body_bytes() { return proxy->stats()["counters"].value("s3_body_bytes", 0LL); }
    // (Range, If-Range) of each file request so far.
    QList<QPair<QString, QString>> file_requests() {
        QList<QPair<QString, QString>> out;
        // The record also holds listing and token requests; rfind with position 0 is a test for
        // the prefix. A header that was not sent gives an empty string.
        for (const auto& r : proxy->recorded())
            if (r.value("path", std::string()).rfind("/s3/", 0) == 0)
                out << qMakePair(QString::fromStdString(r.value("range", std::string())),
                                 QString::fromStdString(r.value("if_range", std::string())));
        return out;
    }
};

// Brings the ways a download can end into one comparable string. A result that is neither ok nor
// failed, such as a held lock, becomes "other", so it cannot pass for an expected failure.
QString outcome_of(SyncClient& c, const file_info& f, const QString& target) {
    try {
        const DownloadResult r = c.download_file(f, target, {});
        return r.ok() ? QString("done") : r.outcome == DownloadOutcome::failed ? download_failure_text(r.failure)
                                                                                 : QString("other");
    } catch (const TransportError&) {
        return "transport";
    }
}

}  // namespace

// Each row starts from the same broken first attempt, then changes something and tries again.
// Requests shows whether the client asked to continue, and sent whether it really did so.
void TestSyncClient::broken_download_is_resumed_data() {
    QTest::addColumn<QString>("between");    // what happens between the break and the next attempt
    QTest::addColumn<QString>("fault");      // fault switches of the next attempt
    QTest::addColumn<QString>("requests");   // Range of each request after the break ("-": none)
    QTest::addColumn<QString>("outcome");    // of the next attempt
    QTest::addColumn<qint64>("sent");        // body bytes of all attempts; -1: not compared
    // Evaluates to "bytes=3158073-": from the first missing byte to the end.
    const QString rest = QString("bytes=%1-").arg(BREAK_AT);
    // 3158073 bytes came before the break and 3137704 after it, together exactly one file.
    QTest::newRow("206 continues") << "" << "{}" << rest << "done" << LONG_SIZE;
    QTest::newRow("206, chunked") << "" << R"({"no_content_length": true})" << rest << "done" << LONG_SIZE;
    // A 200 carries the whole file, so the kept bytes have to be dropped and not added to. The
    // total is 3158073 + 6295777 = 9453850.
    QTest::newRow("store ignores Range: 200 from the start")
        << "" << R"({"range": false})" << rest << "done" << BREAK_AT + LONG_SIZE;
    // The answer begins 1000 bytes away from the requested position, so appending it would leave
    // the file wrong in the middle. The client rejects it and asks again without a Range.
    QTest::newRow("206 at another start: fresh request")
        << "" << R"({"range_start_shift": 1000})" << rest + " -" << "done" << qint64(-1);
    // The new listing carries another tag than the description of the kept beginning, so no Range
    // is sent at all.
    QTest::newRow("new version listed: old beginning discarded")
        << "rewrite" << "{}" << "-" << "done" << BREAK_AT + LONG_SIZE;
    // The client still believes in the old version and asks to continue. If-Range names that
    // version, so the server sends the new file from its start, whose MD5 does not match the stale
    // record.
    QTest::newRow("new version behind a stale record: If-Range gives 200, MD5 refuses")
        << "rewrite, stale record" << "{}" << rest << download_failure_text(DownloadFailure::checksum)
        << BREAK_AT + LONG_SIZE;
    // Without an entity tag nothing names the kept version: it is not continued.
    QTest::newRow("no etag, object shrank: fresh request, size refuses")
        << "shrink, stale record without etag" << "{}" << "-" << download_failure_text(DownloadFailure::size_mismatch)
        << qint64(-1);
    // The missing part arrives correctly, so the size fits. The digest must therefore include the
    // kept bytes read from disk, and not just those received now.
    QTest::newRow("kept beginning damaged: MD5 over the whole file refuses")
        << "damage" << "{}" << rest << download_failure_text(DownloadFailure::checksum) << LONG_SIZE;
    QTest::newRow("refused link: beginning kept for the next link")
        << "refused link" << "{}" << rest << download_failure_text(DownloadFailure::link_expired)
        << BREAK_AT;
    // Of an error answer only a few KiB are read, however long it goes on (this
    // one breaks off after 1 MiB; the fault's answer is not among the recorded).
    QTest::newRow("refused with an endless error text: beginning kept")
        << "" << R"({"status": 403, "body_bytes": 8388608, "drop_after_bytes": 1048576, "count": 1})" << ""
        << download_failure_text(DownloadFailure::link_expired) << BREAK_AT;
    // The second attempt adds 1000000 bytes to the kept 3158073, so the next one has to start at
    // 4158073.
    QTest::newRow("broken again: continues from the new end")
        << "" << R"({"drop_after_bytes": 1000000, "count": 1})" << rest << "transport" << BREAK_AT + 1000000;
}

// Three steps: break a first download and check what it left, apply the row's change and try
// again, then check the end state. Where the beginning is expected to survive, a further attempt
// must complete it.
void TestSyncClient::broken_download_is_resumed() {
    QFETCH(QString, between);
    QFETCH(QString, fault);
    QFETCH(QString, requests);
    QFETCH(QString, outcome);
    QFETCH(qint64, sent);
    LongFileStore store;
    QVERIFY(store.proxy->ok());
    SyncClient c(store.proxy->proxy_url().toStdString(), fetch_token(*store.proxy));
    const file_info first = store.record(c);
    QCOMPARE(first.size, LONG_SIZE);
    QVERIFY(plain_md5_etag(first.etag));
    QTemporaryDir dir;
    const QString target = write_file(dir.path(), "Film_1/long.bin", "previous version");
    const QString part = part_path_for(target);
    const QString info = part_info_path_for(target);

    // The first attempt breaks off: what arrived is kept, with its version.
    store.proxy->add_fault({{"path", "/s3/"}, {"count", 1}, {"drop_after_bytes", BREAK_AT}});
    QCOMPARE(outcome_of(c, first, target), QString("transport"));
    QCOMPARE(QFileInfo(part).size(), BREAK_AT);
    QCOMPARE(read_all(part), pattern_bytes(LONG_SIZE, 11).left(BREAK_AT));
    // Its description names the version, this boot, and the bytes forced to the
    // disk before it was written: all that arrived.
    QCOMPARE(read_json_file(info),
             ordered_json({{"etag", first.etag.toStdString()}, {"size", LONG_SIZE},
                           {"last_modified", first.last_modified.toStdString()},
                           {"boot", boot_session().toStdString()}, {"flushed", BREAK_AT}}));
    QCOMPARE(read_all(target), QByteArray("previous version"));
    store.proxy->clear_faults();

    QByteArray now_served = pattern_bytes(LONG_SIZE, 11);
    file_info next = first;
    // Both rewrite rows replace the served file with other bytes of the same length; they differ
    // in whether the client learns of it.
    if (between.startsWith("rewrite")) {
        now_served = pattern_bytes(LONG_SIZE, 12);
        write_file(store.dir.path(), "store/long.bin", now_served);
    }
    // 3157973 bytes, 100 fewer than were kept, so a request to continue would start beyond the end
    // of the new file.
    if (between.startsWith("shrink")) {
        now_served = pattern_bytes(BREAK_AT - 100, 12);
        write_file(store.dir.path(), "store/long.bin", now_served);
    }
    // ReadWrite does not cut the file: 7 bytes at its start change, the length stays, and the
    // description still fits.
    if (between == "damage") {
        QFile p(part);
        QVERIFY(p.open(QIODevice::ReadWrite));
        p.write("damaged");
    }
    file_info fresh = store.record(c);  // a new listing: new links, maybe a new version
    if (between == "refused link") fresh.download_url.replace("X-Orvi-Expires=", "X-Orvi-Expires=9");
    if (between.contains("stale record")) {
        next.download_url = fresh.download_url;  // the old record with a working link
        if (between.contains("without etag")) {
            next.etag.clear();
            // The description is rewritten to match the record without a tag. Otherwise the two
            // would differ, and the beginning would be dropped for that reason instead of for the
            // missing tag.
            write_json_one_line(info, {{"etag", ""}, {"size", LONG_SIZE}, {"last_modified", next.last_modified.toStdString()},
                                       {"boot", boot_session().toStdString()}, {"flushed", 0}});
        }
    } else {
        next = fresh;
    }
    // Confirms that the server noticed the rewrite; with an unchanged tag the row would test
    // nothing.
    if (between.startsWith("rewrite") && !between.contains("stale")) QVERIFY(next.etag != first.etag);

    ordered_json sw = ordered_json::parse(fault.toStdString());
    sw["path"] = "/s3/";
    store.proxy->add_fault(sw);
    OutputCapture out;
    QCOMPARE(outcome_of(c, next, target), outcome);
    const QString printed = out.text();
    store.proxy->clear_faults();

    const auto asked = store.file_requests();
    QStringList ranges;
    // Starts at 1 because entry 0 is the first attempt, which broke off.
    for (int i = 1; i < asked.size(); ++i) {
        ranges << (asked[i].first.isEmpty() ? QString("-") : asked[i].first);
        // If-Range goes with Range, naming the version of the kept beginning.
        QCOMPARE(asked[i].second, asked[i].first.isEmpty() || next.etag.isEmpty() ? QString() : next.etag);
    }
    QCOMPARE(ranges.join(' '), requests);
    if (sent >= 0) QCOMPARE(store.body_bytes(), sent);
    QVERIFY(!printed.contains("/s3/"));

    if (outcome == "done") {
        QCOMPARE(read_all(target), now_served);
        QVERIFY(part_files_below(dir.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(info));
        // The lock file beside the target is removed as well, so a finished download leaves just
        // the file itself.
        QVERIFY(!QFileInfo::exists(download_lock_path_for(target)));
        return;
    }
    QCOMPARE(read_all(target), QByteArray("previous version"));  // nothing wrong goes into place
    if (outcome == "transport" || outcome == download_failure_text(DownloadFailure::link_expired)) {
        // Kept for the next attempt, which completes it.
        const qint64 kept = outcome == "transport" ? BREAK_AT + 1000000 : BREAK_AT;
        QCOMPARE(QFileInfo(part).size(), kept);
        QVERIFY(QFileInfo::exists(info));
        const qint64 before = store.body_bytes();
        QCOMPARE(outcome_of(c, store.record(c), target), QString("done"));
        // The last attempt fetches just the missing bytes: 2137704 after the second break, 3137704
        // after a refused link.
        QCOMPARE(store.body_bytes() - before, LONG_SIZE - kept);
        QCOMPARE(store.file_requests().last().first, QString("bytes=%1-").arg(kept));
        QCOMPARE(read_all(target), now_served);
    } else {
        // A refused file is not kept: the next attempt starts from its beginning.
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(info));
    }
    QVERIFY(part_files_below(dir.path()).isEmpty());
}

// Puts a beginning of 1 MiB beside a hand-written description. The Range of the next request shows
// how much of it the client accepted.
void TestSyncClient::kept_beginning_of_another_version_is_discarded_data() {
    QTest::addColumn<QString>("description");  // what lies beside the kept beginning
    QTest::addColumn<QString>("requests");
    QTest::newRow("same version") << "same" << "bytes=1048576-";
    // Written before a restart: only what was forced to the disk by then is
    // trusted (here 512 KiB; a power loss left the rest as zeros).
    QTest::newRow("same version, another boot") << "another boot" << "bytes=524288-";
    QTest::newRow("same version, another boot, nothing flushed") << "another boot, none flushed" << "-";
    QTest::newRow("same version, written without what was flushed") << "no flushed" << "-";
    QTest::newRow("another etag") << "etag" << "-";
    QTest::newRow("another size") << "size" << "-";
    QTest::newRow("another last_modified") << "last_modified" << "-";
    QTest::newRow("no description") << "none" << "-";
    QTest::newRow("description not JSON") << "garbage" << "-";
    QTest::newRow("another etag, weak") << "weak" << "-";
}

// The outcome is "done" in each row; what differs is how many bytes were reused. In the rows to be
// discarded the beginning has other content, so continuing it by mistake would also spoil the
// finished file.
void TestSyncClient::kept_beginning_of_another_version_is_discarded() {
    QFETCH(QString, description);
    QFETCH(QString, requests);
    LongFileStore store;
    QVERIFY(store.proxy->ok());
    SyncClient c(store.proxy->proxy_url().toStdString(), fetch_token(*store.proxy));
    const file_info f = store.record(c);
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath("Film_1/long.bin");
    // A beginning of 1 MiB left by an earlier run: of another version unless
    // its description names this one.
    const QByteArray right = pattern_bytes(LONG_SIZE, 11);
    QByteArray kept = pattern_bytes(1048576, 99);
    if (description == "same") kept = right.left(1048576);
    // The first half is right and the second is zeros, so this row succeeds just when the file is
    // cut back to 524288 before appending.
    if (description.startsWith("another boot")) kept = right.left(524288) + QByteArray(524288, '\0');
    write_file(dir.path(), "Film_1/.long.bin.orvi-part", kept);
    // A description that fits in all members, from which the rows depart one at a time. Within the
    // same boot a flushed value of 0 does not matter: the row "same" continues from the full
    // 1048576.
    ordered_json d = {{"etag", f.etag.toStdString()}, {"size", f.size}, {"last_modified", f.last_modified.toStdString()},
                      {"boot", boot_session().toStdString()}, {"flushed", 0}};
    if (description.startsWith("another boot")) {
        d["boot"] = "a boot before";
        d["flushed"] = description.contains("none") ? 0 : 524288;
    }
    // Removed, not set to 0: a description without this member is not accepted even within the
    // same boot.
    if (description == "no flushed") d.erase("flushed");
    if (description == "etag") d["etag"] = "\"0123456789abcdef0123456789abcdef\"";
    if (description == "size") d["size"] = f.size + 1;
    if (description == "last_modified") d["last_modified"] = "2020-01-01T00:00:00+00:00";
    // The digits are those of the record, but the weak prefix makes it another tag.
    if (description == "weak") d["etag"] = "W/" + f.etag.toStdString();
    // Cut off in the middle, as a broken write could leave it. Unreadable JSON has to lead to a
    // new download and not to an error.
    if (description == "garbage") write_file(dir.path(), "Film_1/.long.bin.orvi-part.json", "{\"etag\": ");
    else if (description != "none") write_json_one_line(part_info_path_for(target), d);

    QCOMPARE(outcome_of(c, f, target), QString("done"));
    QCOMPARE(read_all(target), right);
    QStringList ranges;
    for (const auto& r : store.file_requests()) ranges << (r.first.isEmpty() ? QString("-") : r.first);
    QCOMPARE(ranges.join(' '), requests);
    // Takes the number out of the Range: "bytes=524288-" loses 6 characters in front and 1 at the
    // end.
    const qint64 resumed_at = requests == "-" ? 0 : requests.mid(6).chopped(1).toLongLong();
    // Continuing at 1048576 sends 5247201 bytes and at 524288 it sends 5771489; without a resume
    // the whole 6295777 are sent.
    QCOMPARE(store.body_bytes(), LONG_SIZE - resumed_at);
    QVERIFY(part_files_below(dir.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(part_info_path_for(target)));
}

// The lock protects the temporary file and its description along with the target. A second writer
// must find out that it is held before it reads or changes either of them.
void TestSyncClient::kept_beginning_waits_while_another_writer_holds_the_lock() {
    LongFileStore store;
    QVERIFY(store.proxy->ok());
    SyncClient c(store.proxy->proxy_url().toStdString(), fetch_token(*store.proxy));
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath("Film_1/long.bin");
    store.proxy->add_fault({{"path", "/s3/"}, {"count", 1}, {"drop_after_bytes", BREAK_AT}});
    QCOMPARE(outcome_of(c, store.record(c), target), QString("transport"));
    const QByteArray info = read_all(part_info_path_for(target));
    QVERIFY(!info.isEmpty());

    // Another download writes this target now: the kept beginning is not touched.
    QLockFile other(download_lock_path_for(target));
    // A timeout of 0 tries once without waiting. The test plays the other writer itself, with the
    // same lock path that the client uses.
    QVERIFY(other.tryLock(0));
    const qsizetype requests = store.file_requests().size();
    OutputCapture out;
    const DownloadResult r = c.download_file(store.record(c), target, {});
    out.text();
    QCOMPARE(int(r.outcome), int(DownloadOutcome::locked));
    // The refusal came before any file request. The listing made for the new record does not count
    // here, as file_requests() leaves it out.
    QCOMPARE(store.file_requests().size(), requests);
    QCOMPARE(QFileInfo(part_path_for(target)).size(), BREAK_AT);
    QCOMPARE(read_all(part_info_path_for(target)), info);

    other.unlock();
    QCOMPARE(outcome_of(c, store.record(c), target), QString("done"));
    // The beginning is still usable after the refused attempt and is continued from the byte where
    // it broke off.
    QCOMPARE(store.file_requests().last().first, QString("bytes=%1-").arg(BREAK_AT));
    QCOMPARE(read_all(target), pattern_bytes(LONG_SIZE, 11));
    // Both transfers together come to one file, so the locked attempt cost no body bytes.
    QCOMPARE(store.body_bytes(), LONG_SIZE);
}

// A kept beginning is continued only with bytes of its own version: a store that
// answers a Range request with a part of another version (it ignores If-Range,
// or the record names no strong tag to send) must not get it appended. The store
// gives multipart-style tags here, so no MD5 would notice a mixed file.
void TestSyncClient::resumed_file_is_one_version_data() {
    QTest::addColumn<QString>("etag");      // how the record's tag is written
    QTest::addColumn<QString>("fault");     // fault switches of the next attempt
    QTest::addColumn<QString>("requests");  // Range of each request after the break ("-": none)
    const QString rest = QString("bytes=%1-").arg(BREAK_AT);
    // The tag no longer fits the served file, so the server answers the Range with a 200 and the
    // whole new version, which replaces the kept bytes.
    QTest::newRow("strong tag, If-Range honoured: 200 of the new version") << "strong" << "{}" << rest;
    // The 206 starts at the right position, but it belongs to the new version. The client has to
    // notice that from the answer and ask again without a Range.
    QTest::newRow("strong tag, If-Range ignored: 206 of the new version refused")
        << "strong" << R"({"if_range": false})" << rest + " -";
    // In this row and the next two the record has no strong tag that If-Range could carry, so the
    // client must not send a Range in the first place.
    QTest::newRow("weak tag: not resumed") << "weak" << R"({"if_range": false})" << "-";
    QTest::newRow("empty tag: not resumed") << "empty" << R"({"if_range": false})" << "-";
    QTest::newRow("quotes only: not resumed") << "quotes" << R"({"if_range": false})" << "-";
}

void TestSyncClient::resumed_file_is_one_version() {
    QFETCH(QString, etag);
    QFETCH(QString, fault);
    QFETCH(QString, requests);
    // With a limit of 0 the store does not hand out plain MD5 tags, which the check of first.etag
    // confirms.
    LongFileStore store(ordered_json{{"md5_etag_limit", 0}});
    QVERIFY(store.proxy->ok());
    SyncClient c(store.proxy->proxy_url().toStdString(), fetch_token(*store.proxy));
    file_info first = store.record(c);
    QVERIFY(!plain_md5_etag(first.etag));
    // Changed before the first attempt, so that a description written at the break would carry the
    // same tag as the later record. A mismatch between them then cannot be what prevents the
    // resume.
    if (etag == "weak") first.etag = "W/" + first.etag;
    if (etag == "empty") first.etag.clear();
    if (etag == "quotes") first.etag = "\"\"";
    QTemporaryDir dir;
    const QString target = QDir(dir.path()).filePath("Film_1/long.bin");
    store.proxy->add_fault({{"path", "/s3/"}, {"count", 1}, {"drop_after_bytes", BREAK_AT}});
    QCOMPARE(outcome_of(c, first, target), QString("transport"));
    store.proxy->clear_faults();

    // The object changes; the next attempt still holds the old record (with a
    // working link), as a cycle does whose listing came just before the change.
    const QByteArray now_served = pattern_bytes(LONG_SIZE, 12);
    write_file(store.dir.path(), "store/long.bin", now_served);
    file_info next = first;
    next.download_url = store.record(c).download_url;
    ordered_json sw = ordered_json::parse(fault.toStdString());
    sw["path"] = "/s3/";
    store.proxy->add_fault(sw);
    OutputCapture out;
    // Done although the record is old: its size still fits and its tag is no digest to compare
    // with. What matters is that the bytes are all of one version.
    QCOMPARE(outcome_of(c, next, target), QString("done"));
    out.text();
    store.proxy->clear_faults();

    QStringList ranges;
    const auto asked = store.file_requests();
    for (int i = 1; i < asked.size(); ++i) ranges << (asked[i].first.isEmpty() ? QString("-") : asked[i].first);
    QCOMPARE(ranges.join(' '), requests);
    QVERIFY(read_all(target) == now_served);  // one version, whole
    QVERIFY(part_files_below(dir.path()).isEmpty());
}

// A link at a download's temporary file, its description, its target, or on the
// way to them, is never written through: nothing outside the sync folder changes,
// and nothing arrives where a link inside leads.
void TestSyncClient::links_are_not_followed_data() {
    QTest::addColumn<QString>("link");     // where the link is
    QTest::addColumn<QString>("outcome");  // "done" or a card reason
    const QString failed = download_failure_text(DownloadFailure::other);
    QTest::newRow("temporary file links outside") << "part" << "done";
    // A hard link does not show up as a link by its type, and writing to it in place would change
    // the other file's content.
    QTest::newRow("temporary file is a second name of a file outside") << "part hard" << "done";
    QTest::newRow("description links outside") << "info" << "done";
    QTest::newRow("target links outside") << "target" << failed;
    QTest::newRow("folder on the path links outside") << "folder outside" << failed;
    QTest::newRow("folder on the path links inside the folder") << "folder inside" << failed;
}

void TestSyncClient::links_are_not_followed() {
    QFETCH(QString, link);
    QFETCH(QString, outcome);
    LongFileStore store;
    QVERIFY(store.proxy->ok());
    SyncClient c(store.proxy->proxy_url().toStdString(), fetch_token(*store.proxy));
    const file_info f = store.record(c);
    QTemporaryDir dir;
    const QString sync = QDir(dir.path()).filePath("sync");
    const QString outside = QDir(dir.path()).filePath("outside");
    const QByteArray victim_bytes("someone else's file, smaller than the download");
    const QString victim = write_file(outside, "victim.txt", victim_bytes);
    const QString target = QDir(sync).filePath("Film_1/long.bin");
    if (!link.startsWith("folder")) QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    // A description of this very version: a beginning that is a link would be continued.
    const ordered_json d = {{"etag", f.etag.toStdString()}, {"size", f.size}, {"last_modified", f.last_modified.toStdString()},
                            {"boot", boot_session().toStdString()}, {"flushed", victim_bytes.size()}};
    if (link == "part" || link == "part hard") {
        write_json_one_line(part_info_path_for(target), d);
        if (link == "part") MAKE_SYMLINK(victim, part_path_for(target), false);
        else std::filesystem::create_hard_link(fs_path(victim), fs_path(part_path_for(target)));
    }
    if (link == "info")
        MAKE_SYMLINK(write_file(outside, "victim.json", "{}"), part_info_path_for(target), false);
    if (link == "target") MAKE_SYMLINK(victim, target, false);
    if (link == "folder outside") {
        QVERIFY(QDir().mkpath(sync));
        MAKE_SYMLINK(outside, QDir(sync).filePath("Film_1"), true);
    }
    if (link == "folder inside") {
        QVERIFY(QDir().mkpath(QDir(sync).filePath("Other_2")));
        MAKE_SYMLINK(QDir(sync).filePath("Other_2"), QDir(sync).filePath("Film_1"), true);
    }
    auto listing = [](const QString& folder) {
        QStringList names;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) names << it.next();
        names.sort();
        return names;
    };
    const QStringList outside_before = listing(outside);

    OutputCapture out;
    QString got;
    try {
        const DownloadResult r = c.download_file(f, target, {}, nullptr, {}, sync);
        got = r.ok() ? QString("done") : download_failure_text(r.failure);
    } catch (const TransportError&) {
        got = "transport";
    }
    out.text();
    QCOMPARE(got, outcome);
    QCOMPARE(read_all(victim), victim_bytes);
    QCOMPARE(listing(outside), outside_before);
    if (link == "info") QCOMPARE(read_all(QDir(outside).filePath("victim.json")), QByteArray("{}"));
    if (link == "folder inside") QVERIFY(listing(QDir(sync).filePath("Other_2")).isEmpty());
    if (outcome == "done") {
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(read_all(target), pattern_bytes(LONG_SIZE, 11));
        QVERIFY(part_files_below(sync).isEmpty());
    } else {
        QVERIFY(QFileInfo(link == "target" ? target : QDir(sync).filePath("Film_1")).isSymLink());  // left alone
    }
}

// Starts a QCoreApplication, so no display is needed. The .moc file is included after it because a
// class with Q_OBJECT that is defined in a .cpp file needs its generated code in the same file.
QTEST_GUILESS_MAIN(TestSyncClient)
#include "test_sync_client.moc"
