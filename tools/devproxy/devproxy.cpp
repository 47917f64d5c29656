/*
 * Holds the state the route handlers share and the helpers they answer with. The constructor
 * merges a scenario file and its includes into one JSON object, and handlers then work on copies
 * taken under mu. A token issued for an account key is later found from the Authorization header
 * and turned back into that account's scenario record. send_file settles the range and the fault
 * values first, then leaves a provider that reads, paces and counts the body piece by piece. mu is
 * not recursive, so code holding it must not call a method that locks it.
 */
#include "devproxy.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

DevProxy::DevProxy(const fs::path& scenario_path) {
    std::ifstream in(scenario_path);
    if (!in) throw std::runtime_error("cannot read scenario " + scenario_path.string());
    _scenario = ordered_json::parse(in);
    _base_dir = fs::absolute(scenario_path).parent_path();
    // "include": further scenario files (relative to this one) whose top-level
    // members are added; a member already present is extended (objects, arrays).
    if (_scenario.contains("include")) {
        const ordered_json includes = _scenario["include"];  // copied: members are added below
        for (const auto& inc : includes) {
            // _base_dir is still the main scenario's folder here; a "base_dir" member takes effect
            // only after the includes are merged.
            std::ifstream part(_base_dir / inc.get<std::string>());
            if (!part) throw std::runtime_error("cannot read included scenario " + inc.get<std::string>());
            const ordered_json more = ordered_json::parse(part);
            for (auto it = more.begin(); it != more.end(); ++it) {
                auto& dst = _scenario[it.key()];
                // update() is shallow: {"b": {"x": 1}} extended by {"b": {"y": 2}} ends with b =
                // {"y": 2}. A missing key comes back from operator[] as null and so takes the last
                // branch.
                if (dst.is_object() && it.value().is_object()) dst.update(it.value());
                else if (dst.is_array() && it.value().is_array()) dst.insert(dst.end(), it.value().begin(), it.value().end());
                else dst = it.value();
            }
        }
        // An included file's own "include" is merged into this member but not followed, since the
        // loop runs over the earlier copy.
        _scenario.erase("include");
    }
    // Read after the merge, so an included file can set it too. An absolute value replaces the
    // folder, a relative one is appended to it.
    if (_scenario.contains("base_dir") && _scenario["base_dir"].is_string())
        _base_dir = fs::absolute(_base_dir / _scenario["base_dir"].get<std::string>());
}

ordered_json DevProxy::scenario_copy() {
    std::lock_guard lock(mu);
    return _scenario;
}

// Takes the scenario as given: "include" is not processed and _base_dir stays as the constructor
// left it. Issued tokens stay too and are matched against the new accounts.
void DevProxy::set_scenario(ordered_json sc) {
    std::lock_guard lock(mu);
    _scenario = std::move(sc);
}

fs::path DevProxy::base_dir() {
    std::lock_guard lock(mu);
    return _base_dir;
}

fs::path DevProxy::resolve(const std::string& p) {
    fs::path path(p);
    if (path.is_absolute()) return path;
    return base_dir() / path;
}

std::string DevProxy::issue_token(const std::string& account_key, double lifetime_s) {
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(mu);
    std::ostringstream s;
    s << "devtoken." << std::hex << rng() << rng();
    // Fractions survive to the millisecond: 1.5 s becomes 1500. Expiry is kept on the steady
    // clock, so changing the system time does not affect it.
    const auto ms = static_cast<long long>(lifetime_s * 1000.0);
    _tokens[s.str()] = {account_key, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)};
    return s.str();
}

ordered_json DevProxy::expand(const ordered_json& j) const {
    if (j.is_string()) {
        std::string s = j.get<std::string>();
        const std::string token = "{base}";
        for (auto pos = s.find(token); pos != std::string::npos; pos = s.find(token, pos)) {
            s.replace(pos, token.size(), base_url());
            pos += base_url().size();
        }
        return s;
    }
    if (j.is_object() || j.is_array()) {
        ordered_json out = j;
        for (auto it = out.begin(); it != out.end(); ++it) *it = expand(*it);
        return out;
    }
    return j;
}

// The record returned is a snapshot that a later set_scenario does not change. If two accounts
// share a key, the first one wins.
std::optional<Account> DevProxy::find_account(const std::string& key) {
    const ordered_json sc = scenario_copy();
    if (!sc.contains("accounts")) return std::nullopt;
    for (const auto& a : sc["accounts"]) {
        if (a.value("account_key", std::string()) == key) return Account{key, a};
    }
    return std::nullopt;
}

std::optional<Account> DevProxy::check_bearer(const httplib::Request& req) {
    const std::string h = req.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (h.rfind(bearer, 0) != 0) return std::nullopt;
    const std::string token = h.substr(bearer.size());
    std::string key;
    {
        // The lock must end before find_account, which takes mu again through scenario_copy and
        // would deadlock.
        std::lock_guard lock(mu);
        auto it = _tokens.find(token);
        if (it == _tokens.end() || std::chrono::steady_clock::now() > it->second.expires) return std::nullopt;
        key = it->second.account_key;
    }
    return find_account(key);
}

void DevProxy::record(const httplib::Request& req, const ordered_json& extra) {
    ordered_json r = {{"method", req.method}, {"path", req.path}, {"body", req.body}};
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    std::lock_guard lock(mu);
    recorded.push_back(r);
}

void DevProxy::count(const std::string& name, long long by) {
    std::lock_guard lock(mu);
    counters[name] += by;
}

// One slot per thread, so requests handled in parallel do not see each other's fault. The value
// outlives the request, so it has to be set or reset for each new one.
std::optional<Fault>& DevProxy::current_fault() {
    thread_local std::optional<Fault> f;
    return f;
}

void DevProxy::say(const std::string& line) {
    // Keeps a line and its newline together when several threads print. It is separate from mu
    // because this method has no instance.
    static std::mutex m;
    std::lock_guard lock(m);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void send_json(httplib::Response& res, const ordered_json& j, int status) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

std::string content_type_for(const fs::path& p) {
    std::string ext = p.extension().string();
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> types = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".gif", "image/gif"},
        {".webp", "image/webp"}, {".pdf", "application/pdf"}, {".mp4", "video/mp4"}, {".mov", "video/quicktime"},
        {".avi", "video/x-msvideo"}, {".json", "application/json"}, {".zip", "application/zip"},
        {".txt", "text/plain"}};
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Compares whole path components, so /data/ab is not inside /data/a, while the root counts as
// inside itself. Symbolic links in the existing part of either path are resolved first.
bool path_inside(const fs::path& root, const fs::path& p) {
    const fs::path r = fs::weakly_canonical(root);
    const fs::path q = fs::weakly_canonical(p);
    auto ri = r.begin();
    auto qi = q.begin();
    for (; ri != r.end(); ++ri, ++qi) {
        if (qi == q.end() || *ri != *qi) return false;
    }
    return true;
}

// At 1000 bytes per second a piece is at most 100 bytes: the one at offset 0 goes out after 100
// ms, the one at offset 100 after 200 ms. Below 10 bytes per second the tenth rounds to 0, so the
// minimum of 1 keeps the stream moving.
size_t Pacer::pace(long long offset, size_t want) const {
    if (_bps <= 0) return want;
    const size_t n = std::min<size_t>(want, std::max<size_t>(1, static_cast<size_t>(_bps / 10)));
    auto time_for = [this](long long bytes) {
        // Computed in double, because bytes times 1e9 would overflow a long long above about 9.2
        // GB.
        return std::chrono::nanoseconds(static_cast<long long>(double(bytes) * 1e9 / double(_bps)));
    };
    // A stream first seen at a later offset gets a start set back by that much, so it does not
    // wait for bytes that were never sent.
    if (!*_start) *_start = std::chrono::steady_clock::now() - time_for(offset);
    std::this_thread::sleep_until(**_start + time_for(offset + static_cast<long long>(n)));
    return n;
}

void send_file(const httplib::Request& req, httplib::Response& res, const fs::path& file, DevProxy* dp,
               const std::string& counter) {
    std::error_code ec;
    const auto size = static_cast<long long>(fs::file_size(file, ec));
    if (ec || !fs::is_regular_file(file)) {
        send_json(res, {{"error", "not found"}}, 404);
        return;
    }
    const std::optional<Fault> fault = DevProxy::current_fault();
    long long start = 0;
    long long end = size - 1;
    if (req.has_header("Range") && (!fault || fault->range)) {
        const std::string range = req.get_header_value("Range");  // bytes=a-b
        long long a = -1, b = -1;
        const int fields = std::sscanf(range.c_str(), "bytes=%lld-%lld", &a, &b);
        // An empty file has no satisfiable start, but it is let through here and answered with
        // status 200 and no body.
        if (fields >= 1 && a >= size && size > 0) {
            // As S3: a start at or beyond the end is not satisfiable.
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InvalidRange</Code>"
                            "<Message>The requested range is not satisfiable</Message></Error>",
                            "application/xml");
            return;
        }
        if (fields >= 1 && a >= 0 && a < size) {
            // range_start_shift: a misbehaving answer that starts elsewhere than asked.
            start = std::max(0LL, a - (fault ? fault->range_start_shift : 0));
            // An open or too large end keeps the last byte. For 100 bytes, "bytes=10-" and
            // "bytes=10-500" both give 10-99/100; with a shift of 4 the answer is 6-99/100.
            if (b >= a && b < size) end = b;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                std::to_string(size));
        }
    }
    const long long length = size > 0 ? end - start + 1 : 0;
    const long long drop = fault ? fault->drop_after_bytes : -1;
    const long long bps = fault ? fault->throttle_bps : 0;
    // Capped at length so that sent_total cannot go below zero.
    const long long shortened = fault ? std::min(fault->short_body_bytes, length) : 0;
    const long long sent_total = length - shortened;  // bytes that leave the server
    const std::string path = file.string();
    const Pacer pacer(bps);
    // Runs after the handler has returned, so it captures copies of what it needs; dp is a bare
    // pointer and must outlive the response. Offsets count from the start of the body, not of the
    // file.
    auto provide = [path, start, drop, pacer, sent_total, dp, counter](size_t offset, size_t len, httplib::DataSink& sink) {
        if (drop >= 0 && static_cast<long long>(offset) >= drop) return false;  // connection dropped
        if (static_cast<long long>(offset) >= sent_total) return false;        // ends short
        std::ifstream in(path, std::ios::binary);
        in.seekg(start + static_cast<long long>(offset));
        size_t chunk = std::min<size_t>(len, 256 * 1024);
        chunk = std::min<size_t>(chunk, static_cast<size_t>(sent_total - static_cast<long long>(offset)));
        // The check at the top guarantees offset < drop, so this difference is positive. With drop
        // 300, a first piece ends at byte 300 at the latest and the next call closes the
        // connection.
        if (drop >= 0) chunk = std::min<size_t>(chunk, static_cast<size_t>(drop - static_cast<long long>(offset)));
        chunk = pacer.pace(static_cast<long long>(offset), chunk);
        std::string buf(chunk, '\0');
        in.read(buf.data(), static_cast<std::streamsize>(chunk));
        const auto got = in.gcount();
        // Reached when the file has become shorter since its size was taken; failing ends the
        // response instead of retrying forever.
        if (got <= 0) return false;
        if (!sink.write(buf.data(), static_cast<size_t>(got))) return false;
        if (dp && !counter.empty()) dp->count(counter, got);
        return true;
    };
    if (fault && fault->no_content_length) {
        // Chunked: the body ends cleanly after sent_total bytes, whatever the file holds.
        auto offset = std::make_shared<size_t>(0);
        res.set_chunked_content_provider(
            content_type_for(file), [provide, offset, sent_total, drop](size_t, httplib::DataSink& sink) {
                // Tested before the normal end, so a drop exactly at sent_total still breaks the
                // connection instead of finishing cleanly.
                if (drop >= 0 && static_cast<long long>(*offset) >= drop) return false;
                if (static_cast<long long>(*offset) >= sent_total) {
                    sink.done();
                    return true;
                }
                const size_t before = *offset;
                const size_t want = static_cast<size_t>(sent_total) - before;
                // Count what the provider writes through a wrapping sink.
                httplib::DataSink counted;
                // The position advances by the bytes really handed over, which pacing or the chunk
                // limit can make fewer than want.
                counted.write = [&sink, offset](const char* d, size_t l) {
                    *offset += l;
                    return sink.write(d, l);
                };
                counted.is_writable = sink.is_writable;
                return provide(before, want, counted);
            });
        return;
    }
    // Announces the full length, not sent_total, so that a shortened body shows up as a connection
    // closed too early.
    res.set_content_provider(static_cast<size_t>(length), content_type_for(file), provide);
}
