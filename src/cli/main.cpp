// orvi-sync: Data Sync without a window, for machines nobody sits at.
#include "backend/token_store.h"
#include "cli/cli_options.h"
#include "cli/engine_lines.h"
#include "cli/stop_signals.h"
#include "cli/sync_report.h"
#include "cli/sync_run.h"
#include "core/config.h"
#include "core/heap_retention.h"
#include "core/version.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    limit_heap_retention();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvi-sync"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));

    const CliParse parsed = parse_cli(QCoreApplication::arguments());
    // No options means that parsing already decided the outcome, such as --help: print its text
    // and end with its code.
    if (!parsed.options) {
        std::fputs((parsed.text + QLatin1Char('\n')).toUtf8().constData(), parsed.to_stderr ? stderr : stdout);
        return parsed.exit_code;
    }
    const CliOptions& options = *parsed.options;

    // Created ahead of the sign-in, which runs before the event loop: a signal in that time is at
    // least counted, and the check further down sees it.
    StopSignals stop_signals;
    EngineLines engine(options.verbose);
    SyncReport report(engine.out(), choose_report_form(engine.out_fd(), options.json), options.quiet);

    SyncSettings settings;
    std::string key;
    try {
        ordered_json config;
        try {
            config = load_config();
        } catch (const std::exception&) {
            throw CliConfigError({QStringLiteral("~/.orvi/config.json cannot be read")});
        }
        // Problems from the settings and from the key lookup are gathered in one list, so the user
        // sees them together instead of one per run.
        QStringList problems;
        try {
            settings = resolve_settings(options, config);
        } catch (const CliConfigError& e) {
            problems = e.problems;
        }
        try {
            key = get_token();
        } catch (const KeyNotFoundError&) {
            problems << QStringLiteral("no account key: enter it in orvi Tools (stored in the credential store "
                                       "or ~/.orvi/account_key)");
        }
        if (!problems.isEmpty()) throw CliConfigError(problems);
    } catch (const CliConfigError& e) {
        report.config_failed(e.problems);
        return EXIT_CONFIG_FAILED;
    }

    SyncRun run(settings, report, engine);
    try {
        run.sign_in(key);
    } catch (const CliConfigError& e) {
        report.config_failed(e.problems);
        return EXIT_CONFIG_FAILED;
    }
    // The key is not used after sign-in. Its characters are overwritten first because clear()
    // alone only resets the length.
    key.assign(key.size(), '\0');
    key.clear();
    if (StopSignals::received()) {
        report.stopped(EXIT_INTERRUPTED, QStringLiteral("interrupted before the first cycle"));
        return EXIT_INTERRUPTED;
    }

    // A signal that arrives after the check above is held until the event loop runs, and so still
    // reaches request_stop through this connection.
    QObject::connect(&stop_signals, &StopSignals::stop_requested, &run, &SyncRun::request_stop);
    QObject::connect(&run, &SyncRun::finished, &app, [](int code) { QCoreApplication::exit(code); });
    run.start();
    return app.exec();
}
