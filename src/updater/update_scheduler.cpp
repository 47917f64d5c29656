/*
 * Two timers, one single-shot and one repeating, lead to the same slot, which starts a new check
 * thread and passes its result on as signals. At most one thread is held as the current one: the
 * one before it is retired first, and the destructor retires the last after stopping the timers.
 */
#include "updater/update_scheduler.h"

#include "core/retired_threads.h"
#include "updater/update_install.h"

UpdateScheduler::UpdateScheduler(bool modules_ok, QObject* parent, int first_check_ms, int interval_ms)
    : QObject(parent), _modules_ok(modules_ok) {
    _first_check.setSingleShot(true);
    _first_check.setInterval(first_check_ms);
    _update_timer.setInterval(interval_ms);
    connect(&_first_check, &QTimer::timeout, this, &UpdateScheduler::_check_for_updates);
    connect(&_update_timer, &QTimer::timeout, this, &UpdateScheduler::_check_for_updates);
}

UpdateScheduler::~UpdateScheduler() {
    stop();
    retire_thread(_update_checker);
}

void UpdateScheduler::start() {
    if (!_modules_ok) return;
    cleanup_old_update();
    _first_check.start();
    _update_timer.start();
}

void UpdateScheduler::stop() {
    _first_check.stop();
    _update_timer.stop();
}

void UpdateScheduler::_check_for_updates() {
    if (!_modules_ok) return;
    // The previous check (long finished, checks are an hour apart) goes its own way.
    retire_thread(_update_checker);
    auto* t = new UpdateCheckThread(this);
    _update_checker = t;
    // Naming this as the context runs the lambda in the scheduler's thread, not the worker's, and
    // drops the connection when the scheduler is destroyed.
    connect(t, &UpdateCheckThread::update_available, this, [this](const UpdateInfo& info) {
        emit update_available(info);
        emit log_msg(QStringLiteral("Update verfügbar: v") + QString::fromStdString(info.version), QStringLiteral("info"));
    });
    connect(t, &UpdateCheckThread::no_update, this, [this] {
        emit log_msg(QStringLiteral("Kein Update verfügbar"), QStringLiteral("info"));
        emit no_update();
    });
    t->start();
}
