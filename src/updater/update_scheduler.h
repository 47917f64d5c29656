#pragma once
// When the Speaker Detection window looks for updates: clean-up at once, a check
// after 3000 ms, then one every hour; nothing at all without the core units.
#include "updater/update_threads.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class UpdateScheduler : public QObject {
    Q_OBJECT
public:
    // `modules_ok`: the core units are available (MODULES_OK). The delays are
    // parameters so that tests can run the schedule quickly.
    explicit UpdateScheduler(bool modules_ok, QObject* parent = nullptr, int first_check_ms = 3000,
                             int interval_ms = 3600000);
    ~UpdateScheduler() override;

    // Runs cleanup_old_update, arms the first check and starts the hourly timer.
    // Does nothing without the core units.
    void start();
    // Stops the timers (the window calls it when it closes); a check already
    // running finishes on its own and its result goes nowhere.
    void stop();
    // Starts one check thread now.
    void _check_for_updates();

    bool active() const { return _update_timer.isActive() || _first_check.isActive(); }
    QTimer _update_timer;
    QPointer<UpdateCheckThread> _update_checker;  // the most recent check

signals:
    // A check found a newer release (the window stores it and shows the banner).
    void update_available(const UpdateInfo& info);
    void no_update();
    // Lines for the window's log: "Kein Update verfügbar" / "Update verfügbar: v{version}",
    // both at level "info".
    void log_msg(const QString& message, const QString& level);

private:
    const bool _modules_ok;
    QTimer _first_check;
};
