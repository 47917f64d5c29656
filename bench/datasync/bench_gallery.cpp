// Gallery rebuild of a large event: time until every card shows its thumbnail and
// the longest time the window's thread is blocked meanwhile (latency of a 5 ms timer),
// with 1,000 cached thumbnails, then with 200 of them still to be made from images,
// videos and PDF files; and the widget work of a list that brings nothing new.
// Baseline in the same run: reading and fitting the same 1,000 cached thumbnails one
// after the other on one thread (the decoding work alone, without any widget).
#include "support/temp_home.h"
#include "core/config.h"
#include "fixtures.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/datasync/sync_app_test_access.h"
#include "thumbnails/thumbnail_pool.h"
#include "thumbnails/thumbnails.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
using In = SyncAppTestAccess;

struct Probe {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    Probe() {
        timer.setInterval(5);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
    }
    void start() {
        clock.start();
        last = 0;
        worst = 0;
        timer.start();
    }
    double worst_block_ms() const { return std::max<double>(0, worst / 1e6 - 5.0); }
};

file_info rec(int i, const QString& ext, bool with_etag = true) {
    file_info f;
    f.relative_path = QString("Prog_%1/file%2.%3").arg(i / 40 + 1).arg(i, 4, 10, QChar('0')).arg(ext);
    f.filename = f.relative_path.section('/', -1);
    f.program_folder = f.relative_path.section('/', 0, 0);
    f.program_title = QString("Programm %1").arg(i / 40 + 1);
    f.program_types = {i % 2 ? "Keynote" : "Panel Discussion"};
    f.size = 100000 + i;
    f.last_modified = QString("2026-04-%1T10:%2:00+00:00").arg(1 + i % 28, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'));
    if (with_etag) f.etag = QString("etag%1").arg(i);
    return f;
}

// The window begins its own start-up (folder, event, sign-in) soon after it is
// shown; the benchmark feeds the gallery itself.
void without_auto_start(SyncApp& app) { In::auto_start_on_show(app) = false; }

bool all_done(SyncApp& app, int n) {
    if (app.gallery_building() || app.cards().size() != n) return false;
    for (GalleryCard* c : app.cards())
        if (c->thumb_state() == "loading" || c->thumb_state() == "waiting") return false;
    return true;
}

// Feeds the list and runs the event loop until every card shows its final picture.
double rebuild(SyncApp& app, const QList<file_info>& files, Probe& probe, double& block_ms) {
    QElapsedTimer t;
    probe.start();
    t.start();
    In::on_file_list(app, {}, files);
    while (!all_done(app, int(files.size()))) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double ms = t.nsecsElapsed() / 1e6;
    probe.timer.stop();
    block_ms = probe.worst_block_ms();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const TemporaryHome home;
    QApplication qapp(argc, argv);
    QTemporaryDir sync;
    const QString samples = qEnvironmentVariable("ORVI_SAMPLES_DIR", ORVI_SAMPLES_DIR_DEFAULT);

    // 1,000 image files (copies of one photo cut to 1280 px) with their thumbnails cached.
    const QString first = sync.filePath("source.jpg");
    QImage photo = fixtures::sample_picture(samples + "/sample1.jpg", {}, 1280);
    if (photo.isNull()) photo = fixtures::test_picture(1280, 720);
    fixtures::write_image(first, photo);
    const int count = std::max(50, qEnvironmentVariableIntValue("ORVI_BENCH_CARDS") ? qEnvironmentVariableIntValue("ORVI_BENCH_CARDS") : 1000);
    QList<file_info> files;
    for (int i = 0; i < count; ++i) {
        file_info f = rec(i, "jpg");
        QDir().mkpath(sync.filePath(f.program_folder));
        QFile::copy(first, sync.filePath(f.relative_path));
        files << f;
    }
    ordered_json cfg = DEFAULT_CONFIG();
    cfg["sync_folder"] = sync.path().toStdString();
    save_config(cfg);

    SyncApp app;
    without_auto_start(app);
    app.resize(1400, 900);
    app.show();
    // The window is used maximised, where it draws no outer shadow (the blurred shadow
    // of a restored window re-renders the whole window on every repaint).
    app.setWindowState(Qt::WindowMaximized);
    std::printf("window %dx%d, maximised %d, gallery viewport %d px wide\n", app.width(), app.height(),
                int(app.isMaximized()), In::gallery_scroll(app)->viewport()->width());
    QCoreApplication::processEvents();
    const GridMetrics grid = gallery_grid_metrics(1400 - 40 - 220 - 52, 1400);

    // Fill the cache (first build), then measure the baseline on the same files.
    Probe probe;
    double block = 0;
    rebuild(app, files, probe, block);
    QElapsedTimer bt;
    bt.start();
    for (const file_info& f : files) {
        ThumbRequest r{sync.filePath(f.relative_path), _thumb_cache_path(sync.path(), f), "image",
                       app.grid().card_width - 20, app.grid().thumb_height};
        load_or_make_thumbnail(r);
    }
    const double baseline = bt.nsecsElapsed() / 1e6;
    (void)grid;

    // Cached rebuild: the order changes so the signature differs and all cards are made again.
    QList<file_info> again = files;
    std::swap(again[0], again[1]);
    const double cached_ms = rebuild(app, again, probe, block);
    std::printf("gallery rebuild, %d cached thumbnails: all shown in %.0f ms (target 1500 ms), longest GUI block %.1f ms "
                "(target 100 ms); ratio to sequential cache reads (%.0f ms): %.2f\n",
                count, cached_ms, block, baseline, cached_ms / baseline);

    // 200 uncached: images (etag changed: a new version), videos and PDFs.
    QList<file_info> mixed = files;
    for (int k = 0; k < count / 5; ++k) {
        const int i = k * 5;
        const int kind = k % 3;
        file_info f = rec(i, kind == 0 ? "jpg" : kind == 1 ? "avi" : "pdf");
        f.etag = QString("fresh%1").arg(i);
        const QString p = sync.filePath(f.relative_path);
        if (kind == 0) QFile::copy(first, p);
        else if (kind == 1) fixtures::write_test_video(p, 40, 320, 180);
        else fixtures::write_test_pdf(p, 1);
        mixed[i] = f;
    }
    const double mixed_ms = rebuild(app, mixed, probe, block);
    std::printf("gallery rebuild, %d cards with %d thumbnails made (images, videos, PDFs): all shown in %.0f ms, "
                "longest GUI block %.1f ms (target 100 ms); ratio to sequential cache reads: %.2f\n",
                count, count / 5, mixed_ms, block, mixed_ms / baseline);

    // The same list again: no widget work at all.
    const int cards_before = GalleryCard::created_count();
    const int objects_before = int(In::gallery_container(app)->findChildren<QObject*>().size());
    QElapsedTimer st;
    st.start();
    In::on_file_list(app, {}, mixed);
    QCoreApplication::processEvents();
    const double same_ms = st.nsecsElapsed() / 1e6;
    const int objects_after = int(In::gallery_container(app)->findChildren<QObject*>().size());
    std::printf("identical list: %d cards created, %d objects added, %.2f ms; ratio to a cached rebuild: %.4f\n",
                GalleryCard::created_count() - cards_before, objects_after - objects_before, same_ms, same_ms / cached_ms);
    return 0;
}
