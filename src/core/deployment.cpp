/*
 * Supplies deployment values: compiled-in constants, three of which a non-empty text in
 * config.json can replace.
 */
#include "core/deployment.h"

#include "core/config.h"

std::string default_proxy_url() { return ORVI_DEFAULT_PROXY_URL; }

// An unreadable file ends in the fallback. No loop arises through DEFAULT_CONFIG, since
// default_proxy_url never reads the configuration.
static std::string config_override(const char* key, const std::string& fallback) {
    try {
        const ordered_json c = load_config();
        const std::string v = config_text(c, key);
        if (!v.empty()) return v;
    } catch (const std::exception&) {
    }
    return fallback;
}

std::string support_email() { return config_override("support_email", ORVI_SUPPORT_EMAIL); }
std::string update_api_url() { return config_override("update_api_url", ORVI_GITHUB_API_URL); }
std::string update_repo() { return config_override("update_repo", ORVI_UPDATE_REPO); }
