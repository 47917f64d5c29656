// The stand-in server's own plumbing: key exchange, bearer check, faults, static files.
#include "core/http.h"
#include "support/test_support.h"

#include <QtTest>

#include <tuple>

class TestDevproxyCore : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;

    // Needs dp from initTestCase(). An HTTP error status comes back in the response, while a
    // broken connection throws, so callers check the two differently.
    HttpResponse post_key(const std::string& key) {
        HttpRequest r;
        r.method = "POST";
        r.url = dp->proxy_url().toStdString() + "/auth/token";
        r.headers = {"Content-Type: application/json"};
        r.body = ordered_json{{"account_key", key}}.dump();
        return http_request(r);
    }

private slots:
    void initTestCase() {
        // The account's token_lifetime of 120 is what key_exchange() expects back as expires_in.
        dp = std::make_unique<DevProxy>(ordered_json{
            {"accounts", {{{"account_key", "k1"}, {"token_lifetime", 120}, {"events", {"e1", "e2"}}}}},
            {"static_dir", "."}});
        QVERIFY(dp->ok());
    }

    void key_exchange() {
        const HttpResponse ok = post_key("k1");
        QCOMPARE(ok.status, 200L);
        const auto j = ordered_json::parse(ok.body);
        QVERIFY(!j["token"].get<std::string>().empty());
        QCOMPARE(j["expires_in"].get<double>(), 120.0);
        QCOMPARE(j["events"].size(), size_t(2));
        QCOMPARE(post_key("wrong").status, 403L);
        // The refused key is counted too: one good and one wrong exchange make at least 2.
        QVERIFY(dp->stats()["counters"]["auth_token"].get<int>() >= 2);
    }

    void faults_status_count_and_drop() {
        // A count of 1 uses the fault up on the first matching request, so the second exchange
        // succeeds.
        dp->add_fault({{"path", "/prod/auth/token"}, {"status", 500}, {"count", 1}});
        QCOMPARE(post_key("k1").status, 500L);
        QCOMPARE(post_key("k1").status, 200L);
        dp->add_fault({{"path", "/prod/auth/token"}, {"malformed", true}, {"count", 1}});
        // The malformed answer still arrives as a complete response; only parsing it fails.
        // std::ignore takes the result that would otherwise be discarded.
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, std::ignore = ordered_json::parse(std::string(post_key("k1").body)));
        // Cutting the connection mid-answer must surface as TransportError, not as a short body.
        dp->add_fault({{"path", "/prod/auth/token"}, {"drop_after_bytes", 5}, {"count", 1}});
        QVERIFY_THROWS_EXCEPTION(TransportError, post_key("k1"));
        QCOMPARE(post_key("k1").status, 200L);
        dp->clear_faults();
    }

    void connection_refused_is_transport_error() {
        HttpRequest r;
        // Relies on nothing listening on port 1 of this machine; the timeout bounds the wait if
        // the refusal is not immediate.
        r.url = "http://127.0.0.1:1/nothing";
        r.timeout_s = 2;
        QVERIFY_THROWS_EXCEPTION(TransportError, http_request(r));
    }

    void path_segment_encoding() {
        QCOMPARE(path_segment("1695junk7x123"), std::string("1695junk7x123"));
        QCOMPARE(path_segment("a/b?c#d"), std::string("a%2Fb%3Fc%23d"));
        // Left as it is, ".." would be read as a step up to the parent path.
        QCOMPARE(path_segment(".."), std::string("%2E%2E"));
    }
};

QTEST_GUILESS_MAIN(TestDevproxyCore)
#include "test_devproxy_core.moc"
