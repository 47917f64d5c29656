// orvi-devproxy --scenario FILE [--port N]
// Binds 127.0.0.1 only; port 0 (the default) picks a free port. The first line
// printed is "listening on http://127.0.0.1:PORT".
#include "devproxy.h"

#include <iostream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

#ifdef _WIN32
DevProxy* g_stopping = nullptr;

// Ctrl+C, Ctrl+Break and closing the console end the server cleanly (called on a
// thread of its own).
BOOL WINAPI on_console_event(DWORD) {
    if (g_stopping) g_stopping->server.stop();
    return TRUE;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string scenario;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scenario" && i + 1 < argc) scenario = argv[++i];
        else if (a == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
        else {
            std::cerr << "usage: orvi-devproxy --scenario FILE [--port N]\n";
            return 2;
        }
    }
    if (scenario.empty()) {
        std::cerr << "usage: orvi-devproxy --scenario FILE [--port N]\n";
        return 2;
    }

#ifndef _WIN32
    // SIGINT/SIGTERM end the server cleanly; a thread waits for them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif

    std::unique_ptr<DevProxy> dp;
    try {
        dp = std::make_unique<DevProxy>(scenario);
    } catch (const std::exception& e) {
        std::cerr << "orvi-devproxy: " << e.what() << "\n";
        return 1;
    }
    dp->server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    register_core_routes(*dp);
    register_backend_routes(*dp);
    register_sync_routes(*dp);
    register_camera_routes(*dp);
    register_release_routes(*dp);
    register_hostile_routes(*dp);

    int bound = port;
    if (port == 0) bound = dp->server.bind_to_any_port("127.0.0.1");
    else if (!dp->server.bind_to_port("127.0.0.1", port)) bound = -1;
    if (bound <= 0) {
        std::cerr << "orvi-devproxy: cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    dp->port = bound;
    DevProxy::say("listening on http://127.0.0.1:" + std::to_string(bound));

#ifdef _WIN32
    g_stopping = dp.get();
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&set, &sig);
        dp->server.stop();
    });
    waiter.detach();
#endif
    dp->server.listen_after_bind();
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_stopping = nullptr;
#endif
    return 0;
}
