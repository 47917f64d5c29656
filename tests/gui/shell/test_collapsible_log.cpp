// The log panel: summary, folding, export content and the mail request.
#include "core/config.h"
#include "gui/shell/backgrounds.h"
#include "gui/shell/collapsible_log.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/theme.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>

// Receives the "mailto:" requests the desktop would hand to the mail program.
class MailCatcher : public QObject {
    Q_OBJECT
public:
    // In order of arrival, so the mail test finds the short log with first() and the cut one with
    // last().
    QList<QUrl> urls;
public slots:
    // Must stay a slot named "handle": QDesktopServices invokes it by that name through the
    // meta-object, not by pointer.
    void handle(const QUrl& url) { urls.append(url); }
};

namespace {
// The export's fixed head: title, date, system and a rule of 60 "=", then an empty line. It is
// anchored at the start but not at the end, so the matched length tells where the log lines begin;
// the empty-log test appends "$" to rule out anything after it.
const QString HEADER_RE =
    "^orvi Speaker Detection — Log Export\nDatum: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\nSystem: .+ \\(.+\\)\n={60}\n\n";

// Takes the body parameter out of a mail request. The query is split while still percent-encoded
// and the value decoded afterwards, so an encoded "&" or "=" in the log text cannot be mistaken
// for a separator.
QString body_of(const QUrl& url) {
    return QUrlQuery(url.query(QUrl::FullyEncoded)).queryItemValue("body", QUrl::FullyDecoded);
}
}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. Each
// test builds its own panel, so nothing but the configuration and the temporary mail handler is
// shared between them.
class TestCollapsibleLog : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the panels below are built with the
    // address already saved.
    void initTestCase() {
        // The support address is a deployment setting, readable from the configuration.
        ordered_json config = DEFAULT_CONFIG();
        // The mail test expects this address in the send button's tooltip and as the recipient, so
        // the three have to change together.
        config["support_email"] = "hilfe@example.org";
        save_config(config);
    }

    void summary_collapsed_and_expanded() {
        CollapsibleLog log;
        log.resize(420, 60);
        log.show();
        // The presses below go through windowHandle(), which needs a native window that is on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QVERIFY(!log.expanded());
        QVERIFY(log.body->isHidden());
        QCOMPARE(log.icon->text(), QString("▸"));

        // 18 characters of German text plus 42 "x" make 60, enough to go past the 45 characters
        // the folded summary shows.
        const QString sixty = QString("Sprecher erkannt: ") + QString(42, 'x');
        QCOMPARE(sixty.size(), 60);
        log.set_log("<span>line</span>", sixty, "12:00:00 INFO " + sixty);
        // The cut is plain, with no ellipsis: the 18 characters of text and the first 27 of the 42
        // "x".
        QCOMPARE(log.summary->text(), sixty.left(45));
        save_screenshot(&log, "shell_log_collapsed");

        // A press on the header opens the panel; the summary keeps its text.
        QTest::mousePress(log.windowHandle(), Qt::LeftButton, {}, log.header->mapTo(&log, QPoint(30, 10)));
        // The header is found by mapping a point inside it to panel coordinates, so the event
        // takes the way a real press takes through the window.
        QTest::mouseRelease(log.windowHandle(), Qt::LeftButton, {}, log.header->mapTo(&log, QPoint(30, 10)));
        QVERIFY(log.expanded());
        QVERIFY(log.body->isVisible());
        QCOMPARE(log.icon->text(), QString("▾"));
        QString rich;
        for (int i = 0; i < 30; ++i) rich += QString("<div>Zeile %1</div>").arg(i);
        // Thirty lines overflow the scroll area, and the new summary "Neu" arrives while the panel
        // is open.
        log.set_log(rich, "Neu", "Zeile 29");
        // Still the text from before: an open panel does not take over the summary of a new entry.
        QCOMPARE(log.summary->text(), sixty.left(45));
        QScrollBar* bar = log.scroll->verticalScrollBar();
        // Scrolling to the newest line may need another round of the event loop, hence the
        // polling. The maximum() > 0 part matters, because a bar without any range would pass with
        // 0 == 0.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), 3000);
        log.resize(420, 280);
        save_screenshot(&log, "shell_log_expanded");

        // The same header spot folds the panel again, so a second press undoes the first.
        QTest::mouseClick(log.windowHandle(), Qt::LeftButton, {}, log.header->mapTo(&log, QPoint(30, 10)));
        QVERIFY(!log.expanded());
        QVERIFY(log.body->isHidden());
    }

    void export_holds_every_line() {
        CollapsibleLog log;
        // Each call adds its plain line to the export, although the rich text is handed over anew
        // every time.
        for (int i = 1; i <= 100; ++i)
            log.set_log(QString("<div>%1</div>").arg(i), QString("msg %1").arg(i), QString("line %1").arg(i));
        log.set_log("<div>ohne Zeile</div>", "ohne Zeile", "");  // no plain line: nothing appended
        const QString text = log._get_log_text();
        const auto m = QRegularExpression(HEADER_RE).match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text.left(300)));
        QStringList expected;
        for (int i = 1; i <= 100; ++i) expected << QString("line %1").arg(i);
        // An exact comparison: 100 lines in the order they were logged, joined by single line
        // breaks, with none after the last. The entry without a plain line must not leave an empty
        // line behind.
        QCOMPARE(text.mid(m.capturedLength()), expected.join('\n'));
    }

    void export_of_empty_log_is_header_only() {
        CollapsibleLog log;
        const QString text = log._get_log_text();
        // With "$" added, the text has to end where the header does, so an empty log exports no
        // placeholder line.
        QVERIFY(QRegularExpression(HEADER_RE + "$").match(text).hasMatch());
    }

    void export_button_writes_the_chosen_file() {
        QTemporaryDir dir;
        const QString target = dir.filePath("mein_log.txt");

        CollapsibleLog log;
        log.set_log("x", "Sprecher: Jürgen", "12:00:01 OK Sprecher: Jürgen");
        log.toggle();
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QString title, proposal;
        // Has to be armed before the click: the click opens a modal dialog and returns when that
        // closes, so the dialog can be driven only from a timer firing in its event loop. For the
        // same reason the locals captured by reference are still alive when the callback runs.
        QTimer::singleShot(200, [&] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            title = dlg->windowTitle();
            // Read before the name is replaced, since this is the file name the panel proposes by
            // itself.
            proposal = dlg->selectedFiles().value(0);
            save_screenshot(dlg, "shell_log_export_dialog");
            // "fileNameEdit" is the object name inside Qt's own widget-based file dialog; a native
            // dialog has no such child to find.
            auto* name_edit = dlg->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name_edit);
            name_edit->setText(target);
            // Return accepts the dialog, which ends its event loop and lets the click below
            // return.
            QTest::keyClick(name_edit, Qt::Key_Return);
        });
        QTest::mouseClick(log.export_btn, Qt::LeftButton);
        QCOMPARE(title, QString("Log exportieren"));
        // The proposed name ends in eight digits, an underscore and six digits before ".txt".
        QVERIFY2(QRegularExpression("/orvi_log_\\d{8}_\\d{6}\\.txt$").match(proposal).hasMatch(), qPrintable(proposal));
        QVERIFY(proposal.startsWith(QDir::homePath()));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(f.readAll());
        // The blank line closing the header comes directly before the first entry, and the "ü"
        // shows that the file is written as UTF-8.
        QVERIFY(written.endsWith("\n\n12:00:01 OK Sprecher: Jürgen"));
        QVERIFY(written.startsWith("orvi Speaker Detection — Log Export\n"));
        f.close();

        // Writing again replaces the file whole.
        log.set_log("x", "", "12:00:02 INFO zweite Zeile");
        // The direct call skips the dialog. The log now holds two lines, and both are in the file.
        log._write_log_file(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(f.readAll()).endsWith("Jürgen\n12:00:02 INFO zweite Zeile"));
        f.close();

        // Cancelling writes nothing.
        QFile::remove(target);
        QTimer::singleShot(200, [] {
            if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dlg->reject();
        });
        QTest::mouseClick(log.export_btn, Qt::LeftButton);
        QVERIFY(!QFile::exists(target));
    }

    void failing_write_throws() {
        CollapsibleLog log;
        // The parent folder does not exist. The write has to report that as a std::runtime_error
        // and not return as if the log had been saved.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, log._write_log_file("/nonexistent-folder/x/orvi_log.txt"));
    }

    void mail_short_log_whole_and_long_log_cut() {
        MailCatcher catcher;
        // Replaces the desktop's mail program for this scheme in the whole process, so a click on
        // the send button ends in the catcher and opens nothing.
        QDesktopServices::setUrlHandler("mailto", &catcher, "handle");
        CollapsibleLog log;
        QVERIFY(log.send_btn->toolTip().contains("hilfe@example.org"));
        log.set_log("x", "Köln", "Sprecherin: Ünal aus Köln");
        log.toggle();
        QTest::mouseClick(log.send_btn, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QCOMPARE(url.scheme(), QString("mailto"));
        // In a mailto address the recipient is the path; subject and body travel in the query.
        QCOMPARE(url.path(), QString("hilfe@example.org"));
        const QString subject =
            QUrlQuery(url.query(QUrl::FullyEncoded)).queryItemValue("subject", QUrl::FullyDecoded);
        QVERIFY2(QRegularExpression("^orvi Speaker Detection — Log \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")
                     .match(subject)
                     .hasMatch(),
                 qPrintable(subject));
        // A short log is mailed exactly as it would be exported, header and umlauts included.
        QCOMPARE(body_of(url), log._get_log_text());

        // Each entry has 29 or 30 characters plus a line break, which makes 3090 more characters
        // and puts the log well over the 1500 limit.
        for (int i = 0; i < 100; ++i) log.set_log("x", "", QString("Zeile Nummer %1 mit etwas Text").arg(i));
        const QString full = log._get_log_text();
        QTest::mouseClick(log.send_btn, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 2);
        const QString body = body_of(catcher.urls.last());
        // The limit counts from the start of the export, so the header uses up part of the 1500
        // characters. The oldest lines are kept, the newest are dropped, and the notice comes on
        // top of the limit.
        QCOMPARE(body, full.left(1500) + "\n\n[... Log gekürzt — bitte vollständigen Log per 'Export' anhängen ...]");
        // The registration is global while the catcher is a local object, so it is taken back
        // before the test ends.
        QDesktopServices::unsetUrlHandler("mailto");
    }

    void log_on_dark_page_screenshot() {
        auto* page = new RoundedGradientBackground;
        page->setStyleSheet(QSS);
        // The layout makes the panel a child of the page, so deleting the page at the end frees
        // both.
        auto* lay = new QVBoxLayout(page);
        lay->setContentsMargins(20, 20, 20, 20);
        auto* log = new CollapsibleLog;
        lay->addStretch();
        lay->addWidget(log);
        QString rich;
        const QStringList lines = {"<span style='color:#8a929a'>12:00:01</span> <b style='color:#3b85f5'>INFO</b> Kamera 0 geöffnet",
                                   "<span style='color:#8a929a'>12:00:03</span> <b style='color:#22C55E'>OK</b> Sprecher: Anna Weber",
                                   "<span style='color:#8a929a'>12:00:09</span> <b style='color:#F59E0B'>WARN</b> Kein Gesicht im Bild",
                                   "<span style='color:#8a929a'>12:00:12</span> <b style='color:#EF4444'>ERROR</b> Proxy nicht erreichbar"};
        for (const QString& l : lines) {
            rich += "<div>" + l + "</div>";
            // The rich text grows and is passed whole each time, while the plain argument carries
            // just the new line.
            log->set_log(rich, "Proxy nicht erreichbar", l);
        }
        log->toggle();
        page->resize(520, 320);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        save_screenshot(page, "shell_log_on_page");
        delete page;
    }
};

int main(int argc, char** argv) {
    // Written out in place of a QTEST_MAIN macro so that the widgets run under OrviApplication. It
    // has to exist before any widget is made.
    OrviApplication app(argc, argv);
    TestCollapsibleLog t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_collapsible_log.moc"
