#pragma once
// Asking the release feed for the latest release and deciding whether it is an update.
#include "core/json_io.h"

#include <optional>
#include <string>
#include <vector>

// The update record: a newer release and the asset that fits this system.
struct UpdateInfo {
    std::string version;       // the tag without its leading "v" characters
    std::string changelog;     // the release's description; empty when it has none
    std::string download_url;  // the chosen asset's "browser_download_url"
    std::string asset_name;    // the chosen asset's "name"
    std::string digest;        // the chosen asset's "digest" ("sha256:<64 hex>"); empty when it has none
};

// "1.6.4" and "v1.6.4" give {1, 6, 4}. Throws std::invalid_argument when a piece
// (also an empty one) is not a decimal whole number.
std::vector<long long> _parse_version(const std::string& text);

// The operating system's name: "Darwin", "Windows", or another name ("Linux").
std::string current_os();
// "macOS" for "Darwin", "Linux" for "Linux" (whose asset is the Debian package,
// update_linux.h), "Windows" for every other system.
std::string platform_key(const std::string& os);
// The first asset whose "name" contains `key` (case-sensitive), or none.
std::optional<ordered_json> choose_asset(const ordered_json& assets, const std::string& key);
// Why an update_api_url that is neither https:// nor http:// to this computer is
// not asked (nothing is sent to it).
inline constexpr const char* UPDATE_FEED_MUST_BE_HTTPS = "Update-Adresse muss mit https:// beginnen";

// {update_api_url()}/repos/{owner}/{name}/releases/latest
std::string latest_release_url();

// The newer release with its asset for this system, or none (no newer release,
// no asset for the platform, or a failure on the way, each printed except 404
// and "not newer"). Never throws. Blocks up to about 10 s.
std::optional<UpdateInfo> check_for_update();
// As above, choosing the asset as the system named `os` would.
std::optional<UpdateInfo> check_for_update(const std::string& os);
