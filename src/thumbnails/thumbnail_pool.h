#pragma once
// Thumbnails are read or made on a pool of worker threads, one decode at a time per
// core, so that building a gallery of a large event never holds up the window. A
// card asks for its thumbnail and gets it later on the GUI thread.
//
// Thumbnails that cards show are shared through the pool: a card that holds one
// (hold/release) lets the next card for the same file version and size have it at
// once, so a rebuild of the gallery (made while the old cards still exist) decodes
// nothing that is already on screen, and costs no memory beyond what the cards hold.
#include "thumbnails/thumbnails.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ThumbnailPool : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const ThumbResult&)>;

    // The process's pool (made on first use, on the GUI thread).
    static ThumbnailPool& instance();

    // Runs the request on a worker and calls `done` on the GUI thread with the result,
    // unless `receiver` has been destroyed by then. Requests for the same cache file and
    // size that are still waiting or running are joined, so one file version is decoded
    // and written to the cache once. A request whose receivers are all gone before it
    // starts is dropped without decoding.
    // A thumbnail that a card holds is given to `done` at once, before request returns.
    void request(const ThumbRequest& req, QObject* receiver, Callback done);

    // The entry under which a request's result is shared: cache file (or file) and size.
    static QString key_for(const ThumbRequest& req);
    // A card shows this result (a non-null image) under `key` / no longer shows it.
    void hold(const QString& key, const ThumbResult& result);
    void release(const QString& key);
    // Thumbnails held by cards at the moment.
    int held() const { return static_cast<int>(_held.size()); }

    // Requests that are waiting or running.
    int pending() const { return static_cast<int>(_jobs.size()); }
    // Waits (running the event loop) until no request is pending; false on time-out.
    bool wait_idle(int timeout_ms);
    int worker_count() const { return _pool.maxThreadCount(); }

signals:
    void idle();  // the last pending request has been answered

private:
    explicit ThumbnailPool(QObject* parent = nullptr);
    struct Subscriber {
        QPointer<QObject> receiver;
        Callback done;
    };
    struct Job {
        ThumbRequest req;
        std::vector<Subscriber> subscribers;
        std::atomic<int> live{0};  // receivers still alive
    };
    void _deliver(const QString& key, const ThumbResult& result);
    void _drain();
    // Finished results wait here and are handed to their cards a few milliseconds'
    // worth at a time, so a burst of finished thumbnails never blocks the window.
    QList<QPair<QString, ThumbResult>> _ready;
    QTimer _drain_timer;
    QHash<QString, std::shared_ptr<Job>> _jobs;
    struct Held {
        ThumbResult result;
        int users = 0;
    };
    QHash<QString, Held> _held;
    QThreadPool _pool;
};
