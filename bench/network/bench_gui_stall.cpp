// The longest GUI-thread stall while the auth proxy answers every key exchange
// only after 8 s (orvi-devproxy's delay switch; just below the client's 10 s
// timeout, so that every action finishes), with a token that must be
// renewed before each request (lifetime 60 s):
//
//   automatic load   a programme load through the Speaker Detection window, from
//                    its start until the window shows the programme's name
//   ✕ Clear          from the click until the window reports the proxy's answer
//   token read       Data Sync's read of the client's token (every 5 ms on the GUI
//                    thread) while the sync client's renewal callback exchanges
//                    the key on another thread
//
// Each figure is the longest gap of a 5 ms GUI-thread timer, printed beside the
// longest gap of the same timer over 2 s of idling (same run) and as a ratio to
// the target of 100 ms. Runs in a temporary HOME.
#include "support/temp_home.h"
#include "gui/speaker/dialog_driver.h"
#include "support/speaker_fixtures.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "gui/shell/collapsible_log.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "speaker/stage_session.h"
#include "support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace {
using In = OrviSpeakerAppTestAccess;

constexpr int EXCHANGE_DELAY_MS = 8000;
constexpr double TARGET_MS = 100.0;

// The longest gap between ticks of a 5 ms GUI-thread timer while `until` is false
// (at most `limit_ms`); `each_tick` runs on every tick.
double longest_gap(const std::function<bool()>& until, int limit_ms, const std::function<void()>& each_tick = {}) {
    QElapsedTimer t;
    QTimer tick;
    double last = 0, longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (each_tick) each_tick();
        const double now = t.nsecsElapsed() / 1e6;
        longest = std::max(longest, now - last);
        last = now;
    });
    t.start();
    tick.start(5);
    while (!until() && t.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    tick.stop();
    return std::max(longest, t.nsecsElapsed() / 1e6 - last);
}

void report(const char* what, double stall, double idle, bool finished) {
    std::printf("longest GUI-thread stall, %s (key exchange answered after %d s): %.0f ms%s; idle baseline %.0f ms; "
                "target < %.0f ms; ratio %.2f\n",
                what, EXCHANGE_DELAY_MS / 1000, stall, finished ? "" : " (did not finish)", idle, TARGET_MS,
                stall / TARGET_MS);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const TemporaryHome home;
    QApplication app(argc, argv);
    register_speaker_meta_types();
    set_credential_store(std::make_unique<FailingCredentialStore>());

    ordered_json sc = speaker_scenario(PROG_MAIN);
    sc["accounts"][0]["token_lifetime"] = 60;  // every request renews the token first
    DevProxy proxy(sc);
    if (!proxy.ok()) {
        std::printf("orvi-devproxy did not start\n");
        return 1;
    }
    prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()}});
    ModalDismisser dismiss;
    OrviSpeakerApp w;
    w.show();
    QElapsedTimer guard;
    guard.start();
    while (!log_has(w, "Event beibehalten") && guard.elapsed() < 20000) QTest::qWait(20);
    In::load_speakers(w);  // with the proxy answering at once
    while (log_count(w, "Programm: ") < 1 && guard.elapsed() < 120000) QTest::qWait(20);
    if (log_count(w, "Programm: ") < 1 || !In::session(w)->bubble()) {
        std::printf("window: speakers did not load\n");
        return 1;
    }
    QTest::qWait(500);
    const double idle = longest_gap([] { return false; }, 2000);

    proxy.add_fault({{"path", "/prod/auth/token"}, {"delay_ms", EXCHANGE_DELAY_MS}});

    // A load through the window, as after a programme change.
    In::load_speakers(w);
    const double load = longest_gap([&] { return log_count(w, "Programm: ") >= 2; }, 180000);
    report("automatic load", load, idle, log_count(w, "Programm: ") >= 2);

    // "✕ Clear".
    const auto answered = [&] { return log_count(w, "Speaker gelöscht") + log_count(w, "nicht gelöscht") >= 1; };
    In::clear_speaker(w);
    const double clear = longest_gap(answered, 60000);
    report("✕ Clear", clear, idle, answered());

    // Data Sync: the token read while the renewal callback exchanges the key.
    const std::shared_ptr<BubbleClient> client = In::session(w)->bubble();
    std::atomic<bool> renewed{false};
    std::thread renewal([&] {
        try {
            client->refresh_token(true, client->jwt());
        } catch (const std::exception&) {
        }
        renewed = true;
    });
    std::size_t reads = 0;
    const double read = longest_gap([&] { return renewed.load(); }, 60000, [&] { reads += client->jwt().size(); });
    renewal.join();
    report("Data Sync token read", read, idle, renewed.load());

    proxy.clear_faults();
    w.close();
    return reads > 0 ? 0 : 1;
}
