// A 1 GiB download whose first transfer breaks off at 90 %, continued by the
// next attempt: bytes sent by the store in all and the time of both attempts
// together, against an uninterrupted download of the same file in the same run.
// The store gives the file a plain MD5 entity tag, so both are verified in full.
#include "bench_util.h"
#include "big_file_store.h"
#include "support/test_support.h"
#include "sync/sync_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <random>


int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 size = qint64(1) << 30;
    const qint64 cut = size / 10 * 9;
    const auto store = serve_big_file(size, 11);
    if (!store) return 1;
    DevProxy& proxy = *store->proxy;
    SyncClient client(proxy.proxy_url().toStdString(), store->token);
    auto record = [&] { return file_info_from_json(client.list_remote_files("evt").at(0)); };
    if (!plain_md5_etag(record().etag)) {
        std::printf("the store gave no MD5 entity tag\n");
        return 1;
    }
    auto sent = [&] { return proxy.stats()["counters"].value("s3_body_bytes", 0LL); };
    QTemporaryDir out_dir;
    const QString whole_out = QDir(out_dir.path()).filePath("whole.bin");
    const QString resumed_out = QDir(out_dir.path()).filePath("resumed.bin");

    double best_whole = 1e18, best_resumed = 1e18;
    double best_second = 0;  // of the best resumed run: the second attempt
    qint64 sent_whole = 0, sent_resumed = 0;
    // Each run starts with no output file and no dirty pages left by the run
    // before; the order alternates.
    auto settle = [&] {
        QFile::remove(whole_out);
        QFile::remove(resumed_out);
        bench::flush_file_system();
    };
    auto run_whole = [&]() -> bool {
        settle();
        const file_info f = record();
        const qint64 s0 = sent();
        const double t0 = now_ms();
        const bool ok = client.download_file(f, whole_out).ok();
        best_whole = std::min(best_whole, now_ms() - t0);
        sent_whole = sent() - s0;
        return ok && QFileInfo(whole_out).size() == size;
    };
    auto run_resumed = [&]() -> bool {
        settle();
        const qint64 s0 = sent();
        const double t0 = now_ms();
        proxy.add_fault({{"path", "/s3/"}, {"count", 1}, {"drop_after_bytes", cut}});
        const file_info r0 = record();
        try {
            client.download_file(r0, resumed_out);
            return false;  // the break did not happen
        } catch (const TransportError&) {
        }
        if (QFileInfo(part_path_for(resumed_out)).size() != cut) return false;
        // The next cycle: a new listing with new links, then the rest.
        const double t1 = now_ms();
        const bool ok = client.download_file(record(), resumed_out).ok();
        if (now_ms() - t0 < best_resumed) {
            best_resumed = now_ms() - t0;
            best_second = now_ms() - t1;
        }
        sent_resumed = sent() - s0;
        return ok && QFileInfo(resumed_out).size() == size;
    };
    // Best of three each: the machine is shared.
    for (int round = 0; round < 3; ++round) {
        const bool ok = round % 2 == 0 ? run_whole() && run_resumed() : run_resumed() && run_whole();
        if (!ok) {
            std::printf("download failed\n");
            return 1;
        }
    }
    settle();
    const double gib = double(qint64(1) << 30);
    figure("uninterrupted 1 GiB: time (s)", QString::number(best_whole / 1000, 'f', 2));
    figure("uninterrupted 1 GiB: bytes sent (GiB)", QString::number(sent_whole / gib, 'f', 3));
    figure("cut at 90 %, resumed: time of both (s)", QString::number(best_resumed / 1000, 'f', 2));
    figure("  of which the second attempt (s)", QString::number(best_second / 1000, 'f', 2));
    figure("cut at 90 %, resumed: bytes sent in all (GiB)",
           QString::number(sent_resumed / gib, 'f', 3) + "  (target <= 1.12)");
    figure("bytes ratio resumed / uninterrupted", QString::number(double(sent_resumed) / double(sent_whole), 'f', 3));
    figure("time ratio resumed / uninterrupted", QString::number(best_resumed / best_whole, 'f', 3) + "  (target <= 1.5)");
    return 0;
}
