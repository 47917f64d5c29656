#pragma once
// Watches the stage for a change of its current programme: one query per interval,
// the first one interval after the start.
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class BubbleClient;

class ProgramPoller : public QThread {
    Q_OBJECT
public:
    ProgramPoller(std::shared_ptr<BubbleClient> bubble, const QString& stage_id, double interval_s = 10.0);

    // The programme the poller believes current (GUI thread, while it runs).
    void set_current(const QString& program_id);
    QString current() const;
    // Clears the run flag, then waits up to 3000 ms for the thread.
    void stop();

    const std::shared_ptr<BubbleClient> bubble;
    const QString stage_id;
    const double interval;

signals:
    void program_changed(const QString& program_id);
    void no_program();

protected:
    void run() override;

private:
    std::atomic<bool> _r{true};  // set before the thread starts
    mutable QMutex _cur_lock;
    QString _cur;
};
