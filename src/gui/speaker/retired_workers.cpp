#include "gui/speaker/retired_workers.h"

#include <QThread>

void retire_worker(QThread* worker) {
    if (!worker) return;
    if (!worker->isRunning()) {
        worker->deleteLater();
        return;
    }
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // The thread may have ended between the check and the connection.
    if (worker->isFinished()) worker->deleteLater();
}
