#pragma once
// The application object and the process-wide values the user interface reads.
#include <QApplication>
#include <QString>

// The failure hook: every exception that escapes a slot, an event handler or a
// timer callback is printed to standard error (type, message, the receiver and
// event, a call trace) and the event loop goes on; only the failing handler's
// remaining work is lost.
class OrviApplication : public QApplication {
    Q_OBJECT
public:
    OrviApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Prints the exception currently being handled (call inside a catch block).
// `context` names where it was caught (receiver and event).
void _qt_exception_hook(const QString& context);

// Availability of the core units and of the sync engine. The program is linked
// from all of them, so both are true; a build without a group sets them at start.
extern bool MODULES_OK;
extern bool SYNC_OK;
extern QString IMPORT_ERROR;  // why the core units are unavailable (when MODULES_OK is false)

// APP_VERSION, or "?" when the core units are unavailable.
QString app_version_text();

// The start-up steps before the first window, in order: application name
// "orvi Tools", ~/.orvi, the saved language (failures ignored: German), the
// default font (Manrope 15 pt, platform fonts registered on macOS and Windows),
// and the window icon from the resource folder when one of its files exists.
void prepare_application(QApplication& app);

// How long the quit step waits for worker threads, in all.
inline constexpr int QUIT_JOIN_MS = 8000;

// The quit step, after the event loop has ended and before main returns: every
// window still open is closed (each stops its workers with its own bounded waits),
// windows closed at the end are deleted (they cancel and retire what still runs),
// and every retired thread is joined, at most `timeout_ms` in all. Returns how many
// threads did not end; each is named in one line.
int finish_threads_at_quit(int timeout_ms = QUIT_JOIN_MS);
