#pragma once
// SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break and the console closing) as
// a Qt signal on the main thread. The first one asks for an
// orderly stop; a second one, while that stop is under way, ends the process at
// once with exit code 130.
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    // True once a signal has arrived (also before the event loop runs).
    static bool received();

signals:
    void stop_requested(const QString& signal_name);

private:
    std::unique_ptr<QSocketNotifier> _notifier;
};
