// A process that syncs one event into a folder until it is killed (or, with
// --once, until the first cycle ends). Used to kill a sync in mid-flight and to
// run syncs side by side. Prints its status changes, finished files and cycle counts.
//   orvi-sync-child PROXY_URL TOKEN EVENT_ID FOLDER [--once]
#include "sync/sync_worker.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 5) return 2;
    auto client = std::make_shared<SyncClient>(a[1].toStdString(), a[2].toStdString());
    SyncWorker worker(client, a[3], a[4], 0);
    const bool once = a.contains("--once");
    QObject::connect(&worker, &SyncWorker::status_changed, &app, [&](const QString& s) {
        std::printf("status %s\n", qPrintable(s));
        std::fflush(stdout);
        if (once && (s == "current" || s == "error" || s == "offline")) app.exit(s == "current" ? 0 : 1);
    });
    QObject::connect(&worker, &SyncWorker::sync_file_finished, &app, [](const QString& rel, const QString&) {
        std::printf("file_finished %s\n", qPrintable(rel));
        std::fflush(stdout);
    });
    QObject::connect(&worker, &SyncWorker::sync_finished, &app, [](int downloaded, int up_to_date) {
        std::printf("sync_finished %d %d\n", downloaded, up_to_date);
        std::fflush(stdout);
    });
    worker.start();
    const int rc = app.exec();
    worker.stop();
    return rc;
}
