/*
 * Turns the command line into options, and options plus the saved configuration into the settings
 * of a sync run. parse_cli runs first and yields either options or a text with an exit code for
 * the caller to print; it neither prints nor exits itself. resolve_settings then lets each
 * command-line value win over its saved counterpart and throws CliConfigError listing all the
 * problems it found. Value checks are split between the two: syntax and conflicting options in the
 * first, missing or unusable settings in the second.
 */
#include "cli/cli_options.h"

#include "core/config.h"
#include "core/version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace {

const char* EXIT_CODES_TEXT =
    "\nExit codes:\n"
    "  0    a --once cycle completed: every listed file is in the folder\n"
    "  1    downloads failed, or the file list could not be fetched\n"
    "  2    configuration or sign-in failed (no account key, no event, no folder,\n"
    "       proxy not configured, key refused, proxy unreachable at start)\n"
    "  130  interrupted by SIGINT or SIGTERM; the running download was aborted and\n"
    "       its temporary file removed (a second signal ends at once)\n";

const char* DESCRIPTION =
    "Keeps a folder in step with the files of an orvi event, without a window.\n"
    "Without options it uses the event, folder and interval saved by Data Sync in\n"
    "~/.orvi/config.json and the account key from the credential store (or\n"
    "~/.orvi/account_key). Runs until stopped, one cycle per interval.";

// The options are kept as members so that the same objects are registered and later used for
// lookups; a name is spelled in one place only.
struct Parser {
    QCommandLineParser p;
    QCommandLineOption event{"event", "Sync this event instead of the saved one.", "ID"};
    QCommandLineOption folder{"folder", "Sync into this folder instead of the saved one (created if missing).",
                              "DIR"};
    QCommandLineOption interval{"interval",
                                "Seconds between cycles (at least 5; default: the saved interval, else 60).",
                                "SECONDS"};
    QCommandLineOption once{"once", "Run one cycle and end with its exit code."};
    QCommandLineOption json{"json", "Print one JSON object per line for each event, for programs."};
    QCommandLineOption quiet{"quiet", "Print only failures."};
    QCommandLineOption verbose{"verbose", "Also print the sync engine's diagnostic lines on standard error."};
    QCommandLineOption help{QStringList{"h", "help"}, "Show this help and the exit codes."};
    QCommandLineOption version{QStringList{"v", "version"}, "Show the version."};

    Parser() {
        p.setApplicationDescription(DESCRIPTION);
        // Makes "-quiet" mean "--quiet"; by default Qt would read it as the bundled short options
        // q, u, i, e and t.
        p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        p.addOptions({event, folder, interval, once, json, quiet, verbose, help, version});
    }
};

}  // namespace

QString cli_help_text() {
    Parser parser;
    QString text = parser.p.helpText();
    // Qt's usage line holds the placeholder "[options]"; it is swapped for the options worth
    // showing there.
    text.replace(QStringLiteral("[options]"), QStringLiteral("[--event ID] [--folder DIR] "
                                                             "[--interval SECONDS | --once] [--json] [--quiet]"));
    return text + QString::fromUtf8(EXIT_CODES_TEXT);
}

CliParse parse_cli(const QStringList& args) {
    Parser parser;
    CliParse out;
    // Fills the shared result and returns a copy, leaving out.options untouched.
    auto fail = [&out](const QString& why) {
        out.text = QStringLiteral("orvi-sync: %1\nTry 'orvi-sync --help'.").arg(why);
        out.to_stderr = true;
        out.exit_code = EXIT_CONFIG_FAILED;
        return out;
    };
    // Expects the program name as the first argument, as Qt does. parse() reports errors where
    // process() would print and exit. An unknown option fails here even next to --help.
    if (!parser.p.parse(args)) return fail(parser.p.errorText());
    if (parser.p.isSet(parser.help)) {
        out.text = cli_help_text();
        return out;
    }
    if (parser.p.isSet(parser.version)) {
        out.text = QStringLiteral("orvi-sync %1").arg(QString::fromUtf8(APP_VERSION));
        return out;
    }
    if (!parser.p.positionalArguments().isEmpty()) return fail(QStringLiteral("unexpected argument"));

    CliOptions o;
    o.event_id = parser.p.value(parser.event).trimmed();
    o.folder = parser.p.value(parser.folder).trimmed();
    // A blank value is refused because resolve_settings takes an empty id as "not given" and would
    // quietly use the saved event. The folder check below has the same reason.
    if (parser.p.isSet(parser.event) && o.event_id.isEmpty()) return fail(QStringLiteral("--event needs an id"));
    if (parser.p.isSet(parser.folder) && o.folder.isEmpty()) return fail(QStringLiteral("--folder needs a folder"));
    o.once = parser.p.isSet(parser.once);
    if (parser.p.isSet(parser.interval)) {
        if (o.once) return fail(QStringLiteral("--interval and --once exclude each other"));
        bool ok = false;
        const int seconds = parser.p.value(parser.interval).toInt(&ok);
        // toInt gives 0 with ok false for text such as "5m". Values from 1 to 4 pass here and are
        // raised to 5 in resolve_settings.
        if (!ok || seconds <= 0 || seconds > 7 * 24 * 3600)
            return fail(QStringLiteral("--interval needs a number of seconds from 1 to 604800"));
        o.interval = seconds;
    }
    o.json = parser.p.isSet(parser.json);
    o.quiet = parser.p.isSet(parser.quiet);
    o.verbose = parser.p.isSet(parser.verbose);
    if (o.json && o.quiet) return fail(QStringLiteral("--json and --quiet exclude each other"));
    out.options = o;
    return out;
}

CliConfigError::CliConfigError(const QStringList& p)
    : std::runtime_error(p.join(QLatin1Char('\n')).toStdString()), problems(p) {}

// Problems are collected rather than thrown one by one, so the user sees all of them in a single
// run.
SyncSettings resolve_settings(const CliOptions& o, const ordered_json& config) {
    SyncSettings s;
    QStringList problems;

    // contains() has to come first, since [] on a const object requires the key to exist. A value
    // that is not a string is treated as missing instead of throwing.
    s.proxy_url = config.contains("proxy_url") && config["proxy_url"].is_string()
                      ? config["proxy_url"].get<std::string>()
                      : std::string();
    if (proxy_url_unconfigured(s.proxy_url))
        problems << QStringLiteral("proxy not configured: set \"proxy_url\" in ~/.orvi/config.json");

    s.event_id = o.event_id.isEmpty() ? config_string(config, "event_id").trimmed() : o.event_id;
    if (s.event_id.isEmpty())
        problems << QStringLiteral("no event: pass --event ID or choose an event in Data Sync");

    const QString folder = o.folder.isEmpty() ? config_string(config, "sync_folder").trimmed() : o.folder;
    if (folder.isEmpty()) {
        problems << QStringLiteral("no folder: pass --folder DIR or choose a sync folder in Data Sync");
    } else {
        // A relative path is resolved against the working directory: "a/../data" started in /srv
        // becomes /srv/data. A folder that does not exist yet is accepted; only an existing
        // non-folder is a problem.
        s.folder = QFileInfo(QDir::cleanPath(folder)).absoluteFilePath();
        if (QFileInfo(s.folder).exists() && !QFileInfo(s.folder).isDir())
            problems << QStringLiteral("folder is not a folder: %1").arg(s.folder);
    }

    s.once = o.once;
    if (o.interval) {
        s.interval = *o.interval;
    } else if (config.contains("sync_interval_seconds") && config["sync_interval_seconds"].is_number()) {
        const double saved = config["sync_interval_seconds"].get<double>();
        // The range is checked before the cast, as converting a double too large for int is
        // undefined. Fractions are cut: 90.7 gives 90. A saved 0 leaves s.interval at its initial
        // value and adds a notice, except with --once, where no second cycle follows.
        if (saved >= 1 && saved <= 7 * 24 * 3600) {
            s.interval = static_cast<int>(saved);
        } else if (!o.once) {
            s.notices << QStringLiteral("The saved interval (%1) does not run on its own; using %2 s.")
                             .arg(saved)
                             .arg(DEFAULT_INTERVAL_S);
        }
    }
    // Applies to both sources: --interval 2 and a saved 3.9, cut to 3, both end as 5.
    if (s.interval < 5) s.interval = 5;  // the sync loop's shortest pause
    if (!problems.isEmpty()) throw CliConfigError(problems);
    return s;
}
