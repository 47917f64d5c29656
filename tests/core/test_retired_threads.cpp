// Threads whose owner has let go of them: each is deleted once it has ended, and the
// quit step joins them (bounded) and names one that does not end.
#include "core/retired_threads.h"
#include "support/output_capture.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>

namespace {

// Runs until released, or for `ms` milliseconds.
class Sleeper : public QThread {
    Q_OBJECT
public:
    explicit Sleeper(int ms) : _ms(ms) {}
    std::atomic<bool> release{false};

protected:
    void run() override {
        QElapsedTimer t;
        t.start();
        while (!release && t.elapsed() < _ms) msleep(5);
    }

private:
    const int _ms;
};

}  // namespace

class TestRetiredThreads : public QObject {
    Q_OBJECT

private slots:
    void deleted_once_ended_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("never started") << QStringLiteral("never started");
        QTest::newRow("already ended") << QStringLiteral("ended");
        QTest::newRow("still running") << QStringLiteral("running");
    }
    void deleted_once_ended() {
        QFETCH(QString, state);
        auto* t = new Sleeper(state == "running" ? 300 : 0);
        QPointer<QThread> p(t);
        if (state != "never started") t->start();
        if (state == "ended") QVERIFY(t->wait(5000));
        retire_thread(t);
        if (state == "running") QVERIFY(p);  // kept while its thread runs
        QTRY_VERIFY_WITH_TIMEOUT(!p, 5000);
        QCOMPARE(retired_thread_count(), 0);
    }

    // Many threads retired at the moment they end: none is left behind, whether its
    // finished() came before, during or after the retirement.
    void none_left_behind() {
        QList<QPointer<QThread>> all;
        for (int i = 0; i < 200; ++i) {
            auto* t = new Sleeper(0);
            all << QPointer<QThread>(t);
            t->start();
            if (i % 3 == 1) QThread::usleep(50);
            retire_thread(t);
        }
        // Deleted by the event loop alone, without the quit step's join.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(all.begin(), all.end(), [](const auto& p) { return p.isNull(); }), 5000);
        QCOMPARE(retired_thread_count(), 0);
        QCOMPARE(join_retired_threads(10000), 0);
    }

    // The quit step waits for a thread that ends within the bound, and names one that
    // does not; that one is still deleted once it has ended.
    void quit_joins_and_names_a_thread_that_does_not_end() {
        auto* soon = new Sleeper(300);
        auto* stuck = new Sleeper(60000);
        QPointer<QThread> soon_p(soon), stuck_p(stuck);
        soon->start();
        stuck->start();
        retire_thread(soon);
        retire_thread(stuck);
        OutputCapture cap;
        QCOMPARE(join_retired_threads(1500), 1);
        const QString out = cap.text();
        QVERIFY(!soon_p);
        QVERIFY(stuck_p);
        QCOMPARE(out.count(QStringLiteral("  Thread did not end before quit: Sleeper\n")), 1);
        stuck->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!stuck_p, 5000);
        QCOMPARE(retired_thread_count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRetiredThreads)
#include "test_retired_threads.moc"
