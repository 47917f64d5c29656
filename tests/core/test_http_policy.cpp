// The one network policy every request follows, against misbehaving answers of
// the stand-in server, and the one entry point for outside JSON.
#include "backend/bubble_client.h"
#include "core/http.h"
#include "core/json_input.h"
#include "sync/sync_client.h"
#include "support/test_support.h"

#include <QtTest>

namespace {

// Folds success and the three policy exceptions into one value, so a table row can name the
// expected ending.
enum class Outcome { ok, refused, too_large, transport };

// The switch has no default, which lets the compiler warn when a new Outcome lacks a name; the
// final return covers values outside the enum.
const char* outcome_name(Outcome o) {
    switch (o) {
    case Outcome::ok: return "ok";
    case Outcome::refused: return "UrlRefused";
    case Outcome::too_large: return "ResponseTooLarge";
    case Outcome::transport: return "TransportError";
    }
    return "?";
}

// What a request ended in, and the message of its failure.
std::pair<Outcome, std::string> fetch(HttpRequest req, bool streamed) {
    // Only the three policy exceptions are translated. Anything else escapes and fails the test
    // instead of passing as a known outcome.
    try {
        if (streamed) {
            HttpSession s;
            // The sink accepts every chunk, so a failed stream comes from the transfer or the
            // policy and not from the receiver.
            s.stream(req, [](const char*, size_t) { return true; });
        } else {
            (void)http_request(req);
        }
        return {Outcome::ok, {}};
    } catch (const UrlRefused& e) {
        return {Outcome::refused, e.what()};
    } catch (const ResponseTooLarge& e) {
        return {Outcome::too_large, e.what()};
    } catch (const TransportError& e) {
        return {Outcome::transport, e.what()};
    }
}

}  // namespace

// Lets Qt Test carry an Outcome in a data column and fetch it back. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class TestHttpPolicy : public QObject {
    Q_OBJECT
    std::unique_ptr<DevProxy> dp;
    std::string base;

private slots:
    // Qt Test calls this before the data functions, so policy_data() can already build its URLs
    // from base.
    void initTestCase() {
        dp = std::make_unique<DevProxy>(ordered_json{
            {"accounts", {{{"account_key", "k1"}, {"token_lifetime", 120}, {"events", {"e1"}}}}}});
        QVERIFY(dp->ok());
        base = dp->base_url().toStdString();
    }

    void policy_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<qlonglong>("max_body");
        QTest::addColumn<Outcome>("expected");
        const QString b = QString::fromStdString(base);
        const qlonglong json = JSON_BODY_LIMIT;
        QTest::newRow("plain answer") << b + "/hostile/bytes?n=1000" << json << Outcome::ok;
        QTest::newRow("local file") << "file:///etc/passwd" << json << Outcome::refused;
        QTest::newRow("unknown scheme") << "gopher://127.0.0.1/x" << json << Outcome::refused;
        QTest::newRow("no scheme") << "127.0.0.1/x" << json << Outcome::refused;
        // The first URL is an acceptable http address, so the scheme check has to be repeated for
        // the redirect target.
        QTest::newRow("redirect to a local file") << b + "/hostile/redirect?to=file:///etc/passwd" << json
                                                  << Outcome::refused;
        QTest::newRow("redirect to another scheme") << b + "/hostile/redirect?to=ftp://127.0.0.1/x" << json
                                                    << Outcome::refused;
        // Five redirects are followed and the sixth is refused, reported as UrlRefused rather than
        // as a transport error.
        QTest::newRow("five redirects") << b + "/hostile/chain?n=5" << json << Outcome::ok;
        QTest::newRow("six redirects") << b + "/hostile/chain?n=6" << json << Outcome::refused;
        // 33554433 is 32 MiB plus one byte. This row and the next hold only while JSON_BODY_LIMIT
        // is at most 32 MiB; raise the sizes along with the limit.
        QTest::newRow("announced beyond the limit") << b + "/hostile/bytes?n=33554433" << json << Outcome::too_large;
        // With no length announced, the limit can only be enforced by counting bytes as they
        // arrive.
        QTest::newRow("unannounced beyond the limit") << b + "/hostile/bytes?n=33554433&length=0" << json
                                                      << Outcome::too_large;
        // The limit is inclusive: 4096 bytes pass a limit of 4096, and 4097 do not.
        QTest::newRow("exactly the limit") << b + "/hostile/bytes?n=4096&length=0" << qlonglong(4096) << Outcome::ok;
        QTest::newRow("one byte beyond") << b + "/hostile/bytes?n=4097&length=0" << qlonglong(4096)
                                         << Outcome::too_large;
        // A max_body of 0 switches the limit off; 40000000 bytes is more than the rows above are
        // allowed.
        QTest::newRow("no limit") << b + "/hostile/bytes?n=40000000" << qlonglong(0) << Outcome::ok;
        // A body that ends early must not be handed over as a complete answer.
        QTest::newRow("shorter than announced") << b + "/hostile/announce?n=1000" << json << Outcome::transport;
    }

    // Every case the same way for whole answers and for streamed downloads.
    void policy() {
        QFETCH(QString, url);
        QFETCH(qlonglong, max_body);
        QFETCH(Outcome, expected);
        for (const bool streamed : {false, true}) {
            HttpRequest req;
            req.url = url.toStdString();
            req.max_body = max_body;
            const auto [got, message] = fetch(req, streamed);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("%1: %2 (%3) instead of %4")
                                                     .arg(streamed ? "streamed" : "whole", outcome_name(got),
                                                          QString::fromStdString(message), outcome_name(expected))));
            // A failure never names the address it refused.
            QVERIFY(message.find("passwd") == std::string::npos);
            // Transport failures may name the host; a refusal or a size failure may not. On
            // success the message is empty, so both checks pass.
            QVERIFY(message.find("127.0.0.1") == std::string::npos || got == Outcome::transport);
        }
    }

    // A body that crawls is given up after the low-speed time.
    void crawling_body_is_given_up() {
        HttpRequest req;
        req.url = base + "/hostile/slow?n=200&bps=20";
        // The total timeout is set to 0 so that the low-speed time is what ends the transfer.
        req.timeout_s = 0;
        req.low_speed_time_s = 2;
        QCOMPARE(int(fetch(req, false).first), int(Outcome::transport));
        QCOMPARE(int(fetch(req, true).first), int(Outcome::transport));
    }

    // Without redirects a 307 is an answer, and the target is never asked.
    void post_without_redirects() {
        HttpRequest req;
        req.method = "POST";
        req.url = base + "/hostile/redirect?status=307&to=" + base + "/prod/auth/token";
        req.body = "{\"account_key\": \"k1\"}";
        req.follow_redirects = false;
        QCOMPARE(http_request(req).status, 307L);
        // The counter must be absent altogether, so this test has to run before those that sign in
        // through the same server. Qt Test runs slots in the order they are declared.
        QVERIFY(!dp->stats()["counters"].contains("requests POST /prod/auth/token"));
    }

    // The key exchange refuses to follow a redirect: the key would go wherever it points.
    void key_exchange_refuses_redirects() {
        // The fault answers one request only, which leaves the second client below a normal
        // exchange.
        dp->add_fault({{"path", "/prod/auth/token"}, {"status", 307}, {"count", 1}});
        try {
            // The constructor itself performs the key exchange, so the exception is expected here
            // and no method needs calling.
            BubbleClient c(dp->proxy_url().toStdString(), "k1");
            QFAIL("a 307 answer signed in");
        } catch (const AuthConnectionError& e) {
            QVERIFY(std::string(e.what()).find("307") != std::string::npos);
        }
        BubbleClient again(dp->proxy_url().toStdString(), "k1");  // the next exchange works
        QVERIFY(!again.jwt().empty());
    }

    void loopback_urls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1 with port") << "http://127.0.0.1:8765/prod" << true;
        // The whole 127.x.x.x range counts as loopback, not just 127.0.0.1.
        QTest::newRow("127.1.2.3") << "http://127.1.2.3/" << true;
        QTest::newRow("localhost") << "http://LOCALHOST/prod" << true;
        QTest::newRow("ipv6") << "http://[::1]:80/" << true;
        // The text before the @ is user info; the host here is evil.example. A check on how the
        // URL begins would get this row and the next one wrong.
        QTest::newRow("user info does not count") << "http://127.0.0.1@evil.example/" << false;
        QTest::newRow("prefix of a name") << "http://127.0.0.1.evil.example/" << false;
        QTest::newRow("remote host") << "http://api.example.com/prod" << false;
        QTest::newRow("no scheme") << "127.0.0.1" << false;
    }

    void loopback_urls() {
        QFETCH(QString, url);
        QFETCH(bool, loopback);
        QCOMPARE(is_loopback_url(url.toStdString()), loopback);
    }

    // The proxy's address: https anywhere, http only to this computer. The
    // refusal comes before any request (no host below is ever asked).
    void proxy_urls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // Names ending in .invalid are reserved and never resolve, so even an accidental request
        // would reach no real host.
        QTest::newRow("https remote") << "https://api.example.invalid/prod" << true;
        QTest::newRow("https upper case") << "HTTPS://api.example.invalid/prod" << true;
        QTest::newRow("https loopback") << "https://127.0.0.1:8443/prod" << true;
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8765/prod" << true;
        QTest::newRow("http 127.8.9.10") << "http://127.8.9.10/prod" << true;
        QTest::newRow("http localhost") << "http://localhost:8765/prod" << true;
        QTest::newRow("http [::1]") << "http://[::1]:8765/prod" << true;
        QTest::newRow("http remote") << "http://api.example.invalid/prod" << false;
        QTest::newRow("HTTP remote") << "HTTP://api.example.invalid/prod" << false;
        QTest::newRow("http name starting 127") << "http://127.0.0.1.example.invalid/prod" << false;
        QTest::newRow("http user info 127") << "http://127.0.0.1@api.example.invalid/prod" << false;
        QTest::newRow("http mapped address") << "http://[::ffff:7f00:1]/prod" << false;
        QTest::newRow("ftp loopback") << "ftp://127.0.0.1/prod" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ws remote") << "ws://api.example.invalid/prod" << false;
        QTest::newRow("no scheme") << "127.0.0.1:8765/prod" << false;
        QTest::newRow("empty") << "" << false;
    }

    void proxy_urls() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        const std::string u = url.toStdString();
        try {
            // Returning normally means the address is allowed, so each way out of the try block
            // checks the flag.
            require_secure_proxy_url(u);
            QVERIFY(allowed);
        } catch (const InsecureProxyUrl& e) {
            QVERIFY(!allowed);
            // The text is compared exactly, so rewording the message means changing it here as
            // well.
            QCOMPARE(QString::fromUtf8(e.what()), QString("Proxy-Adresse muss mit https:// beginnen"));
        }
        // Both clients refuse it when they are made, before any key or token is sent.
        if (!allowed) {
            // The default of 0 is needed when this test runs alone, since the counter may not
            // exist before a first exchange.
            const long long before = dp->stats()["counters"].value("auth_token", 0LL);
            QVERIFY_THROWS_EXCEPTION(InsecureProxyUrl, BubbleClient(u, "k1"));
            QVERIFY_THROWS_EXCEPTION(InsecureProxyUrl, SyncClient(u, "token"));
            QCOMPARE(dp->stats()["counters"].value("auth_token", 0LL), before);
        } else if (is_loopback_url(u) && u.rfind("http://", 0) == 0) {
            // Only the plain http loopback rows get here. SyncClient can be built without a server
            // behind the address, whereas BubbleClient would try to sign in at once.
            SyncClient c(u, "token");  // made without a request
            QCOMPARE(c.proxy, u);
        }
    }

    // The stand-in itself (http on 127.0.0.1) signs in as before.
    void loopback_http_proxy_signs_in() {
        BubbleClient c(dp->proxy_url().toStdString(), "k1");
        QVERIFY(!c.jwt().empty());
    }

    void bounded_json_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // Depth is inclusive at 64, and the row with 65 objects shows that objects count like
        // arrays.
        QTest::newRow("64 levels") << QByteArray(64, '[') + QByteArray(64, ']') << true;
        QTest::newRow("65 levels") << QByteArray(65, '[') + QByteArray(65, ']') << false;
        QTest::newRow("a million levels") << QByteArray(1000000, '[') << false;
        QTest::newRow("objects 65 levels") << QByteArray("{\"a\":").repeated(65) + "1" + QByteArray(65, '}') << false;
        // SECRET and Signature are markers that bounded_json() searches for in the error text. A
        // parser message quoting the last text it read would reveal them.
        QTest::newRow("cut inside a URL") << QByteArray("{\"files\": [{\"download_url\": \"https://s3.example/SECRET?X-Amz-Signature=")
                                          << false;
        QTest::newRow("control character in a string") << QByteArray("{\"a\": \"SECRET\x01\"}") << false;
        QTest::newRow("bad escape") << QByteArray("{\"a\": \"\\uD800SECRET\"}") << false;
        // The number itself stands for the secret here: the library's own text would quote it.
        QTest::newRow("number out of range") << QByteArray("{\"tag_name\": 74648308e7648308}") << false;
    }

    // Deep nesting is refused before anything recurses; errors never quote the input.
    void bounded_json() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        try {
            (void)parse_json_input(std::string_view(text.constData(), size_t(text.size())));
            // Reached only when parsing returned, so a row that should be refused fails here.
            QVERIFY(accepted);
        } catch (const JsonInputError& e) {
            QVERIFY2(!accepted, e.what());
            const std::string m = e.what();
            // Each marker belongs to a row above; a new row with other sensitive text needs its
            // own search here.
            QVERIFY2(m.find("SECRET") == std::string::npos && m.find("Signature") == std::string::npos &&
                         m.find("74648308") == std::string::npos,
                     e.what());
        }
    }

    void json_size_limit() {
        // The text is 2002 bytes, nearly all blanks. Whitespace counts towards the limit of 1000,
        // while under 4000 it parses to an empty array.
        const std::string big = "[" + std::string(2000, ' ') + "]";
        QVERIFY_THROWS_EXCEPTION(JsonInputError, (void)parse_json_input(big, 1000));
        QCOMPARE(parse_json_input(big, 4000).size(), size_t(0));
    }

    // A deeply nested answer from the server is refused by the client, not by a crash.
    void deep_answer_from_the_server() {
        HttpRequest req;
        req.url = base + "/hostile/deep?depth=200000";
        // Fetching stands outside the exception check: the download itself has to succeed, and the
        // refusal has to come from parsing.
        const HttpResponse r = http_request(req);
        QVERIFY_THROWS_EXCEPTION(JsonInputError, (void)parse_json_input(r.body));
    }
};

// Runs the tests with a core application and no GUI, so no display is needed. The .moc include
// below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHttpPolicy)
#include "test_http_policy.moc"
