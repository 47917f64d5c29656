// The shared widgets as a user meets them: button looks, status dot, loading
// overlay, level selector.
#include "gui/shell/backgrounds.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/level_selector.h"
#include "gui/shell/loading_overlay.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/resources.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>
#include <numbers>

namespace {
// The colour in the middle of the left part of a widget's own rendering (inside
// its rounded background, away from the text).
QColor background_pixel(QWidget* w) {
    // grab() renders the widget without showing it. For a button of 140 x 40 the sample is the
    // pixel (6, 20).
    const QImage img = w->grab().toImage();
    return img.pixelColor(6, img.height() / 2);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false passes the event on, so the watched widget still paints as usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Compares channel by channel with the limit included: with the default of 12, a red of 120
// matches 132 but not 133. Alpha is left out.
bool close_to(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A dark page like the tool windows, to show widgets on.
QWidget* dark_page(QWidget* content, int w, int h) {
    // The layout makes the content a child of the page, so the caller has to free just the page;
    // the tests hold it in a unique_ptr.
    auto* page = new GradientBackground;
    page->setStyleSheet(QSS);
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(20, 20, 20, 20);
    lay->addWidget(content);
    page->resize(w, h);
    return page;
}
}  // namespace

// Most checks read rendered pixels or public members directly. Slots ending in "_data" are not
// tests themselves: they supply the rows for the slot of the same name without the suffix.
class TestShellWidgets : public QObject {
    Q_OBJECT
private slots:
    void gradient_button_variants_data() {
        // The column names have to match the variable names in QFETCH. "look" names the variant
        // whose rendering the button must share.
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("look");
        QTest::newRow("primary") << "primary" << "primary";
        QTest::newRow("secondary") << "secondary" << "secondary";
        QTest::newRow("ghost") << "ghost" << "ghost";
        QTest::newRow("warning") << "warning" << "warning";
        QTest::newRow("icon") << "icon" << "icon";
        QTest::newRow("unknown looks like primary") << "sparkly" << "primary";
    }
    void gradient_button_variants() {
        QFETCH(QString, variant);
        QFETCH(QString, look);
        GradientButton b("Speichern", variant);
        // Built and sized like the button under test, so that both samples are taken at the same
        // spot and an exact comparison holds.
        GradientButton reference("Speichern", look);
        // The name is kept as given: a "sparkly" button still reports "sparkly" although it is
        // drawn as primary.
        QCOMPARE(b.variant, variant);
        QCOMPARE(b.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(b.minimumHeight() >= 38);
        b.resize(140, 40);
        reference.resize(140, 40);
        QCOMPARE(background_pixel(&b), background_pixel(&reference));
        // Comparing with the reference would also pass if both were wrong in the same way, so two
        // looks are checked against the theme colour too.
        if (look == "primary") QVERIFY(close_to(background_pixel(&b), QColor(ORVI_BLUE)));
        if (look == "warning") QVERIFY(close_to(background_pixel(&b), QColor(WARNING)));
    }

    void disabled_primary_is_grey() {
        auto* row = new QWidget;
        auto* lay = new QHBoxLayout(row);
        auto* enabled = new GradientButton("Start", "primary");
        auto* disabled = new GradientButton("Start", "primary");
        disabled->setEnabled(false);
        lay->addWidget(enabled);
        lay->addWidget(disabled);
        std::unique_ptr<QWidget> page(dark_page(row, 360, 100));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        const QImage img = page->grab().toImage();
        // The same spot as in background_pixel, but in page coordinates. The whole page is
        // rendered because the disabled background is translucent and gets its final colour from
        // what lies behind it.
        const QPoint p = disabled->mapTo(page.get(), QPoint(6, disabled->height() / 2));
        const QColor c = img.pixelColor(p);
        // Grey means that red and green each stay within 15 of blue. A blue such as (59, 133, 245)
        // misses that by far, with 186 between red and blue.
        QVERIFY2(std::abs(c.red() - c.blue()) < 16 && std::abs(c.green() - c.blue()) < 16,
                 qPrintable(c.name()));  // grey, not blue
        // The dark reference has a lightness of about 23 out of 255; the disabled button has to
        // stand out from it.
        QVERIFY(c.lightness() > QColor(18, 22, 29).lightness());  // a faint white veil on the dark page
    }

    void all_buttons_screenshot() {
        auto* col = new QWidget;
        auto* lay = new QVBoxLayout(col);
        for (QString v : {"primary", "secondary", "ghost", "warning"}) {
            auto* row = new QHBoxLayout;
            row->addWidget(new GradientButton(v + " ▸ Speichern", v));
            auto* off = new GradientButton(v + " (aus)", v);
            off->setEnabled(false);
            row->addWidget(off);
            // The buttons were put into a row that had no widget yet; adding the row to the
            // column's layout makes them children of the column, and so of the page that frees
            // them.
            lay->addLayout(row);
        }
        auto* icons = new QHBoxLayout;
        for (QString s : {"⚙", "↻", "✕"}) {
            auto* b = new GradientButton(s, "icon");
            b->setFixedSize(40, 40);
            icons->addWidget(b);
        }
        icons->addStretch();
        lay->addLayout(icons);
        std::unique_ptr<QWidget> page(dark_page(col, 460, 300));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        save_screenshot(page.get(), "shell_gradient_buttons");
    }

    void status_dot_colours_and_pulse() {
        StatusDot dot;
        QCOMPARE(dot.status(), QString("idle"));
        // "offline" has a colour of its own but does not pulse, so the phase must not move and the
        // halo stays invisible.
        dot.set_status("offline");
        const double phase = dot._p;
        QTest::qWait(200);  // several ticks
        QCOMPARE(dot._p, phase);  // a still dot
        QCOMPARE(dot.halo_alpha(), 0);
        QImage img = dot.grab().toImage();
        // (5, 5) lies in the dot itself; (0, 5) on the left edge must be transparent or at least
        // not in the dot's colour.
        QVERIFY(close_to(img.pixelColor(5, 5), QColor(WARNING)));
        QCOMPARE(img.pixelColor(0, 5).alpha() == 0 || !close_to(img.pixelColor(0, 5), QColor(WARNING)), true);

        dot.set_status("active");
        QTRY_VERIFY_WITH_TIMEOUT(dot._p > 0.0, 2000);  // pulsing
        // The phase is set by hand at the two extremes of a sine. No event loop runs before the
        // check, so the timer cannot move it in between. The halo's alpha swings between 110 and
        // 10, that is 50 either way around 60.
        dot._p = std::numbers::pi / 2;
        QCOMPARE(dot.halo_alpha(), 110);
        dot._p = 3 * std::numbers::pi / 2;
        QCOMPARE(dot.halo_alpha(), 10);
        QCOMPARE(StatusDot::colour_for("active"), SUCCESS);
        QCOMPARE(StatusDot::colour_for("error"), ERROR);
        QCOMPARE(StatusDot::colour_for("idle"), ORVI_MUTED);
        // An unknown status gets the muted colour of "idle" and raises no error.
        QCOMPARE(StatusDot::colour_for("whatever"), ORVI_MUTED);

        // Only the pulsing dot is painted again between ticks; a still one is not.
        {
            StatusDot shown;
            shown.set_status("error");
            shown.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
            PaintCounter counter;
            // Lets the first paints after showing pass before the counter is installed; they would
            // spoil the zero expected below.
            QTest::qWait(60);
            shown.installEventFilter(&counter);
            QTest::qWait(300);
            QCOMPARE(counter.paints, 0);
            shown.set_status("active");
            // Three paints are asked for, as one could come from the change of status alone.
            QTRY_VERIFY_WITH_TIMEOUT(counter.paints >= 3, 5000);
        }

        auto* row = new QWidget;
        auto* lay = new QHBoxLayout(row);
        for (QString s : {"idle", "active", "offline", "error"}) {
            auto* d = new StatusDot;
            d->set_status(s);
            // Starts the pulse at its brightest so that the halo shows up in the picture.
            if (s == "active") d->_p = std::numbers::pi / 2;
            lay->addWidget(d);
            lay->addWidget(new QLabel(s));
        }
        std::unique_ptr<QWidget> page(dark_page(row, 360, 80));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        save_screenshot(page.get(), "shell_status_dots");
    }

    void loading_overlay_message_dots_and_blocking() {
        QWidget window;
        window.resize(400, 300);
        auto* button = new QPushButton("Darunter", &window);
        button->setGeometry(150, 130, 100, 40);
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicks; });
        // Created after the button and therefore stacked above it; its geometry covers the whole
        // window.
        auto* overlay = new LoadingOverlay(&window);
        overlay->setGeometry(window.rect());
        overlay->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Clicks reach the button while the overlay is hidden...
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
        // (200, 150) is the centre of the button. The click goes to the window, not to the button,
        // so that Qt picks the topmost widget there; sent to the button directly, it would bypass
        // the overlay.
        QCOMPARE(clicks, 1);

        overlay->show_loading("Lade Kameraquellen");
        QVERIFY(overlay->isVisible());
        // The dots are driven by a timer, so any number from none to three is right at this
        // moment.
        const QRegularExpression pattern("^Lade Kameraquellen\\.{0,3}$");
        QVERIFY(pattern.match(overlay->txt->text()).hasMatch());
        // ...and not while it is visible.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(clicks, 1);

        // The trailing dots cycle through none to three.
        QSet<qsizetype> seen;
        // Called again on each poll, it collects the different dot counts seen and is satisfied
        // once there are four: 0, 1, 2 and 3.
        auto all_dot_counts_seen = [&] {
            seen.insert(overlay->txt->text().count('.'));
            return seen.size() == 4;
        };
        QTRY_VERIFY_WITH_TIMEOUT(all_dot_counts_seen(), 5000);
        // Waits for a fixed number of dots so that the screenshot looks the same in each run.
        QTRY_VERIFY_WITH_TIMEOUT(overlay->txt->text().count('.') == 2, 3000);
        save_screenshot(&window, "shell_loading_overlay");

        overlay->set_message("Lade Sprecher");
        // Compares the beginning alone, as the dots go on behind the new message, and allows time
        // for the label to change.
        QTRY_VERIFY_WITH_TIMEOUT(overlay->txt->text().startsWith("Lade Sprecher"), 1000);
        const double angle = overlay->_angle;
        QTRY_VERIFY_WITH_TIMEOUT(overlay->_angle != angle, 1000);  // the spinner turns

        overlay->hide_loading();
        // The third click at the same spot gets through again, so hiding the overlay also ends the
        // blocking.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(clicks, 2);
    }

    void loading_overlay_logo_and_text_fallback() {
        {
            LoadingOverlay with_logo;
            QVERIFY2(!with_logo.logo_lbl->pixmap().isNull(), "orvi_logo.svg beside the program");
        }
        QTemporaryDir empty;
        // Points the resource lookup at a folder without a logo. It has to happen before the
        // overlay is built, because the constructor chooses between picture and text.
        set_resource_folder(empty.path());
        LoadingOverlay without;
        // Undone right after construction: the setting is global, and a failing check below would
        // leave the function early with the folder still redirected.
        set_resource_folder({});
        QVERIFY(without.logo_lbl->pixmap().isNull());
        QCOMPARE(without.logo_lbl->text(), QString("orvi"));
        without.resize(300, 220);
        without.show_loading("Bitte warten");
        save_screenshot(&without, "shell_loading_overlay_text_logo");
    }

    void level_selector_preselection_data() {
        // The column is a QVariant so that a single table can feed both constructors, the one
        // taking a double and the one taking JSON.
        QTest::addColumn<QVariant>("current");  // a double, or a JSON text for non-numbers
        QTest::addColumn<double>("expected");
        // 2.5 is 0.5 away from both 2.0 and 3.0. The other numbers go to the nearest level: 3.4 is
        // 0.4 from 3.0 and 0.6 from 4.0, while 99 ends at the last level, 5.0.
        QTest::newRow("tie: earlier level wins") << QVariant(2.5) << 2.0;
        QTest::newRow("exact") << QVariant(4.0) << 4.0;
        QTest::newRow("nearest below") << QVariant(3.4) << 3.0;
        QTest::newRow("beyond the last") << QVariant(99.0) << 5.0;
        // The inner quotes make this a JSON string once it is parsed. Without a usable number the
        // third level, 4.0, is chosen.
        QTest::newRow("text is not a number: third") << QVariant(QString("\"schnell\"")) << 4.0;
        QTest::newRow("null is not a number: third") << QVariant(QString("null")) << 4.0;
        // Passed as a double and not as JSON, so the numeric constructor has to catch it by
        // itself; NaN has no nearest level.
        QTest::newRow("NaN is not a number: third") << QVariant(std::nan("")) << 4.0;
    }
    void level_selector_preselection() {
        QFETCH(QVariant, current);
        QFETCH(double, expected);
        const LevelSelector::Levels levels = {{"Niedrig", 2.0}, {"Mittel", 3.0}, {"Hoch", 4.0}, {"Max", 5.0}};
        std::unique_ptr<LevelSelector> sel;
        // The stored type decides on the constructor: doubles go in directly, texts are parsed as
        // JSON first.
        if (current.typeId() == QMetaType::Double)
            sel = std::make_unique<LevelSelector>("Empfindlichkeit", levels, current.toDouble());
        else
            sel = std::make_unique<LevelSelector>("Empfindlichkeit", levels,
                                                  ordered_json::parse(current.toString().toStdString()));
        QCOMPARE(sel->value(), expected);
        int checked = 0;
        // Adds up the booleans. Exactly one button may be checked, whichever way the level was
        // chosen.
        for (QPushButton* b : sel->_buttons) checked += b->isChecked();
        QCOMPARE(checked, 1);
    }

    void level_selector_json_number_and_clicks() {
        const LevelSelector::Levels levels = {{"Kurz", 0.5}, {"Normal", 0.8}, {"Lang", 1.5}};
        LevelSelector sel("Intervall", levels, ordered_json(0.75));
        // 0.75 is 0.05 from 0.8 and 0.25 from 0.5, so the middle level is chosen.
        QCOMPARE(sel.value(), 0.8);
        // Installed after construction, so the count below covers the clicks alone.
        QSignalSpy changed(&sel, &LevelSelector::value_changed);
        QTest::mouseClick(sel._buttons[2], Qt::LeftButton);
        QCOMPARE(sel.value(), 1.5);
        QVERIFY(sel._buttons[2]->isChecked());
        QVERIFY(!sel._buttons[1]->isChecked());
        QTest::mouseClick(sel._buttons[2], Qt::LeftButton);  // the selected level stays selected
        QCOMPARE(sel.value(), 1.5);
        QVERIFY(sel._buttons[2]->isChecked());
        // Clicking the level already selected is announced as well: the value stays 1.5, but the
        // signal is sent a second time.
        QCOMPARE(changed.count(), 2);

        // Two levels and no number: the last one stands in for the third.
        LevelSelector two("Zwei", {{"A", 2.0}, {"B", 3.0}}, ordered_json("x"));
        QCOMPARE(two.value(), 3.0);

        std::unique_ptr<QWidget> page(dark_page(new LevelSelector("Erkennungsintervall", levels, 0.8), 360, 110));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        save_screenshot(page.get(), "shell_level_selector");
    }
};

int main(int argc, char** argv) {
    // Created first, since widgets cannot exist without an application object.
    OrviApplication app(argc, argv);
    TestShellWidgets t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_shell_widgets.moc"
