// Throughput of one 1 GiB download from orvi-devproxy: our download_file (which
// checks the MD5 while writing, on a thread of its own) against `curl -o` on the
// same URL in the same run, on unlimited loopback and on a link held to 1 Gbit/s;
// the speed of MD5 alone on this machine (Qt's and OpenSSL's; the faster one
// bounds any download that checks it); and the growth of resident memory during
// our download.
#include "bench_util.h"
#include "big_file_store.h"
#include "support/test_support.h"
#include "sync/md5_pipe.h"
#include "sync/sync_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

#include <QStandardPaths>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// CPU time (user + system) of the waited-for child processes in milliseconds
// (not measured on Windows).
double children_cpu_ms() {
#ifdef _WIN32
    return 0;
#else
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return r.ru_utime.tv_sec * 1000.0 + r.ru_utime.tv_usec / 1000.0 + r.ru_stime.tv_sec * 1000.0 +
           r.ru_stime.tv_usec / 1000.0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // `curl -o` is the reference where there is one (Windows under Wine has none:
    // there the figures of download_file stand alone, to be set beside the Linux run's).
    const bool with_curl = !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();
    const qint64 size = qint64(1) << 30;
    // A plain MD5 entity tag, so that our download computes and checks the MD5
    // while writing, as it does for such files.
    const auto store = serve_big_file(size, 7);
    if (!store) return 1;
    DevProxy& proxy = *store->proxy;
    SyncClient client(proxy.proxy_url().toStdString(), store->token);
    const file_info f = file_info_from_json(client.list_remote_files("evt").at(0));
    QTemporaryDir out_dir;
    const QString curl_out = QDir(out_dir.path()).filePath("curl.bin");
    const QString our_out = QDir(out_dir.path()).filePath("ours.bin");

    double best_curl = 1e18, best_ours = 1e18;
    double cpu_curl = 1e18, cpu_ours = 1e18;
    long rss_growth_kib = 0;
    // Each run starts with no output file and no dirty pages left by the run
    // before (writeback of one run would slow down the next); the order alternates.
    auto settle = [&] {
        QFile::remove(curl_out);
        QFile::remove(our_out);
        bench::flush_file_system();
    };
    auto run_curl = [&]() -> bool {
        if (!with_curl) return true;
        settle();
        const double t0 = now_ms();
        const double c0 = children_cpu_ms();
        QProcess curl;
        curl.start("curl", {"-s", "-o", curl_out, f.download_url});
        curl.waitForFinished(-1);
        best_curl = std::min(best_curl, now_ms() - t0);
        cpu_curl = std::min(cpu_curl, children_cpu_ms() - c0);
        return curl.exitCode() == 0 && QFileInfo(curl_out).size() == size;
    };
    auto run_ours = [&]() -> bool {
        settle();
        const long rss_before = rss_kib();
        long rss_max = rss_before;
        const double t0 = now_ms();
        const double c0 = bench::thread_cpu_ms();
        const bool ok = client.download_file(f, our_out, [&](qint64 done, qint64) {
            if ((done & ((qint64(1) << 24) - 1)) == 0) rss_max = std::max(rss_max, rss_kib());
        }).ok();
        best_ours = std::min(best_ours, now_ms() - t0);
        cpu_ours = std::min(cpu_ours, bench::thread_cpu_ms() - c0);
        rss_growth_kib = std::max(rss_growth_kib, rss_max - rss_before);
        return ok && QFileInfo(our_out).size() == size;
    };
    // Best of `rounds` each: the machine is shared, and a run that meets other
    // work (or the file system's writeback) says little about either side.
    auto race = [&](int rounds) -> bool {
        best_curl = best_ours = 1e18;
        for (int round = 0; round < rounds; ++round) {
            const bool ok = round % 2 == 0 ? run_curl() && run_ours() : run_ours() && run_curl();
            if (!ok) {
                std::printf("download failed\n");
                return false;
            }
        }
        return true;
    };
    if (!race(5)) return 1;
    const double loop_curl = best_curl, loop_ours = best_ours;

    // A link of 1 Gbit/s (the store sends at that pace): the network, not the
    // processor, sets the speed, as on any link a venue has.
    const long long link_bps = 125'000'000;
    proxy.add_fault({{"path", "/s3/"}, {"throttle_bps", link_bps}});
    if (!race(3)) return 1;
    proxy.clear_faults();
    const double link_curl = best_curl, link_ours = best_ours;
    settle();

    // MD5 alone over the same number of bytes in memory: no download that checks
    // it can be faster on this machine.
    QByteArray block(64 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) block[i] = char(i * 2654435761u >> 13);
    double best_qt_md5 = 1e18, best_ssl_md5 = 1e18;
    for (int round = 0; round < 3; ++round) {
        double t0 = now_ms();
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (qint64 done = 0; done < size; done += block.size()) md5.addData(block);
        volatile char keep = md5.result().at(0);
        best_qt_md5 = std::min(best_qt_md5, now_ms() - t0);
        t0 = now_ms();
        Md5 ssl;
        for (qint64 done = 0; done < size; done += block.size()) ssl.add(block.constData(), size_t(block.size()));
        keep = ssl.hex().at(0);
        (void)keep;
        best_ssl_md5 = std::min(best_ssl_md5, now_ms() - t0);
    }
    const double best_md5 = std::min(best_qt_md5, best_ssl_md5);

    const double mib = double(size) / (1 << 20);
    auto rate = [&](double ms) { return QString::number(mib / (ms / 1000), 'f', 0); };
    figure("MD5 checked while writing", f.etag.contains('-') ? QStringLiteral("no (multipart entity tag)")
                                                             : QStringLiteral("yes (plain MD5 entity tag)"));
    figure("MD5 alone, in memory, Qt (MiB/s)", rate(best_qt_md5));
    figure("MD5 alone, in memory, OpenSSL (MiB/s)", rate(best_ssl_md5));
    if (!with_curl) {
        // Without the reference: download_file's own figures.
        figure("curl -o", QStringLiteral("not on this system: no ratios to it"));
        figure("loopback: download 1 GiB, download_file (MiB/s)", rate(loop_ours));
        figure("CPU time per GiB, download_file (ms)", QString::number(cpu_ours, 'f', 0));
        figure("resident memory growth during download (MiB)", QString::number(rss_growth_kib / 1024.0, 'f', 1) +
                                                                  "  (target < 16)");
        figure("loopback: ratio download_file / MD5 alone", QString::number(best_md5 / loop_ours, 'f', 3));
        figure("1 Gbit/s link: download 1 GiB, download_file (MiB/s)", rate(link_ours));
        return 0;
    }
    figure("loopback: download 1 GiB, curl -o (MiB/s)", rate(loop_curl));
    figure("loopback: download 1 GiB, download_file (MiB/s)", rate(loop_ours));
    figure("CPU time per GiB, curl -o (ms)", QString::number(cpu_curl, 'f', 0));
    figure("CPU time per GiB, download_file (ms)", QString::number(cpu_ours, 'f', 0));
    figure("resident memory growth during download (MiB)", QString::number(rss_growth_kib / 1024.0, 'f', 1) +
                                                              "  (target < 16)");
    figure("loopback: ratio download_file / curl", QString::number(loop_curl / loop_ours, 'f', 3));
    figure("loopback: ceiling for a checked download", QString::number(std::min(1.0, loop_curl / best_md5), 'f', 3) +
                                                           "  (MD5 alone / curl)");
    // The bound of a checked download is the slower of receiving and hashing.
    figure("loopback: ratio download_file / min(curl, MD5)",
           QString::number(std::max(loop_curl, best_md5) / loop_ours, 'f', 3) + "  (target >= 0.90)");
    figure("1 Gbit/s link: download 1 GiB, curl -o (MiB/s)", rate(link_curl));
    figure("1 Gbit/s link: download 1 GiB, download_file (MiB/s)", rate(link_ours));
    figure("1 Gbit/s link: ratio download_file / curl", QString::number(link_curl / link_ours, 'f', 3) +
                                                           "  (target >= 0.98)");
    return 0;
}
