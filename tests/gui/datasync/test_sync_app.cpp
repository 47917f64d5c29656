// The Data Sync window fed with file lists of real files in a temporary sync folder:
// grouping, sorting, grid, rebuild rules, filters, search, chips, log, VIP marks.
#include "core/config.h"
#include "core/paths.h"
#include "fixtures.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/datasync/sync_app_test_access.h"
#include "thumbnails/thumbnail_pool.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {
using In = SyncAppTestAccess;

// Points at the test object's folder so the free helpers below can reach it. It owns nothing and
// stays null until initTestCase() sets it, so write_file() must not run before that.
QTemporaryDir* g_sync = nullptr;

// Builds a record from its path alone, without touching the disk. Two calls with the same path
// give equal records, because the etag comes from the path too: "A_1/a.txt" gets "e-A_1_a.txt".
// The default size of 2048 bytes enters the size sums that the group headers are checked for.
file_info rec(const QString& rel, const QString& title = {}, const QStringList& types = {},
              const QString& modified = {}, qint64 size = 2048) {
    file_info f;
    f.relative_path = rel;
    f.filename = rel.section('/', -1);
    // For a path without a slash section() would return the whole name, so the check is what
    // leaves "loose.txt" with an empty folder.
    f.program_folder = rel.contains('/') ? rel.section('/', 0, 0) : QString();
    f.program_title = title;
    f.program_types = types;
    f.last_modified = modified;
    f.size = size;
    // replace() changes the string it is called on, so it works on a copy of the const path.
    f.etag = "e-" + QString(rel).replace('/', '_');
    return f;
}

// Writes a real file of the record's type into the sync folder.
void write_file(const QString& rel) {
    const QString p = g_sync->filePath(rel);
    // Only the comparison uses lower case; the file keeps the spelling of the record, so that the
    // card finds it under the same path.
    const QString lower = rel.toLower();
    if (lower.endsWith(".jpg") || lower.endsWith(".png")) {
        // The counter lives on between calls, so successive images differ: the first call takes
        // sample1, the sixth sample6 and the seventh sample1 again.
        static int n = 0;
        fixtures::write_image(p, fixtures::sample_picture(samples_dir() + QString("/sample%1.jpg").arg(n++ % 6 + 1), {}, 960));
    } else if (lower.endsWith(".mp4") || lower.endsWith(".avi")) {
        fixtures::write_test_video(p, 30, 320, 180);
    } else if (lower.endsWith(".pdf")) {
        fixtures::write_test_pdf(p, 1);
    } else if (lower.endsWith(".pptx")) {
        fixtures::write_test_pptx(p, fixtures::sample_picture(samples_dir() + "/sample3.jpg", {}, 800));
    } else {
        // Types without a generator, such as .docx, .key and .zip, get 4096 bytes of filler.
        // gallery_of_every_type() expects a placeholder for these.
        fixtures::write_filler_file(p, 4096);
    }
}

// Returns the titles of the groups that are not hidden, from top to bottom. The filter tests use
// it to see that a group without a matching card is gone.
QStringList group_titles(SyncApp& app) {
    // The layout order is what the user sees.
    QStringList ordered;
    for (int i = 0; i < In::gallery_layout(app)->count(); ++i) {
        // A layout item that is a spacer has no widget; the cast then gives null, which the next
        // line skips. isHidden() asks for the group's own state, so the result does not depend on
        // whether its parents are on screen.
        auto* g = qobject_cast<QFrame*>(In::gallery_layout(app)->itemAt(i)->widget());
        if (g && g->objectName() == "progGroup" && !g->isHidden()) ordered << g->findChild<QLabel*>("groupTitle")->text();
    }
    return ordered;
}

// Lists the paths of the cards that filter and search let through, in the order of cards().
// isVisibleTo() also counts a hidden row or group between card and container, and being scrolled
// out of view does not make a card invisible.
QStringList visible_names(SyncApp& app) {
    QStringList out;
    for (GalleryCard* c : app.cards())
        if (c->isVisibleTo(In::gallery_container(app))) out << c->info().relative_path;
    return out;
}

// Hands both lists to the window as one update and waits until the gallery has been built, since
// cards are not complete when on_file_list() returns. The QTRY macro leaves by a plain return, so
// this must stay a void function, and a timeout ends only feed(), not the calling test.
void feed(SyncApp& app, const QList<file_info>& pending, const QList<file_info>& synced) {
    In::on_file_list(app, pending, synced);
    QTRY_VERIFY_WITH_TIMEOUT(!app.gallery_building(), 20000);
    QTest::qWait(30);  // the filters' second pass and the scroll restore
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. Each one makes its own window,
// but all share the saved configuration, the sync folder and the files under orvi_dir(), so a test
// that depends on stored marks writes them itself first.
class TestSyncApp : public QObject {
    Q_OBJECT
private:
    // Removed from disk with the test object, after the last slot has run.
    QTemporaryDir sync;
    // The caller owns the window, which is destroyed when its slot ends. The fixed size keeps the
    // column count and the scroll range repeatable from one test to the next.
    std::unique_ptr<SyncApp> make_app(bool isolated = false) {
        auto app = std::make_unique<SyncApp>(isolated, QStringList{});
        // Has to be set before show(), because that is the moment the automatic start looks at it.
        In::auto_start_on_show(*app) = false;  // these tests feed the gallery themselves
        app->resize(1280, 900);
        app->show();
        return app;
    }

private slots:
    // Runs once before the other slots. The configuration must be on disk before the first window
    // is made; its event name is what construction() expects in the label.
    void initTestCase() {
        QVERIFY(sync.isValid());
        g_sync = &sync;
        ordered_json cfg = DEFAULT_CONFIG();
        cfg["sync_folder"] = sync.path().toStdString();
        cfg["event_id"] = "ev1";
        cfg["event_name"] = "Sommerkonferenz 2026";
        save_config(cfg);
    }

    // Checks the window before it has received a list, then a second one in isolated mode.
    void construction() {
        auto app = make_app();
        QCOMPARE(app->windowTitle(), QString("orvi · Dateisynchronisierung"));
        QCOMPARE(In::event_label(*app)->text(), QString("Sommerkonferenz 2026"));
        QVERIFY(In::loading_panel(*app)->isVisible());
        QCOMPARE(In::loading_title(*app)->text(), QString("Verbindung wird hergestellt..."));
        // The spinner turns with time, so the test waits for this frame to come round instead of
        // expecting it at once.
        QTRY_COMPARE(In::spinner_label(*app)->text(), QString("◓"));
        QVERIFY(In::filter_chips(*app)["all"]->isChecked());
        QVERIFY(!In::prog_type_section(*app)->isVisible());
        QCOMPARE(In::overall_label(*app)->text(), QString("Warte auf Sync..."));
        save_screenshot(app.get(), "datasync_window_loading");
        // The isolated window starts without an event although the saved configuration names
        // "ev1"; the same id, passed as excluded, has to turn up in its exclusion set.
        SyncApp isolated(true, {"ev1"});
        QVERIFY(isolated.windowTitle().endsWith(" (2. Instanz)"));
        QCOMPARE(In::event_label(isolated)->text(), QString("—"));
        QCOMPARE(isolated.config()["event_id"].get<std::string>(), std::string());
        QVERIFY(In::excluded_event_id_set(isolated).contains("ev1"));
    }

    void empty_lists() {
        auto app = make_app();
        feed(*app, {}, {});
        QVERIFY(!In::loading_panel(*app)->isVisible());
        QCOMPARE(In::file_count_label(*app)->text(), QString("0 Dateien"));
        QVERIFY(app->cards().isEmpty());
        feed(*app, {}, {rec("A_1/a.txt")});
        QCOMPARE(app->cards().size(), 1);
        // The counter is static and also holds the cards of earlier tests, so only its change
        // means something. The card count alone would miss a gallery that was torn down and
        // rebuilt with one card.
        const int made = GalleryCard::created_count();
        feed(*app, {}, {});  // never clears the gallery
        QCOMPARE(app->cards().size(), 1);
        QCOMPARE(GalleryCard::created_count(), made);
    }

    // The input is shuffled on purpose: neither the groups nor the files inside Talk_9 arrive in
    // the order the gallery has to show.
    void grouping_and_sorting() {
        auto app = make_app();
        const QList<file_info> synced = {
            rec("Talk_10/a.txt", "Zehn", {}, "2026-04-10T10:00:00+00:00"),
            rec("Misc/b.txt", {}, {}, "2026-04-10T10:00:00+00:00"),
            rec("Talk_9/old.txt", {}, {}, "2026-04-01T10:00:00+00:00"),
            rec("loose.txt", {}, {}, ""),
            rec("Talk_9/new.txt", "", {}, "2026-04-12T10:00:00+00:00"),
            rec("Talk_9/undated.txt", {}, {}, ""),
            rec("Talk_9/mid.txt", "Neun", {}, "2026-04-05T10:00:00+00:00"),
        };
        feed(*app, {}, synced);
        // Numbered folders sort by value, so 9 comes before 10, where a text comparison would put
        // 10 first. Folders without a number follow, and files without a folder come last. "Neun"
        // is taken from mid.txt, because the Talk_9 records before it have no title.
        QCOMPARE(group_titles(*app), (QStringList{"9  |  Neun", "10  |  Zehn", "Programm Misc", "Programm Andere"}));
        QStringList nine;
        for (GalleryCard* c : app->cards())
            if (c->info().program_folder == "Talk_9") nine << c->info().filename;
        // Newest first: 12 April, 5 April, 1 April, and the file without a date at the end.
        QCOMPARE(nine, (QStringList{"new.txt", "mid.txt", "old.txt", "undated.txt"}));
        auto* info = In::gallery_container(*app)->findChildren<QLabel*>("groupInfo").first();
        // Four records of 2048 bytes make 8192 bytes, shown as 8.0 KB.
        QCOMPARE(info->text(), QString("4 Dateien · 8.0 KB"));
        QCOMPARE(In::file_count_label(*app)->text(), QString("7 Dateien"));
    }

    // First checks the pure calculation with a viewport width and a window width, then the same
    // numbers on real widgets.
    void grid_metrics() {
        // Columns and card width follow the room a row has inside its group frame.
        GridMetrics m = gallery_grid_metrics(800, 900);
        QCOMPARE(m.columns, 3);
        QCOMPARE(m.card_width, 230);
        QCOMPARE(m.card_height, 222);
        m = gallery_grid_metrics(1200, 1300);
        QCOMPARE(m.columns, 5);
        QCOMPARE(m.card_width, 213);
        m = gallery_grid_metrics(1300, 1400);
        // One more column makes the cards narrower: 100 px more room takes the width from 213 down
        // to 192 instead of up.
        QCOMPARE(m.columns, 6);
        QCOMPARE(m.card_width, 192);
        m = gallery_grid_metrics(300, 400);  // too narrow: still two columns
        QCOMPARE(m.columns, 2);
        // Two cards of 170 px need 340 px, more than the 300 available, so the card width does not
        // shrink further to fit.
        QCOMPARE(m.card_width, 170);
        m = gallery_grid_metrics(100, 1000);  // viewport not laid out yet: window width
        // A viewport of 100 px is not believed here; the width comes from the 1000 px window, less
        // 80.
        QCOMPARE(m.available_width, 920);

        // In the window: a viewport of 800 px lays out 3 cards of 230 × 222 per row, and
        // the right-hand card of a full row ends inside the group frame.
        auto app = make_app();
        QTest::qWait(20);
        // The viewport is narrower than the window by the sidebar and frames. Resizing by the
        // difference hits 800 exactly without knowing those widths: a viewport of 1040 would give
        // a delta of -240.
        const int delta = 800 - In::gallery_scroll(*app)->viewport()->width();
        app->resize(app->width() + delta, app->height());
        QTRY_COMPARE(In::gallery_scroll(*app)->viewport()->width(), 800);
        QList<file_info> files;
        for (int i = 0; i < 7; ++i) files << rec(QString("G_1/f%1.txt").arg(i));
        feed(*app, {}, files);
        QCOMPARE(app->cards()[0]->size(), QSize(230, 222));
        // Cards of one row share a parent widget. Seven files in three columns make rows of 3, 3
        // and 1, so card 3 is the first with another parent.
        QCOMPARE(app->cards()[0]->parentWidget(), app->cards()[2]->parentWidget());
        QVERIFY(app->cards()[3]->parentWidget() != app->cards()[2]->parentWidget());
        // The row is 8 px taller than its 222 px cards.
        QCOMPARE(app->cards()[0]->parentWidget()->height(), 230);
        auto* group = In::gallery_container(*app)->findChildren<QFrame*>("progGroup").first();
        // A card's geometry is relative to its row, so it is moved by the row's origin inside the
        // group before the two edges can be compared.
        const QRect last = app->cards()[2]->geometry().translated(app->cards()[2]->parentWidget()->mapTo(group, QPoint(0, 0)));
        // right() is the last pixel column the card covers, and width() - 1 is the last one of the
        // group. The strict comparison keeps the card off the frame's outermost pixel.
        QVERIFY2(last.right() < group->width() - 1, "the third card reaches past its group frame");
        QVERIFY(group->geometry().right() < In::gallery_scroll(*app)->viewport()->width());
    }

    // Covers the rule for when a list causes a rebuild. The rebuild counter and the count of
    // created cards are both compared, so a rebuild cannot hide behind an unchanged picture.
    void identical_list_does_not_rebuild_reordered_does() {
        auto app = make_app();
        QList<file_info> files;
        // Gives five folders, P_0 to P_4, with eight files each; i % 9 keeps the days between 10
        // and 18, so each date is valid and has two digits.
        for (int i = 0; i < 40; ++i) files << rec(QString("P_%1/f%2.txt").arg(i / 8).arg(i), "T", {}, QString("2026-04-%1T10:00:00+00:00").arg(10 + i % 9));
        feed(*app, {}, files);
        const int rebuilds = app->gallery_rebuilds();
        const int made = GalleryCard::created_count();
        In::gallery_scroll(*app)->verticalScrollBar()->setValue(300);
        // setValue() clamps to the range, so this shows that the gallery is tall enough to reach
        // 300. Without it the later comparisons could fail for the wrong reason.
        QCOMPARE(In::gallery_scroll(*app)->verticalScrollBar()->value(), 300);
        feed(*app, {}, files);
        QCOMPARE(app->gallery_rebuilds(), rebuilds);
        QCOMPARE(GalleryCard::created_count(), made);
        QCOMPARE(In::gallery_scroll(*app)->verticalScrollBar()->value(), 300);
        // Same records in another order: a rebuild, scroll position kept.
        QList<file_info> reordered = files;
        // Both files are in P_0 and dated the 10th and the 11th, so sorting by date shows them as
        // before. The order of the incoming list alone is enough for a rebuild, which makes all 40
        // cards anew.
        std::swap(reordered[0], reordered[1]);
        feed(*app, {}, reordered);
        QCOMPARE(app->gallery_rebuilds(), rebuilds + 1);
        QCOMPARE(GalleryCard::created_count(), made + 40);
        QCOMPARE(In::gallery_scroll(*app)->verticalScrollBar()->value(), 300);
        // A changed etag rebuilds as well.
        reordered[5].etag = "new";
        // The list differs from the one on show in this etag only, hence exactly one more rebuild.
        feed(*app, {}, reordered);
        QCOMPARE(app->gallery_rebuilds(), rebuilds + 2);
    }

    // A file that becomes pending is scrolled into view once, when it first appears, and not again
    // with later lists.
    void newly_pending_file_scrolls_to_it() {
        auto app = make_app();
        QList<file_info> files;
        for (int i = 0; i < 40; ++i) files << rec(QString("P_%1/f%2.txt").arg(i / 8).arg(i));
        feed(*app, {}, files);
        // The synced files fill P_0 to P_4, so P_9 sorts to the bottom and showing it needs a real
        // scroll.
        const file_info late = rec("P_9/late.txt");
        feed(*app, {late}, files);
        GalleryCard* card = app->card_for("P_9/late.txt");
        QVERIFY(card);
        QCOMPARE(In::first_pending_card(*app), card);
        // The target leaves 40 px above the card and never goes below 0.
        const int expected = std::max(0, card->mapTo(In::gallery_container(*app), QPoint(0, 0)).y() - 40);
        // The scroll bar stops at its maximum, which a card near the bottom can reach before the
        // 40 px margin is met. The scroll may come after the build, so the test waits for it.
        QTRY_COMPARE(In::gallery_scroll(*app)->verticalScrollBar()->value(),
                     std::min(expected, In::gallery_scroll(*app)->verticalScrollBar()->maximum()));
        // Rules out that the comparison above passed with 0 on both sides.
        QVERIFY(In::gallery_scroll(*app)->verticalScrollBar()->value() > 0);
        // Still pending in the next list (with one more synced file): no jump.
        In::gallery_scroll(*app)->verticalScrollBar()->setValue(10);
        QList<file_info> more = files;
        // The extra file makes the list different, so the gallery is rebuilt while late.txt is
        // still pending. An identical list would not test the rule.
        more << rec("P_0/extra.txt");
        feed(*app, {late}, more);
        // A fixed wait gives a delayed jump time to happen. QTRY_COMPARE would pass at once,
        // because the value is already 10.
        QTest::qWait(80);
        QCOMPARE(In::gallery_scroll(*app)->verticalScrollBar()->value(), 10);
        // 40 files, the extra one and the pending one make 42.
        QCOMPARE(In::file_count_label(*app)->text(), QString("42 Dateien · 1 wird geladen"));
    }

    // Cards are found by relative path, not by file name, so progress for one agenda.pdf must not
    // reach the other.
    void same_name_in_two_programmes() {
        auto app = make_app();
        feed(*app, {rec("Panel_2/agenda.pdf")}, {rec("Keynote_1/agenda.pdf")});
        QCOMPARE(app->cards().size(), 2);
        GalleryCard* a = app->card_for("Keynote_1/agenda.pdf");
        GalleryCard* b = app->card_for("Panel_2/agenda.pdf");
        QVERIFY(a && b && a != b);
        b->set_progress(30);
        QCOMPARE(b->progress(), 30);
        // 101 is what a card from the synced list reports, one above a full percentage; it has to
        // stay as it was.
        QCOMPARE(a->progress(), 101);
    }

    // The chip filter and the search apply together: a card must pass both. The steps build on
    // each other, so each expectation includes whatever filter and text are still set.
    void filters_and_search_combined() {
        auto app = make_app();
        const QList<file_info> files = {
            rec("Keynote_1/speaker.jpg", "Eröffnungs-Keynote", {"Keynote"}),
            rec("Keynote_1/clip.mp4", "Eröffnungs-Keynote", {"Keynote"}),
            rec("Keynote_1/slides.pptx", "Eröffnungs-Keynote", {"Keynote"}),
            rec("Panel_2/group.jpg", "Zukunft der Events", {"Panel Discussion"}),
            rec("Panel_2/notes.docx", "Zukunft der Events", {"Panel Discussion"}),
            rec("Award_3/winner.JPG", "Preisverleihung", {}),
        };
        feed(*app, {}, files);
        QTest::mouseClick(In::filter_chips(*app)["image"], Qt::LeftButton);
        QCOMPARE(In::active_filter(*app), QString("image"));
        QVERIFY(In::filter_chips(*app)["image"]->isChecked());
        QVERIFY(!In::filter_chips(*app)["all"]->isChecked());
        // winner.JPG counts as an image, so the extension is compared without regard to case.
        QCOMPARE(visible_names(*app), (QStringList{"Keynote_1/speaker.jpg", "Panel_2/group.jpg", "Award_3/winner.JPG"}));
        // Clicking the checked chip keeps it checked.
        QTest::mouseClick(In::filter_chips(*app)["image"], Qt::LeftButton);
        QVERIFY(In::filter_chips(*app)["image"]->isChecked());
        // Search over the programme title, ignoring case and surrounding blanks.
        QTest::keyClicks(In::search_edit(*app), "  KEYNOTE ");
        QCOMPARE(In::search_text(*app), QString("keynote"));
        // The clip and the slides belong to the same programme and match the text too, but the
        // image chip is still active.
        QCOMPARE(visible_names(*app), QStringList{"Keynote_1/speaker.jpg"});
        QCOMPARE(group_titles(*app), QStringList{"1  |  Eröffnungs-Keynote"});
        save_screenshot(app.get(), "datasync_window_filtered");
        QTest::mouseClick(In::filter_chips(*app)["all"], Qt::LeftButton);
        // The search is still "keynote", so these are the three files of Keynote_1 and not all
        // six.
        QCOMPARE(visible_names(*app).size(), 3);
        // Hidden cards leave their row in place: the slides card stays in the first row.
        GalleryCard* slides = app->card_for("Keynote_1/slides.pptx");
        QCOMPARE(slides->parentWidget(), app->card_for("Keynote_1/speaker.jpg")->parentWidget());
        // Search over the file name; a new list keeps the search in force.
        In::search_edit(*app)->setText("group");
        QCOMPARE(visible_names(*app), QStringList{"Panel_2/group.jpg"});
        QList<file_info> more = files;
        more << rec("Panel_2/group_photo2.png", "Zukunft der Events", {"Panel Discussion"});
        feed(*app, {}, more);
        // The added picture appears because its name contains "group"; the other five cards stay
        // hidden after the rebuild.
        QCOMPARE(visible_names(*app), (QStringList{"Panel_2/group.jpg", "Panel_2/group_photo2.png"}));
        In::search_edit(*app)->clear();
        QCOMPARE(visible_names(*app).size(), 7);
    }

    // The type chips are derived from each new list, so the active type must either survive the
    // change or fall back to "all".
    void programme_type_chips() {
        auto app = make_app();
        const QList<file_info> files = {
            rec("K_1/a.txt", "Keynote", {"Keynote"}),
            rec("P_2/b.txt", "Panel", {"Panel Discussion", "Q-and-A"}),
            rec("X_3/c.txt", "Pause", {"program", " BLOCKER "}),
            [] { file_info f = rec("W_4/d.txt", "Workshop"); f.program_type = "workshop"; return f; }(),
        };
        feed(*app, {}, files);
        QVERIFY(In::prog_type_section(*app)->isVisible());
        // "program" and " BLOCKER " get no chip, the latter despite its capitals and blanks. The
        // keys come sorted with capitals first, which puts "all" and "workshop" at the end.
        QCOMPARE(In::prog_type_chips(*app).keys(), (QStringList{"Keynote", "Panel Discussion", "Q-and-A", "all", "workshop"}));
        QCOMPARE(In::prog_type_chips(*app)["all"]->text(), QString("◎   Alle"));
        QCOMPARE(In::prog_type_chips(*app)["Keynote"]->text(), QString("●   Keynote"));
        // These short forms are the chip texts of the collapsed sidebar. A single word gives its
        // first two letters, and an empty name gives two dots instead of a blank chip.
        QCOMPARE(In::abbrev("Panel Discussion"), QString("PD"));
        QCOMPARE(In::abbrev("Q-and-A"), QString("QA"));
        QCOMPARE(In::abbrev("workshop"), QString("WO"));
        QCOMPARE(In::abbrev(""), QString("··"));
        // Type filter: exact, case-sensitive; the single program_type counts.
        QTest::mouseClick(In::prog_type_chips(*app)["workshop"], Qt::LeftButton);
        QCOMPARE(visible_names(*app), QStringList{"W_4/d.txt"});
        QTest::mouseClick(In::prog_type_chips(*app)["Q-and-A"], Qt::LeftButton);
        QCOMPARE(visible_names(*app), QStringList{"P_2/b.txt"});
        // A new list that still has the type: the chip stays checked, the filter holds.
        QList<file_info> next = files;
        next << rec("P_2/e.txt", "Panel", {"Q-and-A"});
        feed(*app, {}, next);
        QCOMPARE(In::active_prog_type(*app), QString("Q-and-A"));
        QVERIFY(In::prog_type_chips(*app)["Q-and-A"]->isChecked());
        QCOMPARE(visible_names(*app), (QStringList{"P_2/b.txt", "P_2/e.txt"}));
        // A list without it: back to "all".
        feed(*app, {}, {files[0], files[3]});
        QCOMPARE(In::active_prog_type(*app), QString("all"));
        QVERIFY(In::prog_type_chips(*app)["all"]->isChecked());
        // Neither file has the type "Q-and-A", so a filter left in force would show no card at
        // all.
        QCOMPARE(visible_names(*app).size(), 2);
        // A list without any programme type: the section goes.
        QTest::mouseClick(In::prog_type_chips(*app)["Keynote"], Qt::LeftButton);
        feed(*app, {}, {rec("Z_1/z.txt")});
        QCOMPARE(In::active_prog_type(*app), QString("all"));
        QVERIFY(!In::prog_type_section(*app)->isVisible());
    }

    // The sidebar is collapsed before the list arrives, so the type chips are created with short
    // texts. Expanding it later has to relabel those chips without a new list.
    void collapsed_sidebar_gets_short_chips() {
        auto app = make_app();
        QTest::mouseClick(In::sidebar_toggle(*app), Qt::LeftButton);
        QVERIFY(In::sidebar_collapsed(*app));
        QCOMPARE(In::sidebar(*app)->width(), 56);
        QCOMPARE(In::sidebar_toggle(*app)->text(), QString("»"));
        QVERIFY(!In::search_edit(*app)->isVisible());
        QVERIFY(In::search_icon_btn(*app)->isVisible());
        QCOMPARE(In::filter_chips(*app)["video"]->text(), QString("🎬"));
        feed(*app, {}, {rec("K_1/a.jpg", "Keynote", {"Keynote", "Panel Discussion"})});
        QCOMPARE(In::prog_type_chips(*app)["Panel Discussion"]->text(), QString("PD"));
        QCOMPARE(In::prog_type_chips(*app)["all"]->text(), QString("◎"));
        QVERIFY(In::prog_type_chips(*app)["Keynote"]->styleSheet().contains("font-size: 11px"));
        QVERIFY(In::prog_type_section(*app)->isVisible());
        save_screenshot(app.get(), "datasync_window_sidebar_collapsed");
        // The search icon expands the sidebar and puts the focus into the field.
        app->activateWindow();
        QTest::mouseClick(In::search_icon_btn(*app), Qt::LeftButton);
        QVERIFY(!In::sidebar_collapsed(*app));
        QCOMPARE(In::sidebar(*app)->width(), 220);
        QCOMPARE(In::prog_type_chips(*app)["Panel Discussion"]->text(), QString("●   Panel Discussion"));
        QTRY_VERIFY(In::search_edit(*app)->hasFocus());
    }

    // Return in the search field scrolls to the first visible card, with the same 40 px margin as
    // for a new pending file.
    void jump_to_first_match() {
        auto app = make_app();
        QList<file_info> files;
        for (int i = 0; i < 48; ++i) files << rec(QString("S_%1/file%2.txt").arg(i / 6).arg(i));
        files << rec("S_9/needle.txt");
        feed(*app, {}, files);
        // With no match there is no card to scroll to; Return must leave the position at 0.
        In::search_edit(*app)->setText("nothing matches this");
        QTest::keyClick(In::search_edit(*app), Qt::Key_Return);
        QCOMPARE(In::gallery_scroll(*app)->verticalScrollBar()->value(), 0);
        In::search_edit(*app)->setText("needle");
        QTest::qWait(20);
        QTest::keyClick(In::search_edit(*app), Qt::Key_Return);
        GalleryCard* card = app->card_for("S_9/needle.txt");
        // Measured after the search has hidden the other cards, since that moves the remaining one
        // up.
        const int y = card->mapTo(In::gallery_container(*app), QPoint(0, 0)).y();
        QCOMPARE(In::gallery_scroll(*app)->verticalScrollBar()->value(),
                 std::min(std::max(0, y - 40), In::gallery_scroll(*app)->verticalScrollBar()->maximum()));
    }

    void log_keeps_fifty_escaped_lines() {
        auto app = make_app();
        // One line more than the log keeps, so exactly the oldest one, "Zeile 1", has to drop out.
        for (int i = 1; i <= 51; ++i) In::append_log(*app, QString("Zeile %1").arg(i), i == 51 ? "error" : "info");
        QCOMPARE(In::log_lines(*app).size(), 50);
        // The "<" of the tag that follows ends the number. Without it "Zeile 1" would also be
        // found in "Zeile 10".
        QVERIFY(In::log_lines(*app).first().contains("Zeile 2<"));
        QVERIFY(!In::log_label(*app)->text().contains("Zeile 1<"));
        QVERIFY(In::log_lines(*app).last().contains("#EF4444"));
        In::append_log(*app, "<b>Event</b> & <img src=x>", "success");
        // The label shows the lines as markup, so text from outside must be escaped or it would be
        // drawn as tags.
        QVERIFY(In::log_lines(*app).last().contains("&lt;b&gt;Event&lt;/b&gt; &amp; &lt;img src=x&gt;"));
        QVERIFY(In::log_lines(*app).last().contains("#22C55E"));
        // Checks only the form of the time stamp, because its value depends on when the test runs.
        QVERIFY(QRegularExpression("^<span style='color:#8a929a'>\\d\\d:\\d\\d:\\d\\d</span> ").match(In::log_lines(*app).last()).hasMatch());
        QCOMPARE(In::log_btn(*app)->text(), QString("▲ Log"));
        QTest::mouseClick(In::log_btn(*app), Qt::LeftButton);
        QVERIFY(In::log_area(*app)->isVisible());
        QCOMPARE(In::log_btn(*app)->text(), QString("▼ Log"));
        QTest::mouseClick(In::log_btn(*app), Qt::LeftButton);
        QCOMPARE(In::log_btn(*app)->text(), QString("▲ Log"));
    }

    void vip_marks_applied_and_stored() {
        // Written before the window is made, so the marks are there when the cards are built.
        write_json_one_line(orvi_dir() + "/vip_files.json", ordered_json::array({"V_1/star.txt"}));
        auto app = make_app();
        feed(*app, {}, {rec("V_1/star.txt"), rec("V_1/plain.txt")});
        QVERIFY(app->card_for("V_1/star.txt")->is_vip());
        QVERIFY(!app->card_for("V_1/plain.txt")->is_vip());
        // Adds one mark and removes the other. The stored list must then hold only plain.txt,
        // which shows that toggling writes both directions to disk.
        app->card_for("V_1/plain.txt")->_toggle_vip();
        app->card_for("V_1/star.txt")->_toggle_vip();
        const ordered_json stored = read_json_file(orvi_dir() + "/vip_files.json");
        QCOMPARE(stored, ordered_json::array({"V_1/plain.txt"}));
    }

    // Takes cards of many types through to their final picture and saves screenshots on the way,
    // so the size and the scroll positions are set explicitly.
    void gallery_of_every_type() {
        // Real files of each type; thumbnails arrive from the pool.
        const QList<file_info> synced = {
            rec("Keynote_1/keynote_speaker.jpg", "Eröffnungs-Keynote", {"Keynote"}, QDateTime::currentDateTime().toString(Qt::ISODate), 245000),
            rec("Keynote_1/opening_clip.mp4", "Eröffnungs-Keynote", {"Keynote"}, QDateTime::currentDateTime().addSecs(-3600).toString(Qt::ISODate), 5200000),
            rec("Keynote_1/keynote_slides.pptx", "Eröffnungs-Keynote", {"Keynote"}, QDateTime::currentDateTime().addDays(-1).toString(Qt::ISODate), 1800000),
            rec("Keynote_1/agenda.pdf", "Eröffnungs-Keynote", {"Keynote"}, "2026-04-14T18:12:00+00:00", 88000),
            rec("Panel_2/panel_group.jpg", "Zukunft der Live-Events", {"Panel Discussion", "Q-and-A"}, "2026-04-13T10:00:00+00:00", 310000),
            rec("Panel_2/panel_notes.docx", "Zukunft der Live-Events", {"Panel Discussion", "Q-and-A"}, "2026-04-13T09:00:00+00:00", 18000),
            rec("Panel_2/agenda.pdf", "Zukunft der Live-Events", {"Panel Discussion", "Q-and-A"}, "2026-04-12T09:00:00+00:00", 64000),
            rec("Panel_2/panel_deck.key", "Zukunft der Live-Events", {"Panel Discussion", "Q-and-A"}, "2026-04-12T08:00:00+00:00", 52000),
            rec("Award_10/materials.zip", "Preisverleihung", {"Award"}, "2026-04-11T08:00:00+00:00", 120000),
        };
        const QList<file_info> pending = {
            rec("Award_10/winner.jpg", "Preisverleihung", {"Award"}, QDateTime::currentDateTime().toString(Qt::ISODate), 400000),
            rec("Award_10/award_show.mp4", "Preisverleihung", {"Award"}, QDateTime::currentDateTime().toString(Qt::ISODate), 9000000),
        };
        // Only the synced files exist on disk. The pending ones have a card but no file, as during
        // a download.
        for (const file_info& f : synced) write_file(f.relative_path);
        // Replaces the marks that vip_marks_applied_and_stored() left in the same file.
        write_json_one_line(orvi_dir() + "/vip_files.json", ordered_json::array({"Keynote_1/keynote_slides.pptx"}));
        auto app = make_app();
        app->resize(1400, 1000);
        QTest::qWait(30);
        feed(*app, pending, synced);
        // The pool has to finish first, because the states below are read once and without
        // waiting.
        QVERIFY(ThumbnailPool::instance().wait_idle(60000));
        for (const QString rel : {"Keynote_1/keynote_speaker.jpg", "Keynote_1/opening_clip.mp4", "Keynote_1/keynote_slides.pptx",
                                  "Keynote_1/agenda.pdf", "Panel_2/panel_group.jpg", "Panel_2/agenda.pdf"})
            QVERIFY2(app->card_for(rel)->thumb_state() == "thumbnail", qPrintable(rel));
        for (const QString rel : {"Panel_2/panel_notes.docx", "Panel_2/panel_deck.key", "Award_10/materials.zip"})
            QVERIFY2(app->card_for(rel)->thumb_state() == "placeholder", qPrintable(rel));
        QVERIFY(app->card_for("Keynote_1/keynote_slides.pptx")->is_vip());
        app->card_for("Award_10/winner.jpg")->set_progress(64);
        In::append_log(*app, "Sync gestartet");
        In::append_log(*app, "3 Dateien heruntergeladen", "success");
        In::append_log(*app, "Langsame Verbindung", "warning");
        // The new pending files may have scrolled the gallery down; the first picture is to show
        // the top.
        In::gallery_scroll(*app)->verticalScrollBar()->setValue(0);
        QTest::qWait(300);
        save_screenshot(app.get(), "datasync_window_gallery");
        In::gallery_scroll(*app)->verticalScrollBar()->setValue(In::gallery_scroll(*app)->verticalScrollBar()->maximum());
        QTest::mouseClick(In::log_btn(*app), Qt::LeftButton);
        QTest::qWait(100);
        save_screenshot(app.get(), "datasync_window_pending_and_log");
        // Completing the downloaded file shows its thumbnail.
        write_file("Award_10/winner.jpg");
        app->card_for("Award_10/winner.jpg")->mark_complete();
        QTRY_VERIFY_WITH_TIMEOUT(app->card_for("Award_10/winner.jpg")->thumb_state() == "thumbnail", 20000);
        save_screenshot(app->card_for("Keynote_1/keynote_slides.pptx"), "datasync_card_vip");
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSyncApp)
#include "test_sync_app.moc"
