/*
 * Turns the release feed's answer into either one asset to install or nothing. The feed address is
 * built from the configuration and has to pass the secure-address test before a request goes out.
 * The returned tag is then compared with APP_VERSION as numbers, and only a newer one leads to the
 * search for an asset. Errors raised by the helpers travel as exceptions to the one catch in
 * check_for_update, so its caller gets an empty result instead.
 */
#include "updater/update_check.h"

#include "core/deployment.h"
#include "core/http.h"
#include "core/json_input.h"
#include "core/print.h"
#include "core/version.h"
#include "updater/update_linux.h"

#include <QSysInfo>

#include <charconv>
#include <stdexcept>

namespace {

// A text made only of "v" characters becomes empty, which _parse_version then rejects as an empty
// piece.
std::string strip_leading_v(const std::string& text) {
    const auto first = text.find_first_not_of('v');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

std::vector<long long> _parse_version(const std::string& text) {
    const std::string rest = strip_leading_v(text);
    std::vector<long long> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = rest.find('.', start);
        const std::string piece = rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long long value = 0;
        const char* end = piece.data() + piece.size();
        const auto [ptr, ec] = std::from_chars(piece.data(), end, value);
        // from_chars accepts a minus sign and stops without an error at the first foreign
        // character, so both need their own test: "-1" fails on its sign, "4-beta" because ptr
        // stops before end. A number too large for long long shows up in ec, and "1.6." fails on
        // its empty last piece.
        if (piece.empty() || piece.front() == '-' || ec != std::errc() || ptr != end)
            throw std::invalid_argument("invalid version '" + text + "': '" + piece + "' is not a number");
        parts.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::string current_os() {
#if defined(__APPLE__)
    return "Darwin";
#elif defined(_WIN32)
    return "Windows";
#elif defined(__linux__)
    return "Linux";
#else
    return QSysInfo::kernelType().toStdString();
#endif
}

std::string platform_key(const std::string& os) {
    if (os == "Darwin") return "macOS";
    if (os == LINUX_PLATFORM_KEY) return LINUX_PLATFORM_KEY;
    return "Windows";
}

std::optional<ordered_json> choose_asset(const ordered_json& assets, const std::string& key) {
    if (!assets.is_array()) return std::nullopt;
    // When several names contain the key, the order of the feed decides.
    for (const auto& a : assets) {
        if (!a.is_object()) continue;
        if (json_str(a, "name").find(key) != std::string::npos) return a;
    }
    return std::nullopt;
}

std::string latest_release_url() {
    std::string base = update_api_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The repository comes from the configuration: each half is sent as one path
    // segment, so the setting can only name a repository, never another resource.
    const std::string repo = update_repo();
    // Only the first slash splits: "a/b/c" gives the owner "a" and the name "b/c", which goes to
    // path_segment in one piece. Without a slash the whole setting is the owner and the name stays
    // empty.
    const auto slash = repo.find('/');
    const std::string owner = repo.substr(0, slash);
    const std::string name = slash == std::string::npos ? std::string() : repo.substr(slash + 1);
    return base + "/repos/" + path_segment(owner) + "/" + path_segment(name) + "/releases/latest";
}

std::optional<UpdateInfo> check_for_update() { return check_for_update(current_os()); }

std::optional<UpdateInfo> check_for_update(const std::string& os) {
    try {
        HttpRequest req;
        req.url = latest_release_url();
        // The feed names the asset and its digest: whoever can answer in its place
        // chooses what gets installed. Plain http only for the local stand-in.
        if (!is_secure_url(req.url)) {
            print_line(std::string("  Update check failed: ") + UPDATE_FEED_MUST_BE_HTTPS);
            return std::nullopt;
        }
        req.headers = {"Accept: application/vnd.github.v3+json",
                       std::string("User-Agent: orvi-Tools/") + APP_VERSION};
        req.timeout_s = 10;
        req.connect_timeout_s = 10;
        const HttpResponse resp = http_request(req);
        // Tested before the general error branch, which would print a message for it.
        if (resp.status == 404) return std::nullopt;
        if (resp.status >= 400) throw HttpStatusError(resp.status, resp.body);

        const ordered_json release = parse_json_input(resp.body);
        if (!release.is_object()) throw std::runtime_error("release answer is not a JSON object");
        const std::string tag = json_str(release, "tag_name");
        // Vectors compare number by number, so {1, 10} is above {1, 9} although the text sorts the
        // other way. With an equal beginning the longer one is greater: {1, 6, 0} counts as newer
        // than {1, 6}.
        if (_parse_version(tag) <= _parse_version(APP_VERSION)) return std::nullopt;

        const std::string key = platform_key(os);
        // A const JSON object must not be indexed with a key it lacks, hence the contains test.
        // The null value used instead is no array, so choose_asset finds nothing in it.
        const ordered_json assets = release.contains("assets") ? release["assets"] : ordered_json();
        const auto asset = key == LINUX_PLATFORM_KEY ? choose_linux_asset(assets) : choose_asset(assets, key);
        if (!asset) {
            print_line("  Update " + tag + " found but no asset for " + key);
            return std::nullopt;
        }
        UpdateInfo info;
        info.version = strip_leading_v(tag);
        info.changelog = json_str(release, "body");
        info.download_url = json_str(*asset, "browser_download_url");
        info.asset_name = json_str(*asset, "name");
        info.digest = json_str(*asset, "digest");  // checked after the download (update_download.h)
        return info;
    } catch (const std::exception& e) {
        print_line(std::string("  Update check failed: ") + e.what());
    }
    return std::nullopt;
}
