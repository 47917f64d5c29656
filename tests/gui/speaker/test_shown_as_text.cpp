// Names from the backend and the file system, and error texts, are shown as the
// characters they hold in every window: markup in them is never rendered.
#include "dialog_driver.h"
#include "support/speaker_fixtures.h"

#include "backend/token_store.h"
#include "core/config.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/datasync/sync_app_test_access.h"
#include "gui/datasync/sync_dialogs.h"
#include "gui/shell/collapsible_log.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/loading_overlay.h"
#include "gui/shell/plain_text.h"
#include "gui/speaker/manual_assign_dialog.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/orvi_speaker_app_test_access.h"
#include "gui/speaker/settings_dialog.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "gui/update/update_banner.h"
#include "gui/update/update_dialog.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

namespace {
using SyncIn = SyncAppTestAccess;
using SpeakerIn = OrviSpeakerAppTestAccess;

// What a person reads in a tool tip: the rich text Qt would render, as text.
QString tooltip_as_read(const QString& tip) {
    // QToolTip makes this same guess when it shows a string, so a tip that does not look like
    // markup is read exactly as it stands.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    // Line breaks may come back as Unicode separators. Both kinds become '\n', so the result can
    // be compared with the original name.
    return doc.toPlainText().replace(QChar::LineSeparator, '\n').replace(QChar::ParagraphSeparator, '\n');
}

// Every label under `root` whose text holds `needle` shows it as plain text.
// Returns how many such labels there are; a rich one fails the test.
int labels_holding(QWidget* root, const QString& needle) {
    int n = 0;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        // text() returns the string the label was given, not what it renders. A rich label holding
        // "<b>Fett</b>" is therefore still found, while a label that holds the escaped form
        // "&lt;b&gt;" does not match and is not counted.
        if (!l->text().contains(needle)) continue;
        ++n;
        if (l->textFormat() != Qt::PlainText) {
            qWarning("label %s shows \"%s\" as rich text", qPrintable(l->objectName()), qPrintable(l->text()));
            // -1 fails every kind of check the callers make: an exact count, a minimum, and even
            // ">= 0".
            return -1;
        }
    }
    return n;
}

// A null label gives false, so the result of findChild can be passed in directly. AutoText also
// fails, because with it Qt would decide anew for each text whether to render it.
bool plain_and_holds(const QLabel* label, const QString& text) {
    return label && label->textFormat() == Qt::PlainText && label->text().contains(text);
}

// The names of the table, for the data functions.
void hostile_names() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("markup");  // the part a rich label would render
    QTest::newRow("img") << "Anna <img src=x> Ähnlich" << "<img src=x>";
    QTest::newRow("link") << "<a href=x>Klick</a> mich" << "<a href=x>";
    QTest::newRow("bold") << "<b>Fett</b> Gedruckt" << "<b>Fett</b>";
    // The line break checks that a name of several lines is neither cut nor joined.
    QTest::newRow("newline") << "Zeile eins\nZeile <i>zwei</i>" << "<i>zwei</i>";
}

// A folder named after `name`. Windows refuses '<', '>' and line breaks in file
// names: there the tags become the entities that a rich label would turn back
// into them ("&lt;b&gt;" shows as "<b>"), so the path still carries markup.
QString folder_name_for(QString name) {
    // A slash would split the name into nested folders. "<b>Fett</b> Gedruckt" becomes
    // "<b>Fett<_b> Gedruckt", and on Windows then "&lt;b&gt;Fett&lt;_b&gt; Gedruckt". The
    // parameter is a copy, so the caller's name stays as it was.
    name.replace('/', '_');
#ifdef _WIN32
    name.replace('<', QStringLiteral("&lt;")).replace('>', QStringLiteral("&gt;")).replace('\n', ' ');
#endif
    return name;
}

// Makes a screenshot suffix that differs for each row: the "bold" name has 20 characters and gives
// "bold_20". It needs a current data row, so only data-driven tests use it.
QString tag(const QString& name) { return QString(QTest::currentDataTag()) + "_" + QString::number(name.size()); }

}  // namespace

// The data-driven tests take their names from hostile_names(), push them through widgets, dialogs
// or a whole window, and then inspect the labels. The speaker window test brings its own names,
// since each must reach the window through the scenario or the configuration. The temporary folder
// is shared by all tests, so each makes its own subfolder in it.
class TestShownAsText : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    // Runs once before the other tests; if a check fails here, Qt Test runs none of them.
    void initTestCase() {
        QVERIFY(tmp.isValid());
        register_speaker_meta_types();
        set_credential_store(std::make_unique<FailingCredentialStore>());
    }

    void tooltip_helper_data() { hostile_names(); }
    void tooltip_helper() {
        QFETCH(QString, name);
        const QString tip = plain_tooltip(name);
        QVERIFY(Qt::mightBeRichText(tip));  // decided, never guessed
        // The tip is rich text, so the name's own tags may occur in it only in escaped form.
        QVERIFY(!tip.contains("<img") && !tip.contains("<a ") && !tip.contains("<b>"));
        // Full round trip: after rendering, each character of the name must be back, line break
        // included.
        QCOMPARE(tooltip_as_read(tip), name);
        // An empty name must stay empty and not turn into empty markup, because Qt shows a tip for
        // any string that is not empty.
        QCOMPARE(plain_tooltip(QString()), QString());
    }

    // Widgets that are handed a name: each shows it literally.
    void widgets_show_names_as_text_data() { hostile_names(); }
    void widgets_show_names_as_text() {
        QFETCH(QString, name);
        // The host lives on the stack and is parent to each widget made below, so it deletes them
        // when the test ends or a check returns early.
        QWidget host;
        host.resize(900, 700);
        auto* lay = new QVBoxLayout(&host);

        auto* row = new SpeakerAvatarRow("uid-1", name, {}, &host);
        lay->addWidget(row);
        QVERIFY(plain_and_holds(row->name_label, name));
        QCOMPARE(row->avatar->textFormat(), Qt::PlainText);

        auto* card = new SpeakerAssignCard("uid-2", name, {}, &host);
        lay->addWidget(card);
        QVERIFY(plain_and_holds(card->name_label, name));
        QCOMPARE(card->avatar->textFormat(), Qt::PlainText);

        auto* banner = new UpdateBanner(&host);
        lay->addWidget(banner);
        banner->show_update(name);
        QVERIFY(plain_and_holds(banner->label, name));

        auto* log = new CollapsibleLog(&host);
        lay->addWidget(log);
        // Only the first argument is escaped. The summary must show the raw characters, and
        // comparing just the first 20 allows for a shortened line.
        log->set_log(name.toHtmlEscaped(), name, name);
        QVERIFY(plain_and_holds(log->summary, name.left(20)));

        auto* overlay = new LoadingOverlay(&host);
        lay->addWidget(overlay);
        overlay->show_loading(name);
        QVERIFY(plain_and_holds(overlay->txt, name));

        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QFETCH(QString, markup);
        // Five widgets were given the name, but the log summary is only sure to hold its first 20
        // characters. In the "newline" row the markup covers positions 17 to 27, so four labels
        // are the number to rely on.
        QVERIFY(labels_holding(&host, markup) >= 4);
        save_screenshot(&host, "shown_as_text_widgets_" + tag(name));

        UpdateInfo info;
        info.version = name.toStdString();
        info.changelog = name.toStdString();
        UpdateDialog dlg(info);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The dialog is a window of its own and no child of the host, so it is searched
        // separately. The count is exact: a missing label fails as well as an extra one.
        QCOMPARE(labels_holding(&dlg, name), 2);  // the title and the notes
    }

    // The settings dialogs of both tools: event, stage and folder as written.
    void settings_show_names_as_text_data() { hostile_names(); }
    void settings_show_names_as_text() {
        QFETCH(QString, name);
        const QString folder = tmp.filePath(folder_name_for(name));
        QVERIFY(QDir().mkpath(folder));
        ordered_json config = DEFAULT_CONFIG();
        config["event_id"] = "ev-1";
        config["event_name"] = name.toStdString();
        config["stage_id"] = "st-1";
        config["stage_name"] = name.toStdString();
        config["sync_folder"] = folder.toStdString();

        SettingsDialog speaker_settings(config);
        speaker_settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&speaker_settings));
        // Event and stage both carry the name, so it must appear twice, on either side of the dot.
        QVERIFY(plain_and_holds(speaker_settings.event_label, name + "  ·  " + name));
        // No error has been raised here, so only the format is checked, not a text.
        QCOMPARE(speaker_settings.error_label->textFormat(), Qt::PlainText);
        save_screenshot(&speaker_settings, "shown_as_text_speaker_settings_" + tag(name));

        SyncSettingsDialog sync_settings(config);
        sync_settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sync_settings));
        QVERIFY(plain_and_holds(sync_settings.event_label, name));
        QVERIFY(plain_and_holds(sync_settings.folder_label, folder));
        QVERIFY(labels_holding(&sync_settings, name) >= 1);
        save_screenshot(&sync_settings, "shown_as_text_sync_settings_" + tag(name));
    }

    // The Data Sync window: event name, programme titles, file names, errors.
    void datasync_window_shows_names_as_text_data() { hostile_names(); }
    void datasync_window_shows_names_as_text() {
        QFETCH(QString, name);
        const QString folder = tmp.filePath("sync-" + QString(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        ordered_json config = DEFAULT_CONFIG();
        config["sync_folder"] = folder.toStdString();
        config["event_id"] = "ev1";
        config["event_name"] = name.toStdString();
        // SyncApp takes no configuration argument, so the event name has to be saved before the
        // window is built.
        save_config(config);

        SyncApp app;
        // Switched off before show(), so the window does not start by itself and the handlers
        // called below supply its data.
        SyncIn::auto_start_on_show(app) = false;
        app.resize(1280, 900);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QVERIFY(plain_and_holds(SyncIn::event_label(app), name));

        // This test creates no such file; the name only travels in the file_info. The tags can
        // therefore stay in it on Windows too, and just the slash is replaced, to keep the
        // relative path at two parts.
        const QString file_name = QString(name).replace('/', '_') + ".txt";
        file_info f;
        f.relative_path = "Prog_1/" + file_name;
        f.filename = file_name;
        f.program_folder = "Prog_1";
        f.program_title = name;
        f.program_types = {name};
        f.size = 100;
        f.etag = "e1";
        // The list goes straight to the window's handler, without a server. The gallery is built
        // afterwards, hence the wait before looking for the group title.
        SyncIn::on_file_list(app, {f}, {});
        QTRY_VERIFY_WITH_TIMEOUT(!app.gallery_building(), 20000);
        auto* title = app.findChild<QLabel*>("groupTitle");
        QVERIFY(plain_and_holds(title, name));

        // The card's name line has the file name as its tool tip, read as written.
        QTRY_VERIFY_WITH_TIMEOUT(app.cards().size() == 1, 10000);
        GalleryCard* card = app.cards().first();
        const QPoint at = card->name_rect().center();
        // The event is sent to the card directly, so the test depends neither on the real mouse
        // position nor on the hover delay.
        QHelpEvent help(QEvent::ToolTip, at, card->mapToGlobal(at));
        QApplication::sendEvent(card, &help);
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::text().isEmpty(), 5000);
        QCOMPARE(tooltip_as_read(QToolTip::text()), file_name);
        // The tip belongs to the whole application; left open, its text could satisfy the wait in
        // the next row.
        QToolTip::hideText();

        SyncIn::on_file_started(app, 1, 1, name, f.relative_path);
        QVERIFY(plain_and_holds(SyncIn::overall_label(app), name));
        SyncIn::on_sync_error(app, name);
        QVERIFY(plain_and_holds(SyncIn::overall_label(app), name));
        // At least the event label, the group title and the overall label hold the name at this
        // point.
        QVERIFY(labels_holding(&app, name) >= 3);
        // The programme type chip's tool tip in the collapsed side bar reads as the name.
        SyncIn::set_sidebar_collapsed(app, true);
        bool tip_seen = false;
        for (auto* chip : app.findChildren<QPushButton*>()) {
            const QString tip = chip->toolTip();
            // Only the first line is searched for, which is "Zeile eins" in the "newline" row and
            // the whole name in the others.
            if (tip.isEmpty() || !tooltip_as_read(tip).contains(name.section('\n', 0, 0))) continue;
            tip_seen = true;
            QVERIFY2(!tip.contains("<img") && !tip.contains("<a ") && !tip.contains("<b>"), qPrintable(tip));
        }
        // Without this, the loop would pass even if no chip had a matching tip.
        QVERIFY(tip_seen);
        SyncIn::set_sidebar_collapsed(app, false);
        save_screenshot(&app, "shown_as_text_datasync_" + tag(name));
        SyncIn::on_status(app, QStringLiteral("idle"));
    }

    // The Speaker Detection window against the stand-in server whose event,
    // stage, programme and speaker names all carry markup.
    void speaker_window_shows_names_as_text() {
        const QString event_name = "<img src=x> Gipfel";
        const QString stage_name = "<b>Bühne</b>\nZwei";
        const QString program_name = "<a href=x>Programm</a>";
        const QString anna_name = "<i>Anna</i> <img src=y>";
        // First no programme runs on the stage: Start is refused, naming the stage.
        ordered_json sc = speaker_scenario("");
        // The names go into the scenario before the proxy is built from it; event and stage name
        // are also written to the configuration below.
        sc["events"][EVENT_ID]["Event name (public)"] = event_name.toStdString();
        sc["stages"][EVENT_ID][0]["name"] = stage_name.toStdString();
        sc["programs"][PROG_MAIN]["Program_name_public"] = program_name.toStdString();
        sc["speakers"][ANNA.uid]["name"] = anna_name.toStdString();
        DevProxy proxy(sc);
        QVERIFY(proxy.ok());
        prepare_home(proxy.proxy_url(), {{"camera_streams", ordered_json::array()},
                                         {"event_name", event_name.toStdString()},
                                         {"stage_name", stage_name.toStdString()}});
        ModalDismisser dismiss;
        OrviSpeakerApp w;
        w.resize(1280, 860);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(SpeakerIn::header_event(w)->text().contains(event_name), 10000);
        QVERIFY(plain_and_holds(SpeakerIn::header_event(w), event_name));
        QCOMPARE(tooltip_as_read(SpeakerIn::header_event(w)->toolTip()), SpeakerIn::header_event(w)->text());
        QTest::mouseClick(SpeakerIn::load_btn(w), Qt::LeftButton);
        // Waits for visibility and text together, since either may come first.
        QTRY_VERIFY_WITH_TIMEOUT(SpeakerIn::start_reason_label(w)->isVisible() && SpeakerIn::start_reason_label(w)->text().contains(stage_name),
                                 15000);
        QVERIFY2(plain_and_holds(SpeakerIn::start_reason_label(w), stage_name), qPrintable(SpeakerIn::start_reason_label(w)->text()));
        // The button's tip must read the same as the label, although one is markup and the other
        // plain text.
        QCOMPARE(tooltip_as_read(SpeakerIn::start_btn(w)->toolTip()), SpeakerIn::start_reason_label(w)->text());
        QVERIFY(!SpeakerIn::start_btn(w)->toolTip().contains("<b>"));
        save_screenshot(&w, "shown_as_text_speaker_window_no_programme");

        // Then the programme begins.
        sc["stage_programs"][STAGE_ID] = PROG_MAIN;
        // The changed scenario must reach the proxy before the speakers are loaded again, or the
        // stage would still have no programme.
        proxy.set_scenario(sc);
        SpeakerIn::load_speakers(w);
        QTRY_VERIFY_WITH_TIMEOUT(SpeakerIn::speaker_rows(w).size() == 3, 60000);
        QVERIFY(plain_and_holds(SpeakerIn::program_label(w), program_name));
        QVERIFY(plain_and_holds(SpeakerIn::speaker_rows(w).value(ANNA.uid)->name_label, anna_name));
        // Reports a speaker by hand, so the label can be checked without running detection.
        SpeakerIn::on_speaker(w, ANNA.uid, anna_name, 0.91);
        QVERIFY(plain_and_holds(SpeakerIn::current_speaker_label(w), anna_name));
        QCOMPARE(SpeakerIn::log_widget(w)->summary->textFormat(), Qt::PlainText);
        for (const QString& needle : {event_name, program_name, anna_name})
            QVERIFY2(labels_holding(&w, needle) >= 1, qPrintable(needle));
        // The stage name need not be visible once a programme runs, so zero labels are fine; only
        // a label showing it as rich text gives -1. The needle stops before the line break.
        QVERIFY(labels_holding(&w, "Bühne</b>") >= 0);
        save_screenshot(&w, "shown_as_text_speaker_window");
    }
};

// Supplies a main() with the QApplication that widgets need. The include after it is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestShownAsText)
#include "test_shown_as_text.moc"
