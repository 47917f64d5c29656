// The frameless window: chrome by window state, dragging from the header only,
// the window buttons, the rounded root clipping, backgrounds and combo pop-ups.
#include "gui/shell/backgrounds.h"
#include "gui/shell/drop_shadow.h"
#include "gui/shell/frameless_window.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/theme.h"
#include "support/screenshots.h"
#include "support/test_support.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPaintEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// A tool-style window: rounded gradient root, a 60 px "glassHeader" with the
// window buttons, a body below.
class ToolWindow : public FramelessWindow {
public:
    // The root exists once setup_frameless() has been called, so the layout and the child widgets
    // come after it.
    ToolWindow() {
        set_chrome_follows_state(true);
        setup_frameless(new RoundedGradientBackground);
        auto* lay = new QVBoxLayout(root());
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        header = new QWidget(root());
        header->setObjectName("glassHeader");
        // The drag test presses at half of this height, 30 px down.
        header->setFixedHeight(60);
        auto* hl = new QHBoxLayout(header);
        hl->setContentsMargins(18, 0, 18, 0);
        hl->addWidget(make_traffic_lights(this));
        hl->addSpacing(10);
        auto* title = new QLabel("Werkzeug", header);
        hl->addWidget(title);
        // The stretch leaves the right part of the header empty, which gives the drag test a place
        // to press that is neither button nor title.
        hl->addStretch();
        lay->addWidget(header);
        // Names the widget from which the window may be dragged; presses elsewhere must leave it
        // where it is.
        set_drag_header(header);
        body = new QWidget(root());
        // A child that reaches into the bottom-left corner of the root.
        corner = new QWidget(body);
        corner->setStyleSheet(QString("background: %1;").arg(ORVI_BLUE));
        // Lets a plain QWidget paint the background given in its style sheet.
        corner->setAttribute(Qt::WA_StyledBackground);
        lay->addWidget(body, 1);
        resize(700, 500);
    }
    // Puts the blue square into the bottom-left corner of the body (and so of the root).
    void place_corner() { corner->setGeometry(0, body->height() - 60, 60, 60); }
    // These three belong to the window's widget tree and are kept here just so that the tests can
    // reach them.
    QWidget* header = nullptr;
    QWidget* body = nullptr;
    // Not part of any layout, so it keeps its old place when the window is resized; the tests call
    // place_corner() again after such a change.
    QWidget* corner = nullptr;
};

// The margin around the root: 20 px on each side in the normal state, where the shadow needs room,
// and 0 when maximised.
QMargins outer_margins(FramelessWindow& w) { return w.outer_layout()->contentsMargins(); }
}  // namespace

// Each test opens its own window. Mouse events are sent either to the native window, which lets Qt
// find the widget below, or straight to a button.
class TestWindowChrome : public QObject {
    Q_OBJECT
private slots:
    void chrome_follows_window_state() {
        ToolWindow w;
        w.move(100, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* root = qobject_cast<RoundedGradientBackground*>(w.root());
        QVERIFY(root);
        QCOMPARE(root->objectName(), QString("root"));
        QCOMPARE(outer_margins(w), QMargins(20, 20, 20, 20));
        QCOMPARE(root->radius(), 18);
        QVERIFY(w.root_shadow_shown());
        // Polled, as the mask may not be there until the window has got its final size.
        QTRY_VERIFY(!root->mask().isEmpty());
        // The rounded root clips its children along the curve.
        QVERIFY(!root->mask().contains(QPoint(1, root->height() - 2)));
        // With a radius of 18 the corner's circle is centred 18 px in from both edges. (1, height
        // - 2) is 17 px and 16 px away from that centre, about 23 in all, and is cut off. (20,
        // height - 20) lies further in than the centre and stays.
        QVERIFY(root->mask().contains(QPoint(20, root->height() - 20)));
        w.place_corner();
        save_screenshot(&w, "shell_tool_window_normal");

        w.showMaximized();
        // The window system changes the state in its own time, so the state is polled first and
        // then the margins that follow from it.
        QTRY_VERIFY(w.isMaximized());
        QTRY_COMPARE(outer_margins(w), QMargins(0, 0, 0, 0));
        QCOMPARE(root->radius(), 0);
        // An empty mask means no clipping at all, so the maximised root fills its corners.
        QVERIFY(root->mask().isEmpty());
        QVERIFY(!w.root_shadow_shown());
        // The body is higher now, so the square has to be moved to the new corner.
        w.place_corner();
        save_screenshot(&w, "shell_tool_window_maximised");

        // "Maximieren" on a maximised tool window restores it with the rounded chrome.
        auto* max_btn = w.findChild<QPushButton*>("maximizeButton");
        QVERIFY(max_btn);
        QCOMPARE(max_btn->toolTip(), QString("Maximieren"));
        QTest::mouseClick(max_btn, Qt::LeftButton);
        QTRY_VERIFY(!w.isMaximized());
        QTRY_COMPARE(outer_margins(w), QMargins(20, 20, 20, 20));
        QCOMPARE(root->radius(), 18);
        QVERIFY(w.root_shadow_shown());
        QTRY_VERIFY(!root->mask().isEmpty());

        // A second click maximises again, which shows that the button toggles in both directions.
        QTest::mouseClick(max_btn, Qt::LeftButton);
        QTRY_VERIFY(w.isMaximized());
        QTRY_COMPARE(outer_margins(w), QMargins(0, 0, 0, 0));
    }

    void drag_from_header_only() {
        ToolWindow w;
        w.move(100, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Available once the window has been shown; the mouse events go through it.
        QWindow* win = w.windowHandle();
        // Read after the window is shown, so that a placement by the window system does not count
        // as dragging.
        const QPoint start = w.pos();
        // A press in the body moves nothing.
        const QPoint in_body = w.body->mapTo(&w, QPoint(200, 200));
        QTest::mousePress(win, Qt::LeftButton, {}, in_body);
        // The drag position is set while a drag is under way and empty otherwise, so the press
        // itself must not start one.
        QVERIFY(!w._drag_pos);
        QTest::mouseMove(win, in_body + QPoint(40, 30));
        QTest::mouseRelease(win, Qt::LeftButton, {}, in_body + QPoint(40, 30));
        QCOMPARE(w.pos(), start);

        // A press on the empty part of the header drags the window.
        const QPoint in_header = w.header->mapTo(&w, QPoint(300, 30));
        QTest::mousePress(win, Qt::LeftButton, {}, in_header);
        QVERIFY(w._drag_pos);
        // Pointer positions are relative to the window. Moving by (40, 30) has to shift the window
        // by the same amount.
        QTest::mouseMove(win, in_header + QPoint(40, 30));
        QTRY_COMPARE(w.pos(), start + QPoint(40, 30));
        // The window has followed the pointer by (40, 30), so relative to the window the pointer
        // is back at the place where it pressed.
        QTest::mouseRelease(win, Qt::LeftButton, {}, in_header);
        QVERIFY(!w._drag_pos);
    }

    void window_buttons() {
        ToolWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* lights = w.findChild<QWidget*>("trafficLights");
        QVERIFY(lights);
        const QStringList tips = {"Schließen", "Minimieren", "Maximieren"};
        const auto buttons = lights->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 3);
        // findChildren() lists the buttons in child order, so this also fixes their sequence:
        // close, minimise, maximise.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(buttons[i]->toolTip(), tips[i]);
            QCOMPARE(buttons[i]->size(), QSize(12, 12));
        }
        save_screenshot(w.header, "shell_glass_header_buttons");
        QTest::mouseClick(w.findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        // The window counts as closed once it is no longer visible.
        QTRY_VERIFY(!w.isVisible());

        // A window whose chrome does not follow its state gets a plain maximise.
        FramelessWindow plain;
        // set_chrome_follows_state() is not called here, and that is what the second half of the
        // test is about.
        plain.setup_frameless(new GlassyBackground);
        auto* lay = new QHBoxLayout(plain.root());
        lay->addWidget(make_traffic_lights(&plain));
        plain.resize(300, 200);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QTest::mouseClick(plain.findChild<QPushButton*>("maximizeButton"), Qt::LeftButton);
        QTRY_VERIFY(plain.isMaximized());
        QTest::mouseClick(plain.findChild<QPushButton*>("maximizeButton"), Qt::LeftButton);
        QVERIFY(plain.isMaximized());  // no toggle
        // The margins stay at 20 px although the window is maximised, in contrast to the tool
        // window with its 0.
        QCOMPARE(plain.outer_layout()->contentsMargins(), QMargins(20, 20, 20, 20));
    }

    void backgrounds_and_card_screenshot() {
        QWidget page;
        page.setStyleSheet(QSS);
        auto* lay = new QHBoxLayout(&page);
        auto* plain = new GradientBackground;
        auto* glassy = new GlassyBackground;
        auto* rounded = new RoundedGradientBackground;
        // The casts give the three different classes one common pointer type, which the braced
        // list needs.
        for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(glassy), static_cast<QWidget*>(rounded)}) {
            w->setMinimumSize(160, 160);
            lay->addWidget(w);
        }
        auto* card = make_card();
        card->setParent(rounded);
        // Placed by hand, as the rounded background has no layout.
        card->setGeometry(20, 20, 120, 120);
        auto* cl = new QVBoxLayout(card);
        cl->addWidget(new QLabel("Karte"));
        QCOMPARE(card->objectName(), QString("card"));
        QVERIFY(drop_shadow_of(card));
        page.setStyleSheet(QSS + "QWidget#page { background: #000; }");
        page.setObjectName("page");
        page.setAttribute(Qt::WA_StyledBackground);
        page.resize(560, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(plain->mask().isEmpty());  // radius 0: no mask
        QVERIFY(!rounded->mask().isEmpty());
        rounded->set_radius(0);
        // Checked without waiting: set_radius() has to renew the mask before it returns.
        QVERIFY(rounded->mask().isEmpty());
        rounded->set_radius(18);
        QVERIFY(!rounded->mask().isEmpty());
        save_screenshot(&page, "shell_backgrounds_card");
    }

    // A card's shadow is drawn under the card, not by re-rendering the card: a child
    // that repaints often (the camera picture, a progress bar) repaints only itself.
    void card_shadow_leaves_child_repaints_alone() {
        // Notes the area of each paint event, because here the size of the repaint counts and not
        // just that there was one.
        struct PaintRecorder : QObject {
            QList<QRect> rects;
            bool eventFilter(QObject*, QEvent* e) override {
                // The cast is valid because the event type has just been checked. The rectangle is
                // in the coordinates of the watched card.
                if (e->type() == QEvent::Paint) rects.append(static_cast<QPaintEvent*>(e)->rect());
                return false;
            }
        };
        QWidget page;
        page.setObjectName("page");
        page.setAttribute(Qt::WA_StyledBackground);
        page.setStyleSheet(QSS + "QWidget#page { background: #909090; }");
        page.resize(400, 300);
        QWidget* card = make_card(16, 0.78, &page);
        card->setGeometry(40, 40, 300, 200);
        auto* child = new QLabel(QStringLiteral("25 fps"), card);
        child->setGeometry(100, 80, 80, 40);
        PaintRecorder card_paints;
        card->installEventFilter(&card_paints);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Lets the paints caused by showing the page run out before the recording starts.
        QTest::qWait(50);

        for (int i = 0; i < 3; ++i) {
            card_paints.rects.clear();
            // repaint() paints at once, without the event loop, so the recorder holds the result
            // in the next line.
            child->repaint();
            QVERIFY(!card_paints.rects.isEmpty());  // the card is translucent: it paints under the child
            // The child's geometry is relative to the card, as are the recorded areas, so they can
            // be compared directly. Anything outside the 80 x 40 label would mean that the card
            // painted more than it had to.
            for (const QRect& r : card_paints.rects) QVERIFY2(child->geometry().contains(r), "card repainted whole");
        }

        // The shadow is there: below the card darker than the page, beside it none.
        const QImage img = page.grab().toImage();
        // The card ends at y = 240 and its middle is at x = 190. So y = 245 falls just below it,
        // where the shadow should be, and y = 290 is 50 px away on the bare page.
        const int below = qGray(img.pixel(190, 245));
        const int far = qGray(img.pixel(190, 290));
        // The page is #909090; equal channels give that same value, 144, as grey. The shadow must
        // not reach this far.
        QCOMPARE(far, 0x90);
        // The pixel in the shadow has to be at least 11 steps darker, that is 133 or less.
        QVERIFY2(below < far - 10, qPrintable(QString("below %1, page %2").arg(below).arg(far)));

        // It follows the card and goes with it.
        QWidget* plate = drop_shadow_of(card);
        QVERIFY(plate);
        card->move(60, 50);
        // The shadow is a separate widget beside the card, so it has to be moved, hidden and
        // deleted along with it. Its area must still enclose the whole card after the move.
        QVERIFY(plate->geometry().contains(card->geometry()));
        card->hide();
        QVERIFY(plate->isHidden());
        delete card;
        // Searched by name below the page, because the pointer to the plate may no longer be used
        // once the card is gone.
        QCOMPARE(page.findChildren<QWidget*>(QStringLiteral("shadowPlate")).size(), 0);
    }

    void styled_combo_popup_is_dark() {
        QWidget page;
        page.setStyleSheet(QSS);
        auto* lay = new QVBoxLayout(&page);
        auto* combo = new QComboBox;
        combo->addItems({"FaceTime HD Camera", "USB Capture HDMI", "Blackmagic SDI"});
        // Gives the pop-up's list a style sheet of its own; the surface colour looked for below is
        // read from the view itself.
        _style_combo_popup(combo);
        lay->addWidget(combo);
        lay->addStretch();
        page.resize(320, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(qobject_cast<QListView*>(combo->view()));
        QVERIFY(combo->view()->styleSheet().contains(ORVI_SURFACE2));
        combo->showPopup();
        // The pop-up is a window of its own and may take a moment to appear.
        QTRY_VERIFY(combo->view()->isVisible());
        const QImage img = combo->view()->grab().toImage();
        // Taken 8 px from the right edge at half height, away from the item texts, which start on
        // the left.
        const QColor c = img.pixelColor(img.width() - 8, img.height() / 2);
        QVERIFY2(c.lightness() < 90, qPrintable(c.name()));  // a dark pop-up
        // The view's window() is the pop-up, so the picture shows it with its frame and not just
        // the list.
        save_screenshot(combo->view()->window(), "shell_combo_popup");
        save_screenshot(&page, "shell_combo");
        combo->hidePopup();
    }
};

int main(int argc, char** argv) {
    // The application object comes before the test object, and with it before every window opened
    // here.
    OrviApplication app(argc, argv);
    TestWindowChrome t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_window_chrome.moc"
