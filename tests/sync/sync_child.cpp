// A process that syncs one event into a folder until it is killed (or, with
// --once, until the first cycle ends). Used to kill a sync in mid-flight and to
// run syncs side by side. Prints its status changes, finished files and cycle counts.
//   orvi-sync-child PROXY_URL TOKEN EVENT_ID FOLDER [--once]
// With --hold it is another program that has a file open: it opens FILE for
// reading as most programs do (on Windows others may read and write it, but not
// delete it or rename over it), prints "held", waits for a line on standard input,
// then prints "read " and what it reads through its handle from the start.
//   orvi-sync-child --hold FILE
#include "sync/sync_worker.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 3 && a[1] == QLatin1String("--hold")) {
        QFile held(a[2]);
        if (!held.open(QIODevice::ReadOnly)) return 3;
        std::printf("held\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 4;
        held.seek(0);
        std::printf("read %s\n", held.readAll().constData());
        std::fflush(stdout);
        return 0;
    }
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
