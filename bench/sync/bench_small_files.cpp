// A first sync of many small files (10 KB each) through the real worker, at
// 2,000 and at 20,000 files in the same run: milliseconds per file at each size,
// their ratio (the cost per file must not grow with the folder: target 20k figure
// at most 1.3 x the 2k figure), the bytes the worker wrote to the meta file (and
// what rewriting it whole after every file would have written), and the same
// files fetched by one curl process (which reuses its connection) as the
// baseline (at the small size only unless --curl-large: curl takes minutes for
// 20,000 files from the stand-in server). Best of several syncs per size, each
// into a fresh folder; the CPU time of this process per file is printed beside
// the wall-clock figure, as it is steadier on a machine that is busy otherwise.
//   bench_sync_small_files [--rounds-small N] [--rounds-large N] [--large FILES] [--curl-large]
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

namespace {

constexpr int PER_PROGRAMME = 100;
constexpr int FILE_SIZE = 10000;

struct SizeResult {
    int files = 0;
    double sync_ms = 1e18;  // best of the rounds
    double sync_cpu_ms = 1e18;
    double curl_ms = 1e18;  // 0 when not measured
    int64_t meta_writes = 0;  // of the best round
    int64_t meta_bytes = 0;
    double whole_rewrite_bytes = 0;  // one whole rewrite per file, for comparison
    qint64 meta_size = 0;
};

// What rewriting the meta file whole after each of its entries (in order) writes:
// the file with 1, 2, ..., n entries.
double whole_rewrite_bytes(const SyncMeta& meta) {
    double total = 0;
    double body = 0;  // the entries' text with their separators
    for (const auto& [key, entry] : meta.entries()) {
        SyncMeta one;
        one.set(key, entry);
        body += double(one.dump().size()) - 4 + (body > 0 ? 2 : 0);  // "{\n" ... "\n}", ",\n"
        total += body + 4;
    }
    return total;
}

SizeResult run_size(QCoreApplication& app, int files, int rounds, bool with_curl) {
    SizeResult r;
    r.files = files;
    QTemporaryDir server_dir;
    QByteArray content(FILE_SIZE, 'x');
    for (int i = 0; i < files; ++i) {
        const QString path = QDir(server_dir.path()).filePath(
            QString("store/Programm_%1/datei_%2.jpg").arg(i / PER_PROGRAMME + 1).arg(i, 5, 10, QChar('0')));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        content[0] = char(i);
        content[1] = char(i >> 8);
        f.write(content);
    }
    ordered_json folders = ordered_json::array();
    for (int p = 1; p <= (files + PER_PROGRAMME - 1) / PER_PROGRAMME; ++p)
        folders.push_back({{"dir", QString("store/Programm_%1").arg(p).toStdString()},
                           {"program_folder", QString("Programm_%1").arg(p).toStdString()},
                           {"program_title", "Titel"}, {"program_type", "Talk"}});
    const ordered_json scenario = {
        {"accounts", {{{"account_key", "bench"}, {"token_lifetime", 3600}, {"events", {"evt"}}}}},
        {"sync", {{"events", {{"evt", {{"folders", folders}}}}}}}};
    DevProxy proxy(scenario, server_dir.path());
    if (!proxy.ok()) std::exit(1);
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
        for (const auto& rec : listing) {
            config += "url = \"" + QString::fromStdString(rec.at("download_url").get<std::string>()) + "\"\n";
            config += "output = \"" +
                      QDir(curl_dir.path()).filePath(QString::fromStdString(rec.at("relative_path"))) + "\"\n";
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
        const double cpu_start = cpu_ms();
        worker.start();
        app.exec();
        const double ms = now_ms() - start;
        r.sync_cpu_ms = std::min(r.sync_cpu_ms, cpu_ms() - cpu_start);
        worker.stop();
        if (downloaded != files) {
            std::printf("downloaded %d of %d\n", downloaded, files);
            std::exit(1);
        }
        if (ms < r.sync_ms) {
            r.meta_writes = worker.meta_writer().writes();
            r.meta_bytes = worker.meta_writer().bytes_written();
            r.meta_size = QFileInfo(sync_meta_path(folder)).size();
            r.whole_rewrite_bytes = whole_rewrite_bytes(_load_meta(folder));
        }
        QDir(folder).removeRecursively();
        return ms;
    };
    for (int round = 0; round < rounds; ++round) {
        const bool curl_now = with_curl && round == 0;
        if (curl_now) r.curl_ms = std::min(r.curl_ms, run_curl());
        r.sync_ms = std::min(r.sync_ms, run_sync());
    }
    if (!with_curl) r.curl_ms = 0;
    return r;
}

QString mib(double bytes) { return QString::number(bytes / 1048576.0, 'f', 1) + " MiB"; }

void print_size(const SizeResult& r) {
    const QString n = QString::number(r.files);
    figure(qPrintable("first sync of " + n + " x 10 KB (ms per file)"), QString::number(r.sync_ms / r.files, 'f', 2));
    figure("  CPU of this process (ms per file)", QString::number(r.sync_cpu_ms / r.files, 'f', 2));
    if (r.curl_ms > 0) {
        figure(qPrintable("curl, same " + n + " URLs, one process (ms per file)"),
               QString::number(r.curl_ms / r.files, 'f', 2));
        figure("  ratio sync time / curl time", QString::number(r.sync_ms / r.curl_ms, 'f', 2));
    }
    figure("  meta file: writes, bytes written",
           QString::number(r.meta_writes) + ", " + mib(double(r.meta_bytes)) + "  (file " + mib(double(r.meta_size)) +
               "; a whole rewrite per file: " + mib(r.whole_rewrite_bytes) + ")");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString& name, int fallback) {
        const int at = int(args.indexOf(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    const int small_rounds = option("--rounds-small", 3);
    const int large_rounds = option("--rounds-large", 2);
    const int large = option("--large", 20000);
    const bool curl_large = args.contains("--curl-large");

    const SizeResult s = run_size(app, 2000, small_rounds, true);
    print_size(s);
    const SizeResult l = run_size(app, large, large_rounds, curl_large);
    print_size(l);
    const QString sizes = QString::number(large) + " / 2000";
    figure(qPrintable("ratio ms per file " + sizes),
           QString::number((l.sync_ms / l.files) / (s.sync_ms / s.files), 'f', 2) + "  (target <= 1.30)");
    figure(qPrintable("  ratio CPU ms per file " + sizes),
           QString::number((l.sync_cpu_ms / l.files) / (s.sync_cpu_ms / s.files), 'f', 2));
    if (l.curl_ms > 0)
        figure("  same ratio for curl (the machine's share)",
               QString::number((l.curl_ms / l.files) / (s.curl_ms / s.files), 'f', 2));
    return 0;
}
