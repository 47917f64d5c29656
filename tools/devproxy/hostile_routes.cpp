/*
 * Registers handlers whose answers are built from the query string alone: redirects, bodies of
 * chosen size, pace or framing, and deeply nested JSON. Numbers are read through param, which
 * supplies a default, and each handler then limits them to a range it can work with. The handlers
 * capture nothing from dp, so they need no lock and no scenario data. Longer bodies are produced
 * by providers that the server calls repeatedly until the body is complete or a provider returns
 * false.
 */
#include "devproxy.h"

#include <algorithm>
#include <thread>

// Answers that a misbehaving or hostile server could give, for the tests of the
// client's network policy and parsers:
//   GET|POST /hostile/redirect?to=URL[&status=302]   redirect anywhere (any scheme)
//   GET /hostile/chain?n=N                            N redirects, then 10 bytes
//   GET /hostile/bytes?n=N[&length=0]                 N bytes of "x" (length=0: no Content-Length)
//   GET /hostile/announce?n=N                         announces N bytes in Content-Length, sends 10
//   GET /hostile/slow?n=N&bps=B                       N bytes at B bytes per second
//   GET /hostile/deep?depth=D                         JSON arrays nested D deep
namespace {

// Missing, non-numeric and out-of-range values all give the fallback. stoll stops at the first
// character that is not a digit, so "12abc" counts as 12.
long long param(const httplib::Request& req, const char* name, long long fallback) {
    if (!req.has_param(name)) return fallback;
    try {
        return std::stoll(req.get_param_value(name));
    } catch (const std::exception&) {
        return fallback;
    }
}

// The target goes into Location unchecked, so a test can name any scheme or host; without "to" the
// header value is empty.
void redirect(const httplib::Request& req, httplib::Response& res) {
    res.status = int(param(req, "status", 302));
    res.set_header("Location", req.get_param_value("to"));
    res.set_content("", "text/plain");
}

}  // namespace

void register_hostile_routes(DevProxy& dp) {
    auto& s = dp.server;
    s.Get("/hostile/redirect", redirect);
    s.Post("/hostile/redirect", redirect);

    s.Get("/hostile/chain", [](const httplib::Request& req, httplib::Response& res) {
        // The count travels in the URL, so no state is kept between requests: n=2 leads to n=1,
        // then to n=0, which returns the body after two redirects.
        const long long n = param(req, "n", 1);
        if (n <= 0) {
            res.set_content(std::string(10, 'x'), "application/octet-stream");
            return;
        }
        res.status = 302;
        res.set_header("Location", "/hostile/chain?n=" + std::to_string(n - 1));
    });

    s.Get("/hostile/bytes", [](const httplib::Request& req, httplib::Response& res) {
        const auto n = static_cast<size_t>(std::max(0LL, param(req, "n", 0)));
        if (param(req, "length", 1) == 0) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [n, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                                 static const std::string block(64 * 1024, 'x');
                                                 // sent lives in the closure and carries the position
                                                 // from call to call. With n=0 the first call already
                                                 // ends the body.
                                                 if (sent >= n) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const size_t take = std::min(block.size(), n - sent);
                                                 sent += take;
                                                 return sink.write(block.data(), take);
                                             });
            return;
        }
        res.set_content_provider(n, "application/octet-stream", [n](size_t offset, size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            // Writes at most one block per call and relies on being called again with the new
            // offset: 100000 bytes go out as 65536 and then 34464.
            return sink.write(block.data(), std::min(block.size(), n - offset));
        });
    });

    s.Get("/hostile/announce", [](const httplib::Request& req, httplib::Response& res) {
        // At least 10, so the announced length is never below what is sent. With n=10 the answer
        // is complete; with n=50 the connection closes 40 bytes short.
        const auto n = static_cast<size_t>(std::max(10LL, param(req, "n", 10)));
        res.set_content_provider(n, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= 10) return false;  // closes the connection short of the announced length
            return sink.write("xxxxxxxxxx", 10 - offset);
        });
    });

    s.Get("/hostile/slow", [](const httplib::Request& req, httplib::Response& res) {
        const auto n = static_cast<size_t>(std::max(0LL, param(req, "n", 100)));
        // The minimum of 1 avoids a division by zero in the pause below, which is 100 ms per byte
        // at the default of 10.
        const auto bps = std::max(1LL, param(req, "bps", 10));
        res.set_content_provider(n, "application/octet-stream", [bps](size_t, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / bps));
            return sink.write("x", 1);
        });
    });

    s.Get("/hostile/deep", [](const httplib::Request& req, httplib::Response& res) {
        // The cap limits the body to 20 million characters, as each level takes two brackets. A
        // depth of 3 gives [[[]]].
        const auto depth = static_cast<size_t>(std::clamp(param(req, "depth", 100), 0LL, 10'000'000LL));
        res.set_content(std::string(depth, '[') + std::string(depth, ']'), "application/json");
    });
}
