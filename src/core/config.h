#pragma once
#include "core/json_io.h"

#include <QString>
#include <initializer_list>

// The twelve defaults of config.json, in their written order.
ordered_json DEFAULT_CONFIG();

// The file's members overlaid on the defaults. A missing file gives the defaults;
// an unreadable file, or one whose content is not a JSON object, throws FileError.
ordered_json load_config();
// Replaces config.json with the whole record (atomically). Throws FileError.
void save_config(const ordered_json& config);
// Saves what a window changed without losing what another window saved meanwhile:
// under the file's lock, config.json is read afresh and only the keys whose value
// differs between `before` (the window's record as it was loaded or last saved)
// and `after` are written over it, plus keys of `after` that the file lacks. An
// unreadable file is replaced by `after` whole. Returns the record as written.
// Throws FileError.
ordered_json save_config_changes(const ordered_json& before, const ordered_json& after);
// Writes the named members of `record` over config.json under the file's lock: the
// file is read afresh, the named keys take the record's values (a key the record
// lacks is left as the file has it) and every other key keeps what the file holds;
// defaults fill keys the file lacks. An unreadable file is replaced by the defaults
// with the named members. For a window that owns only some keys of the shared file.
// Returns the record as written. Throws FileError.
ordered_json save_config_keys(const ordered_json& record, std::initializer_list<const char*> keys);

// The event history: newest first, at most five {"id", "name"} entries.
// A missing or unreadable file gives an empty list.
ordered_json load_history();
// Writes the first five entries. Throws FileError.
void save_history(const ordered_json& entries);
// Moves or adds the event to the front and saves.
void add_to_history(const std::string& event_id, const std::string& event_name);

// True when the proxy URL is empty or still the deployment placeholder.
bool proxy_url_unconfigured(const std::string& proxy_url);

// Tolerant reading of one configuration value. A missing key gives the default;
// a value of the wrong type (text where a number belongs, a number where a switch
// belongs, ...) gives the default too and prints one warning line naming the key
// (once per key and process). The record and the file are left as they are.
bool config_bool(const ordered_json& config, const char* key, bool fallback);
double config_double(const ordered_json& config, const char* key, double fallback);
int config_int(const ordered_json& config, const char* key, int fallback);
std::string config_text(const ordered_json& config, const char* key, const std::string& fallback = {});
// config_text as a QString (empty by default).
QString config_string(const ordered_json& config, const char* key);
