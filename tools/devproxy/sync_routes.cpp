#include "devproxy.h"

#include <openssl/hmac.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

// Routes of the event's file listing and of the file store behind pre-signed URLs.
//
// Scenario member "sync":
//
//   "sync": {
//     "url_lifetime": 900,            seconds a download URL stays valid (default 900;
//                                     0 or less: URLs are expired when handed out)
//     "events": {
//       "<event id>": {
//         "folders": [                every regular file below "dir" becomes one record
//           {"dir": "files/keynote",  folder, relative to the scenario's base folder
//            "program_folder": "Keynote_1",   records get "<program_folder>/<path below dir>"
//            "program_title": "...", "program_type": "...", "program_types": ["..."],
//            "recursive": true,       (default true; false: only files directly in dir)
//            "exclude": ["name"]}     file names left out (hidden files always are)
//         ],
//         "files": [                  records given one by one, after the folders' ones
//           {"relative_path": "P/a.pdf", "file": "path/to/a.pdf", ...any members...}
//         ],                          "file" (optional) is what the download serves; size,
//                                     etag and last_modified are taken from it unless
//                                     given; "download_url" is made unless given
//         "records_file": "demo-files/demo_files.json",
//                                     a JSON array of listing records (read at each
//                                     listing, after "folders" and "files"); each is
//                                     served from "records_root" (default: the records
//                                     file's folder) joined with its relative_path
//         "extra": {"count": 3}       further members of the listing answer
//       }
//     }
//   }
//
// A missing folder (for example demo files not generated yet) lists nothing.
//
//   GET /prod/sync/list/{event id}    bearer token required: 401 without a valid one,
//                                     403 when the event is not one of the account's.
//                                     {"files": [records...], ...extra}; each record:
//                                     key, relative_path, filename, size, etag,
//                                     last_modified, program_folder, program_title,
//                                     program_type, program_types, download_url
//   GET /s3/{object key}?X-Orvi-Expires=T&X-Orvi-Signature=S
//                                     the file store: no bearer token, but the URL's
//                                     signature (HMAC-SHA256 under a secret made at
//                                     start-up) and expiry are checked (403 otherwise);
//                                     Range requests and the drop/throttle faults apply.
//
// Entity tags: the quoted MD5 of the content up to "md5_etag_limit" bytes (sync
// member; default 64 MiB), a multipart-style tag "<hex>-<parts>" above it; a
// rewritten file gets a new one. Large sparse files are served as they are.
// Downloads honour Range ("bytes=N-" and "bytes=N-M"; a start at or beyond the end
// is answered 416) and If-Range (an entity tag that is no longer the object's gets
// 200 and the whole current file, as S3 answers), and the fault switches
// no_content_length, short_body_bytes, range (false: Range ignored, always 200),
// if_range (false: If-Range ignored, the asked part of whatever is current),
// range_start_shift (a 206 that starts that many bytes before the asked start) and
// drop_after_bytes. Every file request is recorded (GET /__control/recorded) with
// its "range" and "if_range" headers; the counter "s3_body_bytes" sums the body
// bytes sent.

namespace fs = std::filesystem;

namespace {

struct FileStore {
    std::mutex mu;
    std::map<std::string, fs::path> objects;  // object key -> file on disk
    unsigned char secret[32];
    FileStore() { RAND_bytes(secret, sizeof secret); }
};

FileStore& store() {
    static FileStore s;
    return s;
}

std::string hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string signature(const std::string& key, long long expires) {
    const std::string msg = "GET\n/s3/" + key + "\n" + std::to_string(expires);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    auto& st = store();
    HMAC(EVP_sha256(), st.secret, int(sizeof st.secret), reinterpret_cast<const unsigned char*>(msg.data()),
         msg.size(), mac, &len);
    return hex(mac, len);
}

bool equal_constant_time(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

std::string url_encode_path(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

long long now_s() { return static_cast<long long>(std::time(nullptr)); }

std::string iso_utc(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    const std::time_t secs = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

constexpr long long DEFAULT_MD5_ETAG_LIMIT = 64LL * 1024 * 1024;
constexpr long long PART_SIZE = 8LL * 1024 * 1024;

std::string md5_of_file(const fs::path& file) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return hex(digest, len);
}

// The file's modification time in the finest steps the system keeps it. MinGW's
// last_write_time has whole seconds only (it reads _wstat64), so on Windows two
// versions of a file written within one second would share one tag; the file
// system itself keeps 100 ns steps.
long long modification_ticks(const fs::path& file, fs::file_time_type mtime) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
        return static_cast<long long>((static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                      data.ftLastWriteTime.dwLowDateTime);
#endif
    return mtime.time_since_epoch().count();
}

// Entity tags as S3 gives them: the quoted MD5 of the content for files up to
// `md5_limit` bytes (a single-part upload; computed once per version of a file),
// and a multipart tag "<32 hex>-<parts>" derived from size, time and path above
// it (no need to read a file of many GiB to list it). A rewritten file gets a new tag.
std::string etag_of(const fs::path& file, long long size, fs::file_time_type mtime, long long md5_limit) {
    const long long ticks = modification_ticks(file, mtime);
    if (size <= md5_limit) {
        struct Known {
            long long size;
            long long ticks;
            std::string etag;
        };
        static std::mutex mu;
        static std::map<std::string, Known> known;
        {
            std::lock_guard lock(mu);
            auto it = known.find(file.string());
            if (it != known.end() && it->second.size == size && it->second.ticks == ticks) return it->second.etag;
        }
        const std::string etag = "\"" + md5_of_file(file) + "\"";
        std::lock_guard lock(mu);
        known[file.string()] = Known{size, ticks, etag};
        return etag;
    }
    const std::string basis = std::to_string(size) + ":" + std::to_string(ticks) + ":" + file.string();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(basis.data()), basis.size(), digest);
    return "\"" + hex(digest, 16) + "-" + std::to_string((size + PART_SIZE - 1) / PART_SIZE) + "\"";
}

long long md5_etag_limit(const ordered_json& sync) {
    return sync.is_object() ? sync.value("md5_etag_limit", DEFAULT_MD5_ETAG_LIMIT) : DEFAULT_MD5_ETAG_LIMIT;
}

struct Listing {
    ordered_json records = ordered_json::array();
    std::map<std::string, fs::path> objects;
};

// Fills size, etag, last_modified (when missing) and the download URL of a record
// served from `file`.
void complete_record(DevProxy& dp, ordered_json& r, const std::string& event_id, const fs::path& file,
                     long long lifetime, long long md5_limit, Listing& out) {
    std::error_code ec;
    const long long size = fs::is_regular_file(file, ec) ? static_cast<long long>(fs::file_size(file, ec)) : 0;
    const auto mtime = fs::last_write_time(file, ec);
    if (!r.contains("size")) r["size"] = size;
    if (!r.contains("etag")) r["etag"] = etag_of(file, size, mtime, md5_limit);
    if (!r.contains("last_modified")) r["last_modified"] = ec ? std::string() : iso_utc(mtime);
    const std::string key = "events/" + event_id + "/" + r.value("relative_path", std::string());
    if (!r.contains("key")) {
        // The storage key comes first, as the listing of the real proxy has it.
        ordered_json with_key = {{"key", key}};
        with_key.update(r);
        r = std::move(with_key);
    }
    if (!r.contains("download_url")) {
        const long long expires = now_s() + lifetime;
        r["download_url"] = dp.base_url() + "/s3/" + url_encode_path(key) + "?X-Orvi-Expires=" +
                            std::to_string(expires) + "&X-Orvi-Signature=" + signature(key, expires);
    }
    out.objects[key] = file;
}

Listing build_listing(DevProxy& dp, const ordered_json& event, const std::string& event_id, long long lifetime,
                      long long md5_limit) {
    Listing out;
    if (event.contains("folders") && event["folders"].is_array()) {
        for (const auto& folder : event["folders"]) {
            const fs::path dir = dp.resolve(folder.value("dir", std::string(".")));
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) continue;
            std::set<std::string> exclude;
            if (folder.contains("exclude"))
                for (const auto& x : folder["exclude"]) exclude.insert(x.get<std::string>());
            std::vector<fs::path> files;
            auto take = [&](const fs::directory_entry& e) {
                const std::string name = e.path().filename().string();
                if (name.empty() || name[0] == '.' || exclude.count(name)) return;
                if (e.is_regular_file()) files.push_back(e.path());
            };
            if (folder.value("recursive", true)) {
                for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
                     it.increment(ec)) {
                    if (it->is_directory() && it->path().filename().string().rfind('.', 0) == 0)
                        it.disable_recursion_pending();
                    else
                        take(*it);
                }
            } else {
                for (const auto& e : fs::directory_iterator(dir, ec)) take(e);
            }
            std::sort(files.begin(), files.end());
            const std::string prog = folder.value("program_folder", std::string());
            for (const auto& file : files) {
                const std::string below = file.lexically_relative(dir).generic_string();
                ordered_json r;
                r["relative_path"] = prog.empty() ? below : prog + "/" + below;
                r["filename"] = file.filename().string();
                r["program_folder"] = prog;
                r["program_title"] = folder.value("program_title", std::string());
                r["program_type"] = folder.value("program_type", std::string());
                r["program_types"] = folder.value("program_types", ordered_json::array());
                complete_record(dp, r, event_id, file, lifetime, md5_limit, out);
                out.records.push_back(std::move(r));
            }
        }
    }
    if (event.contains("files") && event["files"].is_array()) {
        for (ordered_json r : event["files"]) {
            if (r.contains("file") && r["file"].is_string()) {
                const fs::path file = dp.resolve(r["file"].get<std::string>());
                r.erase("file");
                complete_record(dp, r, event_id, file, lifetime, md5_limit, out);
            }
            out.records.push_back(dp.expand(r));
        }
    }
    if (event.contains("records_file") && event["records_file"].is_string()) {
        const fs::path file = dp.resolve(event["records_file"].get<std::string>());
        const fs::path root = event.contains("records_root") && event["records_root"].is_string()
                                  ? dp.resolve(event["records_root"].get<std::string>())
                                  : file.parent_path();
        ordered_json records;
        try {
            std::ifstream in(file);
            if (in) records = ordered_json::parse(in);
        } catch (const std::exception& e) {
            DevProxy::say("sync: cannot read " + file.string() + ": " + e.what());
        }
        if (records.is_array()) {
            for (ordered_json r : records) {
                if (!r.is_object() || !r.contains("relative_path") || !r["relative_path"].is_string()) continue;
                const fs::path served = root / r["relative_path"].get<std::string>();
                if (!path_inside(root, served)) continue;
                complete_record(dp, r, event_id, served, lifetime, md5_limit, out);
                out.records.push_back(std::move(r));
            }
        }
    }
    return out;
}

bool account_has_event(const Account& a, const std::string& event_id) {
    if (!a.record.contains("events") || !a.record["events"].is_array()) return false;
    for (const auto& e : a.record["events"])
        if (e.is_string() && e.get<std::string>() == event_id) return true;
    return false;
}

void send_s3_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" +
                        message + "</Message></Error>",
                    "application/xml");
}

}  // namespace

void register_sync_routes(DevProxy& dp) {
    auto& s = dp.server;

    s.Get(dp.prefix + R"(/sync/list/([^/]+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        dp.count("sync_list");
        const auto account = dp.check_bearer(req);
        if (!account) {
            send_json(res, {{"error", "unauthorized"}}, 401);
            return;
        }
        const std::string event_id = req.matches[1].str();
        if (!account_has_event(*account, event_id)) {
            send_json(res, {{"error", "event not permitted for this account"}}, 403);
            return;
        }
        const ordered_json sc = dp.scenario_copy();
        const ordered_json sync = sc.value("sync", ordered_json::object());
        const long long lifetime = sync.value("url_lifetime", 900LL);
        ordered_json event = ordered_json::object();
        if (sync.contains("events") && sync["events"].contains(event_id)) event = sync["events"][event_id];
        Listing listing = build_listing(dp, event, event_id, lifetime, md5_etag_limit(sync));
        {
            auto& st = store();
            std::lock_guard lock(st.mu);
            for (auto& [k, v] : listing.objects) st.objects[k] = v;
        }
        ordered_json answer = {{"files", std::move(listing.records)}};
        if (event.contains("extra") && event["extra"].is_object()) answer.update(event["extra"]);
        send_json(res, answer);
    });

    s.Get(R"(/s3/(.+))", [&dp](const httplib::Request& req, httplib::Response& res) {
        dp.count("s3_get");
        // Each file request is recorded with its Range and If-Range headers (empty
        // when absent); the body bytes sent count as "s3_body_bytes".
        dp.record(req, {{"range", req.get_header_value("Range")}, {"if_range", req.get_header_value("If-Range")}});
        const std::string key = req.matches[1].str();
        const std::string expires_s = req.get_param_value("X-Orvi-Expires");
        const std::string sig = req.get_param_value("X-Orvi-Signature");
        long long expires = 0;
        try {
            expires = std::stoll(expires_s);
        } catch (const std::exception&) {
            send_s3_error(res, 403, "AccessDenied", "Query-string authentication requires the signature");
            return;
        }
        if (!equal_constant_time(sig, signature(key, expires))) {
            send_s3_error(res, 403, "SignatureDoesNotMatch", "The request signature does not match");
            return;
        }
        if (now_s() >= expires) {
            send_s3_error(res, 403, "AccessDenied", "Request has expired");
            return;
        }
        fs::path file;
        {
            auto& st = store();
            std::lock_guard lock(st.mu);
            auto it = st.objects.find(key);
            if (it == st.objects.end()) {
                send_s3_error(res, 404, "NoSuchKey", "The specified key does not exist.");
                return;
            }
            file = it->second;
        }
        // The answer names the object's current entity tag, as S3's does.
        std::error_code ec;
        const long long size = static_cast<long long>(fs::file_size(file, ec));
        const auto mtime = fs::last_write_time(file, ec);
        const ordered_json sc = dp.scenario_copy();
        const std::string now_tag =
            ec ? std::string() : etag_of(file, size, mtime, md5_etag_limit(sc.value("sync", ordered_json::object())));
        if (!now_tag.empty()) res.set_header("ETag", now_tag);
        // If-Range: the rest of a version only while it is still the current one;
        // otherwise the whole current file.
        const auto& fault = DevProxy::current_fault();
        if (req.has_header("Range") && req.has_header("If-Range") && (!fault || fault->if_range)) {
            if (req.get_header_value("If-Range") != now_tag) {
                httplib::Request whole = req;
                whole.headers.erase("Range");
                send_file(whole, res, file, &dp, "s3_body_bytes");
                return;
            }
        }
        send_file(req, res, file, &dp, "s3_body_bytes");
    });
}
