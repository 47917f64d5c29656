#pragma once
// orvi-devproxy: a local stand-in of the auth proxy, the event backend behind it,
// the file store and the release feed, driven by a JSON scenario file.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

using ordered_json = nlohmann::ordered_json;

// A fault switch: applies to requests whose path starts with `path` (and whose
// method is `method`, when given), for the next `count` requests (-1: all).
struct Fault {
    std::string path;
    std::string method;
    int count = -1;
    int status = 0;              // answer with this status (and `body`) instead
    std::string body;            // body of that answer; default {"error": "fault"}
    long long body_bytes = -1;   // instead of `body`: this many filler bytes (an error text
                                 // of any length; with drop_after_bytes the connection
                                 // closes after that many of them)
    int delay_ms = 0;            // wait before handling
    long long drop_after_bytes = -1;  // send only this many body bytes, then close
    bool malformed = false;      // send a body that is not valid JSON
    long long throttle_bps = 0;  // streamed bodies: bytes per second
    // Served files only:
    bool no_content_length = false;  // send the body chunked, without Content-Length
    long long short_body_bytes = 0;  // the body ends this many bytes early (a clean end
                                     // when chunked; otherwise the connection closes
                                     // before the announced length)
    bool range = true;               // false: Range is ignored (always 200 and the whole file)
    bool if_range = true;            // false: If-Range is ignored (the asked part of the
                                     // current file, whatever version the request names)
    long long range_start_shift = 0;  // a Range answer starts this many bytes before the
                                      // asked start (a 206 whose Content-Range is not the
                                      // one asked for)
};

struct Account {
    std::string account_key;
    ordered_json record;  // the scenario's account object
};

class DevProxy {
public:
    explicit DevProxy(const std::filesystem::path& scenario_path);

    httplib::Server server;
    const std::string prefix = "/prod";  // the proxy's paths live under it

    // The scenario, guarded by `mu`. Use scenario_copy() from handlers.
    ordered_json scenario_copy();
    void set_scenario(ordered_json sc);
    // Folder that relative paths of the scenario are resolved against.
    std::filesystem::path base_dir();
    // Resolves a scenario path (absolute, or relative to base_dir).
    std::filesystem::path resolve(const std::string& p);

    // "http://127.0.0.1:PORT", known once the server is bound.
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
    int port = 0;
    // Replaces "{base}" in every string of `j` by base_url(), so scenarios can
    // name URLs of this server (photo URLs, download URLs) before the port is known.
    ordered_json expand(const ordered_json& j) const;

    // Issues a token for the account; lifetime in seconds.
    std::string issue_token(const std::string& account_key, double lifetime_s);
    // The account of a valid "Authorization: Bearer ..." header, or none.
    std::optional<Account> check_bearer(const httplib::Request& req);
    std::optional<Account> find_account(const std::string& key);

    // Records a request for tests (GET /__control/recorded).
    void record(const httplib::Request& req, const ordered_json& extra = {});
    void count(const std::string& name, long long by = 1);  // named counter (GET /__control/stats)

    // The fault picked for the request now being handled (set in pre-routing).
    static std::optional<Fault>& current_fault();

    // Prints one line on standard output, flushed.
    static void say(const std::string& line);

    std::mutex mu;
    ordered_json recorded = ordered_json::array();
    std::map<std::string, long long> counters;
    std::map<std::string, int> in_flight;
    std::map<std::string, int> in_flight_max;
    std::vector<Fault> faults;

private:
    ordered_json _scenario;
    std::filesystem::path _base_dir;
    struct Token {
        std::string account_key;
        std::chrono::steady_clock::time_point expires;
    };
    std::map<std::string, Token> _tokens;
};

// Holds a streamed body to `bps` bytes per second (0: no limit). Pieces are at
// most a tenth of a second's worth, and each goes out when the stream has had
// time for its last byte, counted from the first piece: the rate holds at any
// speed, also where sending takes time of its own. Copies share the clock.
class Pacer {
public:
    explicit Pacer(long long bps) : _bps(bps) {}
    // The length of the piece at `offset` (at most `want`), after waiting for it.
    size_t pace(long long offset, size_t want) const;

private:
    long long _bps;
    std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> _start =
        std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
};

// Helpers for handlers.
void send_json(httplib::Response& res, const ordered_json& j, int status = 200);
std::string content_type_for(const std::filesystem::path& p);
// Serves a file, honouring Range (416 for a start at or beyond the end) and the
// current fault's drop/throttle settings. With `counter`, the body bytes that
// leave the server are added to that named counter of `dp`.
void send_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file,
               DevProxy* dp = nullptr, const std::string& counter = {});
// True when `p` lies inside `root` (after resolving "..").
bool path_inside(const std::filesystem::path& root, const std::filesystem::path& p);

// Route groups, one per file.
void register_core_routes(DevProxy& dp);     // control interface, key exchange, static files, photos
void register_backend_routes(DevProxy& dp);  // events, stages, programmes, speakers
void register_sync_routes(DevProxy& dp);     // /sync/list and the file store
void register_camera_routes(DevProxy& dp);   // live MJPEG stream
void register_release_routes(DevProxy& dp);  // release feed
void register_hostile_routes(DevProxy& dp);  // misbehaving answers for policy tests
