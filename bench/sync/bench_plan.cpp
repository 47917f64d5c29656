// compute_sync_plan for 1,000, 10,000 and 100,000 listed records against a meta
// file of the same size with every file on disk (the steady state of a cycle):
// CPU milliseconds and the growth factor per tenfold size (1.0 means linear).
#include "bench_util.h"
#include "sync/sync_meta.h"
#include "sync/sync_plan.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>


// Builds a folder, listing and meta file that agree with each other, then times the planner on
// them in process. plan_ms sets up one size and returns its best round; main calls it for the
// three sizes and divides neighbouring results. Setup stays outside the timed part.
static double plan_ms(int n) {
    QTemporaryDir dir;
    ordered_json listing = ordered_json::array();
    SyncMeta meta;
    for (int i = 0; i < n; ++i) {
        const std::string prog = "Programm_" + std::to_string(i / 500 + 1);
        const std::string rel = prog + "/datei_" + std::to_string(i) + ".jpg";
        file_info f;
        f.relative_path = QString::fromStdString(rel);
        f.filename = "datei_" + QString::number(i) + ".jpg";
        f.size = 10000 + i;
        // The product is computed in int: the largest here, 99999 * 7919 = 791892081, fits, but
        // sizes above about 271,000 would overflow.
        f.etag = "\"" + QString::number(i * 7919) + "\"";
        f.program_folder = QString::fromStdString(prog);
        f.program_title = "Titel";
        f.program_type = "Talk";
        f.download_url = "http://127.0.0.1:1/s3/events/evt/" + f.relative_path + "?X-Orvi-Signature=x";
        listing.push_back(file_info_to_json(f));
        meta.set(rel, make_meta_entry(f, "2026-01-01T00:00:00.123456"));
        const QString path = QDir(dir.path()).filePath(f.relative_path);
        // The folder name changes every 500 records, so i = 0, 500, 1000 are where a new one has
        // to exist before its first file.
        if (i % 500 == 0) QDir().mkpath(QFileInfo(path).path());
        QFile(path).open(QIODevice::WriteOnly);  // an empty file
    }
    // compute_sync_plan gets just the listing and the folder, so the entries have to be on disk
    // before the first round.
    _save_meta(dir.path(), meta);
    double best = 1e18;
    for (int round = 0; round < 3; ++round) {
        const double t0 = cpu_ms();
        const SyncPlan plan = compute_sync_plan(listing, dir.path());
        // The second reading comes while plan is still alive, so freeing it is not counted.
        best = std::min(best, cpu_ms() - t0);
        if (plan.up_to_date.size() != n) std::printf("unexpected plan\n");
    }
    return best;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double t1k = plan_ms(1000);
    const double t10k = plan_ms(10000);
    const double t100k = plan_ms(100000);
    figure("compute_sync_plan 1,000 records (CPU ms)", QString::number(t1k, 'f', 1));
    figure("compute_sync_plan 10,000 records (CPU ms)", QString::number(t10k, 'f', 1));
    figure("compute_sync_plan 100,000 records (CPU ms)", QString::number(t100k, 'f', 1));
    // Dividing by 10 removes the growth in size: 2 ms to 20 ms gives 1.0, 2 ms to 40 ms gives 2.0.
    figure("growth 1k -> 10k, per tenfold (1.0 = linear)", QString::number(t10k / t1k / 10, 'f', 2));
    figure("growth 10k -> 100k, per tenfold (1.0 = linear)", QString::number(t100k / t10k / 10, 'f', 2));
    return 0;
}
