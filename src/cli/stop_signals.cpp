#include "cli/stop_signals.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
std::atomic<int> g_count{0};

#ifdef _WIN32
// Ctrl+C is the console's SIGINT; Ctrl+Break, closing the console window, logging
// off and shutting down ask for a stop as SIGTERM does. Windows calls the handler
// on a thread of its own: the stop is handed to the main thread.
std::atomic<StopSignals*> g_instance{nullptr};

BOOL WINAPI on_console_event(DWORD type) {
    if (g_count.fetch_add(1) >= 1) ExitProcess(130);
    StopSignals* s = g_instance.load();
    const QString name = type == CTRL_C_EVENT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    if (s) QMetaObject::invokeMethod(s, "stop_requested", Qt::QueuedConnection, Q_ARG(QString, name));
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the orderly stop the time Windows allows.
        Sleep(4500);
    }
    return TRUE;
}
#else
int g_pipe[2] = {-1, -1};

void on_signal(int sig) {
    if (g_count.fetch_add(1) >= 1) _exit(130);
    const unsigned char b = static_cast<unsigned char>(sig);
    if (g_pipe[1] >= 0 && ::write(g_pipe[1], &b, 1) < 0) {
    }
}
#endif
}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
#ifdef _WIN32
    g_instance.store(this);
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a closed reader of standard output ends nothing
    if (g_pipe[0] < 0) return;
    _notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        while (::read(g_pipe[0], &b, 1) == 1)
            emit stop_requested(b == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
    });
#endif
}

StopSignals::~StopSignals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_instance.store(nullptr);
#else
    _notifier.reset();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#endif
}

bool StopSignals::received() { return g_count.load() > 0; }
