/*
 * Joins thumbnail requests that share a key into one job, decodes on worker threads and hands
 * results back on the pool object's own thread. A request is answered from the held table or
 * subscribes to a job; the worker queues its result into the ready list, which the drain timer
 * empties through the delivery step. The tables have no lock, so workers touch only the job's
 * request and its atomic counter.
 */
#include "thumbnails/thumbnail_pool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

ThumbnailPool& ThumbnailPool::instance() {
    static ThumbnailPool* pool = new ThumbnailPool(QCoreApplication::instance());
    return *pool;
}

ThumbnailPool::ThumbnailPool(QObject* parent) : QObject(parent) {
    _pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // Decoding gives way to the window's own thread.
    _pool.setThreadPriority(QThread::LowPriority);
    _pool.setExpiryTimeout(30000);
    _drain_timer.setSingleShot(true);
    _drain_timer.setInterval(0);
    connect(&_drain_timer, &QTimer::timeout, this, &ThumbnailPool::_drain);
}

void ThumbnailPool::_drain() {
    QElapsedTimer budget;
    budget.start();
    // The budget is checked between results, so one slow callback can overrun the 8 ms; leftovers
    // restart the timer and let other events run first.
    while (!_ready.isEmpty() && budget.elapsed() < 8) {
        const auto [key, result] = _ready.takeFirst();
        _deliver(key, result);
    }
    if (!_ready.isEmpty()) _drain_timer.start();
}

QString ThumbnailPool::key_for(const ThumbRequest& req) {
    return (req.cache_path.isEmpty() ? req.file_path : req.cache_path) + QString("|%1x%2").arg(req.width).arg(req.height);
}

void ThumbnailPool::hold(const QString& key, const ThumbResult& result) {
    if (result.image.isNull()) return;
    Held& h = _held[key];
    if (h.users == 0) {
        h.result = result;
        h.result.from_cache = true;  // later holders get it from memory
    }
    ++h.users;
}

void ThumbnailPool::release(const QString& key) {
    auto it = _held.find(key);
    if (it == _held.end()) return;
    // Each counted hold needs one release: after two holds the first release leaves 1 and the
    // entry stays, the second erases it.
    if (--it->users <= 0) _held.erase(it);
}

void ThumbnailPool::request(const ThumbRequest& req, QObject* receiver, Callback done) {
    const QString key = key_for(req);
    if (auto held = _held.constFind(key); held != _held.constEnd()) {
        const ThumbResult result = held->result;  // `done` may change the table
        done(result);
        return;
    }
    auto it = _jobs.find(key);
    std::shared_ptr<Job> job;
    bool fresh = false;
    if (it == _jobs.end()) {
        job = std::make_shared<Job>();
        job->req = req;
        _jobs.insert(key, job);
        fresh = true;
    } else {
        job = it.value();
    }
    job->subscribers.push_back({receiver, std::move(done)});
    job->live.fetch_add(1);
    std::weak_ptr<Job> weak = job;
    // The weak pointer keeps a long-lived receiver's connection from keeping a finished job and
    // its callbacks alive.
    connect(receiver, &QObject::destroyed, this, [weak] {
        if (auto j = weak.lock()) j->live.fetch_sub(1);
    });
    if (!fresh) return;
    _pool.start([this, job, key] {
        ThumbResult result;
        bool skipped = job->live.load() <= 0;
        if (!skipped) result = load_or_make_thumbnail(job->req);
        QMetaObject::invokeMethod(
            this,
            [this, key, result] {
                _ready.append({key, result});
                if (!_drain_timer.isActive()) _drain_timer.start();
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailPool::_deliver(const QString& key, const ThumbResult& result) {
    // The job leaves the table before its callbacks run, so a callback asking for the same key
    // starts a new job instead of growing the list being walked.
    auto job = _jobs.take(key);
    if (job) {
        for (auto& s : job->subscribers)
            if (s.receiver) s.done(result);
    }
    if (_jobs.isEmpty()) emit idle();
}

bool ThumbnailPool::wait_idle(int timeout_ms) {
    if (_jobs.isEmpty()) return true;
    QEventLoop loop;
    connect(this, &ThumbnailPool::idle, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    // The table decides, not which signal ended the loop.
    return _jobs.isEmpty();
}
