#include "speaker/program_poller.h"

#include "backend/bubble_client.h"

#include <QElapsedTimer>

ProgramPoller::ProgramPoller(std::shared_ptr<BubbleClient> _bubble, const QString& _stage_id, double interval_s)
    : bubble(std::move(_bubble)), stage_id(_stage_id), interval(interval_s) {}

void ProgramPoller::set_current(const QString& program_id) {
    QMutexLocker lock(&_cur_lock);
    _cur = program_id;
}

QString ProgramPoller::current() const {
    QMutexLocker lock(&_cur_lock);
    return _cur;
}

void ProgramPoller::stop() {
    _r = false;
    wait(QDeadlineTimer(3000));
}

void ProgramPoller::run() {
    // The run flag was set at construction: a stop() that came before the start holds.
    while (_r) {
        // One whole interval, in short slices so that a stop ends the thread promptly.
        QElapsedTimer slept;
        slept.start();
        const qint64 total = qint64(interval * 1000.0);
        while (_r && slept.elapsed() < total) msleep(ulong(std::min<qint64>(50, total - slept.elapsed())));
        if (!_r) return;
        try {
            const auto id = bubble ? bubble->get_current_program_id(stage_id.toStdString()) : std::nullopt;
            if (!id || id->empty()) {
                emit no_program();
                continue;
            }
            const QString qid = QString::fromStdString(*id);
            bool changed = false;
            {
                QMutexLocker lock(&_cur_lock);
                if (qid != _cur) {
                    _cur = qid;
                    changed = true;
                }
            }
            if (changed) emit program_changed(qid);
        } catch (...) {
            // A failed poll changes nothing; the next one follows after the interval.
        }
    }
}
