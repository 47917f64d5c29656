/*
 * Reads and writes the shared config.json and the event history, and picks single values out of a
 * loaded record. load_config lays the file over DEFAULT_CONFIG, while the two partial savers lock
 * the file, read it afresh, merge their caller's values into it and return what was written. The
 * config_* readers look a key up through config_member and use a fallback when the value is absent
 * or has the wrong type. A new history entry passes through load_history and then save_history,
 * which cuts the list to five.
 */
#include "core/config.h"

#include "core/deployment.h"
#include "core/file_lock.h"
#include "core/paths.h"

#include "core/print.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <cmath>
#include <limits>

ordered_json DEFAULT_CONFIG() {
    ordered_json c = ordered_json::object();
    c["proxy_url"] = default_proxy_url();
    c["event_id"] = "";
    c["event_name"] = "";
    c["stage_id"] = "";
    c["stage_name"] = "";
    c["confidence_threshold"] = 0.55;
    c["cooldown_seconds"] = 2.0;
    c["detection_interval_ms"] = 800;
    c["program_poll_interval_ms"] = 10000;
    c["sync_folder"] = "";
    c["sync_interval_seconds"] = 60;
    c["language"] = "de";
    return c;
}

ordered_json load_config() {
    ordered_json config = DEFAULT_CONFIG();
    const QString path = CONFIG_PATH();
    if (!QFileInfo::exists(path)) return config;
    const ordered_json file = read_json_file(path);
    if (!file.is_object()) throw FileError("config.json does not hold a JSON object");
    // Keys unknown to the defaults are taken over too and land after them. A null in the file
    // replaces the default here, but config_member later treats it as missing.
    for (auto it = file.begin(); it != file.end(); ++it) config[it.key()] = it.value();
    return config;
}

void save_config(const ordered_json& config) { write_json_indented(CONFIG_PATH(), config); }

ordered_json save_config_changes(const ordered_json& before, const ordered_json& after) {
    ensure_orvi_dir();
    const QString path = CONFIG_PATH();
    // Taken before the read and held until the function returns, after the write. Locking later
    // would let another writer save between the two steps and have its change overwritten.
    FileUpdateLock lock(path);
    ordered_json merged = ordered_json::object();
    bool whole = false;
    if (QFileInfo::exists(path)) {
        try {
            merged = read_json_file(path);
        } catch (const FileError&) {
            whole = true;
        }
        // Valid JSON of another kind, such as a list, counts as unreadable too, because keys
        // cannot be merged into it.
        if (!merged.is_object()) whole = true;
    }
    if (whole) {
        merged = after;
    } else if (after.is_object()) {
        for (auto it = after.begin(); it != after.end(); ++it) {
            // If this window changed cooldown_seconds from 2.0 to 3.0 while another saved language
            // "en", only the cooldown differs from `before`, so the file's "en" survives. A key
            // missing from `after` is not removed from the file.
            const bool changed = !before.is_object() || !before.contains(it.key()) || before[it.key()] != it.value();
            if (changed || !merged.contains(it.key())) merged[it.key()] = it.value();
        }
    }
    write_json_indented(path, merged);
    return merged;
}

ordered_json save_config_keys(const ordered_json& record, std::initializer_list<const char*> keys) {
    ensure_orvi_dir();
    const QString path = CONFIG_PATH();
    FileUpdateLock lock(path);
    ordered_json merged = DEFAULT_CONFIG();
    if (QFileInfo::exists(path)) {
        try {
            const ordered_json file = read_json_file(path);
            if (file.is_object())
                for (auto it = file.begin(); it != file.end(); ++it) merged[it.key()] = it.value();
        } catch (const FileError&) {
            // Unreadable: the defaults stand in for it.
        }
    }
    if (record.is_object())
        for (const char* key : keys) {
            // A name that the record lacks is skipped, so it keeps the file's value or else the
            // default.
            const auto it = record.find(key);
            if (it != record.end()) merged[key] = *it;
        }
    write_json_indented(path, merged);
    return merged;
}

ordered_json load_history() {
    const QString path = HISTORY_PATH();
    if (!QFileInfo::exists(path)) return ordered_json::array();
    try {
        ordered_json h = read_json_file(path);
        // Content that is not a list falls through to the empty result, just like a read error.
        if (h.is_array()) return h;
    } catch (const FileError&) {
    }
    return ordered_json::array();
}

void save_history(const ordered_json& entries) {
    ordered_json out = ordered_json::array();
    for (const auto& e : entries) {
        if (out.size() >= 5) break;
        out.push_back(e);
    }
    write_json_indented(HISTORY_PATH(), out);
}

void add_to_history(const std::string& event_id, const std::string& event_name) {
    ordered_json history = load_history();
    ordered_json out = ordered_json::array();
    out.push_back(ordered_json{{"id", event_id}, {"name", event_name}});
    for (const auto& e : history) {
        // Skipping the old entry with this id prevents a duplicate: A, B, C with B added becomes
        // B, A, C, and B takes the new name. With five other events stored, the oldest drops out
        // in save_history.
        if (e.is_object() && e.contains("id") && e["id"] == event_id) continue;
        out.push_back(e);
    }
    save_history(out);
}

bool proxy_url_unconfigured(const std::string& proxy_url) {
    return proxy_url.empty() || proxy_url.find("DEINE-API-ID") != std::string::npos;
}

namespace {

// Warns once per key that its value has the wrong type; never quotes the value.
void warn_wrong_type(const char* key, const char* expected) {
    static QMutex lock;
    static QSet<QString> warned;
    const QString k = QString::fromUtf8(key);
    {
        // The lock covers only the check and the insert, so two threads cannot both report a key,
        // and printing happens outside it.
        QMutexLocker l(&lock);
        if (warned.contains(k)) return;
        warned.insert(k);
    }
    print_line(QStringLiteral("Konfiguration: \"%1\" hat den falschen Typ (erwartet: %2) — Standardwert wird verwendet")
                   .arg(k, QString::fromUtf8(expected)));
}

// The pointer leads into `config` and is valid only while that record lives unchanged. Null counts
// as missing, so it gives the fallback without a warning.
const ordered_json* config_member(const ordered_json& config, const char* key) {
    if (!config.is_object()) return nullptr;
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

bool config_bool(const ordered_json& config, const char* key, bool fallback) {
    const ordered_json* v = config_member(config, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    warn_wrong_type(key, "true/false");
    return fallback;
}

double config_double(const ordered_json& config, const char* key, double fallback) {
    const ordered_json* v = config_member(config, key);
    if (!v) return fallback;
    if (v->is_number()) {
        const double d = v->get<double>();
        if (std::isfinite(d)) return d;
    }
    warn_wrong_type(key, "Zahl");
    return fallback;
}

int config_int(const ordered_json& config, const char* key, int fallback) {
    const ordered_json* v = config_member(config, key);
    if (!v) return fallback;
    if (v->is_number()) {
        const double d = v->get<double>();
        // The range is checked before the conversion, since a double outside int cannot be
        // converted meaningfully. 799.6 becomes 800, while 3000000000 gives the fallback and a
        // warning.
        if (std::isfinite(d) && d >= double(std::numeric_limits<int>::min()) &&
            d <= double(std::numeric_limits<int>::max()))
            return int(std::llround(d));
    }
    warn_wrong_type(key, "ganze Zahl");
    return fallback;
}

std::string config_text(const ordered_json& config, const char* key, const std::string& fallback) {
    const ordered_json* v = config_member(config, key);
    if (!v) return fallback;
    // An empty text is a valid value and is returned as it is, not replaced by the fallback.
    if (v->is_string()) return v->get<std::string>();
    warn_wrong_type(key, "Text");
    return fallback;
}

QString config_string(const ordered_json& config, const char* key) {
    return QString::fromStdString(config_text(config, key));
}
