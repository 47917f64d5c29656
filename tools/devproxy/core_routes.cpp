/*
 * Gives the test server its fault injection, request counting, control interface, token exchange
 * and picture serving. For each request the pre-routing handler picks at most one fault and either
 * answers at once or lets the route run. The post-routing handler may then spoil the finished
 * answer according to that same fault. Faults, counters and recorded requests are shared between
 * server threads and are touched here under `dp.mu`, which is released before any sleeping.
 */
#include "devproxy.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Missing keys take neutral defaults: an empty object matches every path and method without limit
// and changes nothing. A count of -1 means unlimited, and -1 in the byte fields means unset,
// because 0 is a meaningful value there. A key of the wrong JSON type makes value() throw.
Fault parse_fault(const ordered_json& j) {
    Fault f;
    f.path = j.value("path", std::string());
    f.method = j.value("method", std::string());
    f.count = j.value("count", -1);
    f.status = j.value("status", 0);
    // A body that is not a string is sent as its JSON text, so tests can write an object directly.
    f.body = j.contains("body") ? (j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump()) : "";
    f.body_bytes = j.value("body_bytes", -1LL);
    f.delay_ms = j.value("delay_ms", 0);
    f.drop_after_bytes = j.value("drop_after_bytes", -1LL);
    f.malformed = j.value("malformed", false);
    f.throttle_bps = j.value("throttle_bps", 0LL);
    f.no_content_length = j.value("no_content_length", false);
    f.short_body_bytes = j.value("short_body_bytes", 0LL);
    f.range = j.value("range", true);
    f.if_range = j.value("if_range", true);
    f.range_start_shift = j.value("range_start_shift", 0LL);
    return f;
}

// The counter key of a path: its last segment removed ("/prod/speaker/abc" ->
// "/prod/speaker"), so parallel requests of one kind are counted together.
std::string route_key(const std::string& path) {
    // A path with its only slash in front, such as "/camera.mjpg", is kept whole, since cutting it
    // would leave an empty key. "/prod/stage/7/speaker" becomes "/prod/stage/7", so such routes
    // are counted per stage.
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? path : path.substr(0, slash);
}

// Whether the request this server thread handles now is counted in `in_flight`.
bool& counted_in_flight() {
    // One server thread runs the handlers of a request from start to end and later serves other
    // requests, so the flag has to be cleared when its request is finished.
    thread_local bool counted = false;
    return counted;
}

// Called from both the post-routing handler and the logger. The first call lowers the count and
// clears the flag, so the second does nothing; control requests never set the flag. The key must
// be built as in the pre-routing handler, or another counter would go down.
void end_in_flight(DevProxy& dp, const httplib::Request& req) {
    if (!counted_in_flight()) return;
    counted_in_flight() = false;
    std::lock_guard lock(dp.mu);
    --dp.in_flight[route_key(req.path)];
}

}  // namespace

// The handlers keep a reference to `dp`, so it must outlive the server's use of them.
void register_core_routes(DevProxy& dp) {
    auto& s = dp.server;

    // Faults are looked up before routing; the picked one stays visible to the
    // handler (dropped bodies, throttling) through DevProxy::current_fault().
    s.set_pre_routing_handler([&dp](const httplib::Request& req, httplib::Response& res) {
        // Without this reset, a request that matches no fault would still see the one picked
        // earlier.
        DevProxy::current_fault().reset();
        // Range is answered by send_file alone (with its fault switches), from the
        // header's text. The library would apply the parsed ranges to every answer
        // a second time: to a file's part already cut, and to error bodies (a 403
        // to a Range request would become a 416). The request object is the
        // server's own, not a constant one.
        const_cast<httplib::Request&>(req).ranges.clear();
        // Control requests are neither counted nor faulted, so a test can still clear a fault
        // whose empty path matches everything.
        const bool control = req.path.rfind("/__control/", 0) == 0;
        if (!control) {
            std::lock_guard lock(dp.mu);
            ++dp.counters["requests " + req.method + " " + req.path];
            const std::string key = route_key(req.path);
            const int now = ++dp.in_flight[key];
            dp.in_flight_max[key] = std::max(dp.in_flight_max[key], now);
            counted_in_flight() = true;
            // The first live match in the order of posting wins. The loop works on references, so
            // the countdown lasts: a count of 2 hits two requests, then stays at 0 and is skipped,
            // which lets a later matching fault take over. Negative counts are never lowered.
            for (auto& f : dp.faults) {
                if (f.count == 0) continue;
                if (req.path.rfind(f.path, 0) != 0) continue;
                if (!f.method.empty() && f.method != req.method) continue;
                if (f.count > 0) --f.count;
                DevProxy::current_fault() = f;
                break;
            }
        }
        const auto& fault = DevProxy::current_fault();
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        // The lock is already released, so a delayed request does not hold up others. It does
        // count as in flight while it sleeps, and without a forced status the normal route runs
        // afterwards.
        if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
        // A generated body takes precedence over a fixed "body" text.
        if (fault->status > 0 && fault->body_bytes >= 0) {
            res.status = fault->status;
            const auto length = static_cast<size_t>(fault->body_bytes);
            const long long drop = fault->drop_after_bytes;
            res.set_content_provider(length, "application/xml",
                                     [length, drop](size_t offset, size_t, httplib::DataSink& sink) {
                                         // This test comes before the subtraction below, which
                                         // would wrap around for an offset past the limit. With
                                         // body_bytes 200000 and drop_after_bytes 100000, the
                                         // calls send 65536 and 34464 bytes, then the third gives
                                         // false and the announced length is never reached.
                                         if (drop >= 0 && offset >= static_cast<size_t>(drop)) return false;
                                         static const std::string filler(64 * 1024, 'x');
                                         size_t n = std::min(filler.size(), length - offset);
                                         if (drop >= 0) n = std::min(n, static_cast<size_t>(drop) - offset);
                                         return sink.write(filler.data(), n);
                                     });
            return httplib::Server::HandlerResponse::Handled;
        }
        if (fault->status > 0) {
            res.status = fault->status;
            res.set_content(fault->body.empty() ? std::string(R"({"error": "fault"})") : fault->body,
                            "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Malformed JSON and dropped connections for answers built in memory.
    s.set_post_routing_handler([&dp](const httplib::Request& req, httplib::Response& res) {
        // The answer is complete but not yet sent: the request stops counting as
        // in flight here, so a client that starts its next request as soon as it
        // has this answer is never counted twice.
        end_in_flight(dp, req);
        const auto& fault = DevProxy::current_fault();
        // A forced status already has its final answer from the pre-routing handler.
        if (!fault || fault->status > 0) return;
        // This runs before the drop below, so both can combine: with drop_after_bytes 5 the client
        // gets only {"tok.
        if (fault->malformed) {
            res.headers.erase("Content-Length");
            res.set_content(R"({"token": "unterminated)", "application/json");
        }
        // Answers that come from a content provider are left alone here. For the others the header
        // announces the full size while only `keep` bytes follow: a body of 100 bytes with a limit
        // of 30 breaks off after 30, so the client sees a broken transfer, not a short but
        // complete answer. A limit beyond the body's size sends it whole.
        if (fault->drop_after_bytes >= 0 && !res.body.empty() && !res.content_provider_) {
            const std::string body = res.body;
            const auto keep = static_cast<size_t>(std::min<long long>(fault->drop_after_bytes, (long long)body.size()));
            res.body.clear();
            res.headers.erase("Content-Length");
            res.set_header("Content-Length", std::to_string(body.size()));
            res.set_content_provider(body.size(), res.get_header_value("Content-Type"),
                                     [body, keep](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= keep) return false;
                                         return sink.write(body.data() + offset, keep - offset);
                                     });
        }
    });

    // Releases the count if the post-routing handler has not already done so.
    s.set_logger([&dp](const httplib::Request& req, const httplib::Response&) { end_in_flight(dp, req); });

    // --- control interface for tests ----------------------------------------
    s.Post("/__control/fault", [&dp](const httplib::Request& req, httplib::Response& res) {
        // Parsing comes before the lock and the push, so invalid JSON throws with the fault list
        // unchanged.
        const Fault f = parse_fault(ordered_json::parse(req.body));
        std::lock_guard lock(dp.mu);
        dp.faults.push_back(f);
        res.set_content("{}", "application/json");
    });
    // Requests already under way keep their own copy of the fault they picked.
    s.Post("/__control/clear_faults", [&dp](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(dp.mu);
        dp.faults.clear();
        res.set_content("{}", "application/json");
    });
    s.Get("/__control/recorded", [&dp](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(dp.mu);
        res.set_content(dp.recorded.dump(), "application/json");
    });
    s.Get("/__control/stats", [&dp](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(dp.mu);
        // The three maps are read under one lock, so they belong to the same moment. This request
        // is not among them, being a control request.
        ordered_json j = {{"counters", dp.counters}, {"in_flight", dp.in_flight}, {"in_flight_max", dp.in_flight_max}};
        res.set_content(j.dump(), "application/json");
    });
    s.Post("/__control/scenario", [&dp](const httplib::Request& req, httplib::Response& res) {
        dp.set_scenario(ordered_json::parse(req.body));
        res.set_content("{}", "application/json");
    });

    // --- key exchange ---------------------------------------------------------
    // POST /prod/auth/token {"account_key": "..."} -> {"token", "expires_in", "events"}
    s.Post(dp.prefix + "/auth/token", [&dp](const httplib::Request& req, httplib::Response& res) {
        dp.count("auth_token");
        ordered_json body;
        try {
            body = ordered_json::parse(req.body);
        } catch (const std::exception&) {
            send_json(res, {{"error", "invalid JSON"}}, 400);
            return;
        }
        // value() throws on anything but an object, so a body such as [1] is looked up with an
        // empty key instead.
        const std::string key = body.is_object() ? body.value("account_key", std::string()) : std::string();
        const auto account = dp.find_account(key);
        if (!account) {
            send_json(res, {{"error", "invalid account key"}}, 403);
            return;
        }
        // The same number goes to the issued token and to "expires_in", so the client is told the
        // lifetime that was requested for it.
        const double lifetime = account->record.value("token_lifetime", 3600.0);
        const std::string token = dp.issue_token(key, lifetime);
        ordered_json answer = {{"token", token}, {"expires_in", lifetime}};
        answer["events"] = account->record.value("events", ordered_json::array());
        send_json(res, answer);
    });

    // --- static files (speaker photos and the like) ---------------------------
    s.Get(R"(/static/(.+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        const ordered_json sc = dp.scenario_copy();
        const fs::path root = dp.resolve(sc.value("static_dir", std::string(".")));
        const fs::path file = root / req.matches[1].str();
        // The pattern accepts slashes and "..", and joining with an absolute path would discard
        // `root`, so the joined path has to be checked before the file is sent. A refusal looks
        // like a missing file.
        if (!path_inside(root, file)) {
            send_json(res, {{"error", "not found"}}, 404);
            return;
        }
        send_file(req, res, file);
    });

    // --- photos cut from the sample photos ------------------------------------
    // "photos": {"anna.jpg": {"file": "sample1.jpg", "crop": [x, y, w, h]}}; "file"
    // is resolved against "samples_dir" (default: $ORVI_SAMPLES_DIR, then base_dir).
    s.Get(R"(/photos/([^/]+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        const ordered_json sc = dp.scenario_copy();
        const std::string name = req.matches[1].str();
        // The name is only a key into the scenario's map and never becomes part of a path. The
        // check must come first, because reading a missing key from a constant JSON object is
        // undefined.
        if (!sc.contains("photos") || !sc["photos"].contains(name)) {
            send_json(res, {{"error", "not found"}}, 404);
            return;
        }
        const ordered_json photo_spec = sc["photos"][name];
        std::string samples = sc.value("samples_dir", std::string());
        if (samples.empty()) {
            const char* env = std::getenv("ORVI_SAMPLES_DIR");
            samples = env ? env : dp.base_dir().string();
        }
        const fs::path file = fs::path(dp.resolve(samples)) / photo_spec.value("file", std::string());
        cv::Mat img = cv::imread(file.string(), cv::IMREAD_COLOR);
        // imread reports an unreadable file through an empty image, not an exception.
        if (img.empty()) {
            send_json(res, {{"error", "not found"}}, 404);
            return;
        }
        if (photo_spec.contains("crop") && photo_spec["crop"].size() == 4) {
            cv::Rect r(photo_spec["crop"][0].get<int>(), photo_spec["crop"][1].get<int>(), photo_spec["crop"][2].get<int>(),
                       photo_spec["crop"][3].get<int>());
            // Cuts the crop to the picture: [900, 700, 200, 200] on a 1000x800 image leaves
            // 100x100. Without it, a crop reaching over the edge would make OpenCV throw.
            r &= cv::Rect(0, 0, img.cols, img.rows);
            img = img(r).clone();
        }
        // Applied after the crop, so the width is that of the cut part, and the height follows its
        // proportions: 400x300 at width 200 gives 300 * 200 / 400 = 150.
        if (photo_spec.contains("width")) {
            const int w = photo_spec["width"].get<int>();
            cv::resize(img, img, cv::Size(w, img.rows * w / std::max(1, img.cols)), 0, 0, cv::INTER_CUBIC);
        }
        std::vector<uchar> jpg;
        cv::imencode(".jpg", img, jpg, {cv::IMWRITE_JPEG_QUALITY, 92});
        res.set_content(std::string(jpg.begin(), jpg.end()), "image/jpeg");
    });
}
