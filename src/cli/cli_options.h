#pragma once
// orvi-sync's command line and the settings it resolves to: options given on the
// command line win, the rest comes from ~/.orvi/config.json as the Data Sync
// window reads it.
#include "core/json_io.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Exit codes of orvi-sync.
inline constexpr int EXIT_SYNCED = 0;             // a --once cycle completed
inline constexpr int EXIT_DOWNLOADS_FAILED = 1;   // downloads (or the listing) failed
inline constexpr int EXIT_CONFIG_FAILED = 2;      // configuration or sign-in failed
inline constexpr int EXIT_INTERRUPTED = 130;      // stopped by SIGINT or SIGTERM

// Interval used when neither the command line nor config.json names one, and
// when config.json holds 0 ("sync only when asked"), which means nothing without
// a window to ask from.
inline constexpr int DEFAULT_INTERVAL_S = 60;

struct CliOptions {
    QString event_id;             // empty: config.json's
    QString folder;               // empty: config.json's
    std::optional<int> interval;  // none: config.json's
    bool once = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
};

// What parsing the command line decided: run with `options`, or print `text`
// (on standard error when `to_stderr`) and end with `exit_code`.
struct CliParse {
    std::optional<CliOptions> options;
    QString text;
    bool to_stderr = false;
    int exit_code = 0;
};

// `args` includes the program name. Handles --help and --version.
CliParse parse_cli(const QStringList& args);

// The whole --help text, exit codes included.
QString cli_help_text();

// Configuration that does not allow a sync; the message names every missing part,
// one per line.
class CliConfigError : public std::runtime_error {
public:
    explicit CliConfigError(const QStringList& problems);
    QStringList problems;
};

struct SyncSettings {
    std::string proxy_url;
    QString event_id;
    QString folder;        // absolute path
    int interval = DEFAULT_INTERVAL_S;
    bool once = false;
    QStringList notices;   // lines worth telling before the first cycle
};

// Combines the options with config.json's record. Throws CliConfigError naming
// what is missing (event, folder, proxy); does not touch the key or the network.
SyncSettings resolve_settings(const CliOptions& options, const ordered_json& config);
