// A first sync of 2,000 files of 10 KB each through the real worker, with the
// meta file rewritten after every file: milliseconds per file, the share spent
// writing the meta file, and the same files fetched by one curl process (which
// reuses its connection) as the baseline. Best of three syncs, each into a
// fresh folder.
#include "bench_util.h"
#include "support/test_support.h"
#include "sync/sync_meta.h"
#include "sync/sync_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = 2000;
    const int per_programme = 100;
    QTemporaryDir server_dir;
    QByteArray content(10000, 'x');
    for (int i = 0; i < files; ++i) {
        const QString path = QDir(server_dir.path()).filePath(
            QString("store/Programm_%1/datei_%2.jpg").arg(i / per_programme + 1).arg(i, 4, 10, QChar('0')));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        content[0] = char(i);
        f.write(content);
    }
    ordered_json folders = ordered_json::array();
    for (int p = 1; p <= files / per_programme; ++p)
        folders.push_back({{"dir", QString("store/Programm_%1").arg(p).toStdString()},
                           {"program_folder", QString("Programm_%1").arg(p).toStdString()},
                           {"program_title", "Titel"}, {"program_type", "Talk"}});
    const ordered_json scenario = {
        {"accounts", {{{"account_key", "bench"}, {"token_lifetime", 3600}, {"events", {"evt"}}}}},
        {"sync", {{"events", {{"evt", {{"folders", folders}}}}}}}};
    DevProxy proxy(scenario, server_dir.path());
    if (!proxy.ok()) return 1;
    HttpRequest auth;
    auth.method = "POST";
    auth.url = proxy.proxy_url().toStdString() + "/auth/token";
    auth.body = R"({"account_key": "bench"})";
    const std::string token = ordered_json::parse(http_request_checked(auth).body).at("token");
    auto client = std::make_shared<SyncClient>(proxy.proxy_url().toStdString(), token);

    // Baseline: one curl process fetching the same URLs.
    const ordered_json listing = client->list_remote_files("evt");
    QTemporaryDir curl_cfg_dir;
    auto run_curl = [&]() -> double {
        QTemporaryDir curl_dir;
        QString config;
        for (const auto& r : listing) {
            config += "url = \"" + QString::fromStdString(r.at("download_url").get<std::string>()) + "\"\n";
            config += "output = \"" + QDir(curl_dir.path()).filePath(QString::fromStdString(r.at("relative_path"))) +
                      "\"\n";
        }
        QFile cfg(QDir(curl_cfg_dir.path()).filePath("curl.cfg"));
        cfg.open(QIODevice::WriteOnly | QIODevice::Truncate);
        cfg.write(config.toUtf8());
        cfg.close();
        const double start = now_ms();
        QProcess curl;
        curl.start("curl", {"-s", "--create-dirs", "-K", cfg.fileName()});
        curl.waitForFinished(-1);
        return now_ms() - start;
    };

    // Our first sync, through the worker and its signals, into a fresh folder.
    QTemporaryDir sync_dir;
    QString last_folder;  // the last sync's folder, kept for its meta file
    int sync_runs = 0;
    auto run_sync = [&]() -> double {
        const QString folder = QDir(sync_dir.path()).filePath(QString::number(++sync_runs));
        QDir().mkpath(folder);
        SyncWorker worker(client, "evt", folder, 0);
        int downloaded = -1;
        QObject::connect(&worker, &SyncWorker::sync_finished, &app, [&](int d, int) {
            downloaded = d;
            app.quit();
        });
        QObject::connect(&worker, &SyncWorker::sync_error, &app, [&](const QString& m) {
            std::printf("sync error: %s\n", qPrintable(m));
            app.quit();
        });
        const double start = now_ms();
        worker.start();
        app.exec();
        const double ms = now_ms() - start;
        worker.stop();
        if (downloaded != files) {
            std::printf("downloaded %d of %d\n", downloaded, files);
            std::exit(1);
        }
        last_folder = folder;
        return ms;
    };
    double curl_ms = 1e18, sync_ms = 1e18;
    for (int round = 0; round < 3; ++round) {
        if (round % 2 == 0) {
            curl_ms = std::min(curl_ms, run_curl());
            sync_ms = std::min(sync_ms, run_sync());
        } else {
            sync_ms = std::min(sync_ms, run_sync());
            curl_ms = std::min(curl_ms, run_curl());
        }
    }

    // The meta-file writes of that sync, repeated on their own: one whole write
    // per file with 1, 2, ... 2000 entries, as the worker does them (each file's
    // rewrite replaces the file, the cycle's last one waits for the disk), and,
    // for comparison, waiting for the disk every time.
    const SyncMeta final_meta = _load_meta(last_folder);
    auto time_meta_writes = [&](bool durable_each) {
        QTemporaryDir scratch;
        SyncMeta growing;
        size_t i = 0;
        const double start = now_ms();
        for (const auto& [key, entry] : final_meta.entries()) {
            growing.set(key, entry);
            const bool last = ++i == final_meta.size();
            _save_meta(scratch.path(), growing, durable_each || last ? MetaWrite::durable : MetaWrite::replace);
        }
        return now_ms() - start;
    };
    const double meta_ms = time_meta_writes(false);
    const double meta_durable_ms = time_meta_writes(true);
    // The serialisation alone (the rest of a write is the file system's).
    SyncMeta again;
    size_t bytes = 0;
    const double t0 = now_ms();
    for (const auto& [key, entry] : final_meta.entries()) {
        again.set(key, entry);
        bytes += again.dump().size();
    }
    const double dump_ms = now_ms() - t0;

    figure("first sync of 2000 x 10 KB (ms per file)", QString::number(sync_ms / files, 'f', 2) + "  (target < 20)");
    figure("curl, same 2000 URLs, one process (ms per file)", QString::number(curl_ms / files, 'f', 2));
    figure("meta-file writes (ms per file)", QString::number(meta_ms / files, 'f', 2));
    figure("  of which serialising (ms per file)", QString::number(dump_ms / files, 'f', 2) + "  (" +
                                                  QString::number(bytes / 1048576.0, 'f', 0) + " MiB in all)");
    figure("  waiting for the disk each time (ms per file)", QString::number(meta_durable_ms / files, 'f', 2));
    figure("share of the sync spent writing the meta file", QString::number(100.0 * meta_ms / sync_ms, 'f', 1) + " %");
    figure("ratio sync time / curl time", QString::number(sync_ms / curl_ms, 'f', 2));
    return 0;
}
