/*
 * Gives a window without a native frame its own shadow, dragging and title buttons.
 * setup_frameless wraps the root widget in an outer plate whose margins leave room for the shadow;
 * until it has run, _apply_chrome_for_state returns early. After that, window state changes reach
 * that method through changeEvent and set margins, corner radius and shadow together, if the
 * window has opted in. Mouse events on the window drag it, and make_traffic_lights supplies the
 * buttons that close, minimise and maximise.
 */
#include "gui/shell/frameless_window.h"
#include "gui/shell/drop_shadow.h"

#include "gui/shell/backgrounds.h"
#include "gui/shell/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

// The outer widget: paints the root's shadow, the blurred rounded outline of the
// root (radius 18, or the root's own radius) moved down by 12 px.
class WindowShadowPlate : public QWidget {
public:
    static constexpr double BLUR = 40;
    static constexpr int OFFSET_Y = 12;
    static constexpr int ALPHA = 180;

    using QWidget::QWidget;
    QWidget* root = nullptr;
    bool shown = true;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!shown || !root) return;
        // A root of another type gets 18, which is also GlassyBackground's radius.
        const auto* rounded = dynamic_cast<const GradientBackground*>(root);
        const int radius = rounded ? rounded->radius() : 18;
        const qreal dpr = devicePixelRatioF();
        // Drawing and blurring are repeated only when size, radius or pixel ratio differ from
        // those of the kept picture; other repaints just copy it.
        if (_picture.isNull() || root->size() != _picture_for || radius != _radius || dpr != _dpr) {
            const int pad = int(BLUR);
            // Leaves BLUR pixels on every side for the shadow to fade out: a 680 × 520 root needs
            // 760 × 600, or 1520 × 1200 real pixels at a ratio of 2.
            QImage shape((root->size() + QSize(2 * pad, 2 * pad)) * dpr, QImage::Format_ARGB32_Premultiplied);
            shape.setDevicePixelRatio(dpr);
            shape.fill(0);
            {
                // Has its own block so that painting on the image has ended before the blur reads
                // it.
                QPainter p(&shape);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
                p.drawRoundedRect(QRectF(pad, pad, root->width(), root->height()), radius, radius);
            }
            _picture = blurred_shadow(shape, BLUR, QColor(0, 0, 0, ALPHA));
            _picture_for = root->size();
            _radius = radius;
            _dpr = dpr;
        }
        QPainter p(this);
        // Undoes the padding and shifts down: with the root at (20, 20) the picture starts at
        // (-20, -8), and what lies beyond the plate is clipped.
        p.drawImage(root->geometry().topLeft() + QPoint(-int(BLUR), -int(BLUR) + OFFSET_Y), _picture);
    }

private:
    QImage _picture;
    QSize _picture_for;
    int _radius = -1;
    qreal _dpr = 0;
};

FramelessWindow::FramelessWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowFlags(windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QSS);
}

void FramelessWindow::setup_frameless(QWidget* root) {
    _outer = new WindowShadowPlate(this);
    _outer->setObjectName("outer");
    _outer_layout = new QVBoxLayout(_outer);
    _outer_layout->setContentsMargins(20, 20, 20, 20);
    _outer_layout->setSpacing(0);
    _root = root;
    _root->setObjectName("root");
    _outer_layout->addWidget(_root);
    _outer->root = _root;
    setCentralWidget(_outer);
    // The window may already be maximised by now, and changeEvent had no effect before the plate
    // existed.
    if (_chrome_follows_state) _apply_chrome_for_state();
}

QWidget* FramelessWindow::outer() const { return _outer; }

bool FramelessWindow::root_shadow_shown() const { return _outer && _outer->shown && _outer->root; }

void FramelessWindow::_toggle_max() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void FramelessWindow::_apply_chrome_for_state() {
    if (!_outer) return;  // still being built
    const bool square = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    const int m = square ? 0 : 20;
    _outer_layout->setContentsMargins(m, m, m, m);
    if (auto* rounded = qobject_cast<RoundedGradientBackground*>(_root)) rounded->set_radius(square ? 0 : 18);
    _outer->shown = !square;
    _outer->update();
}

void FramelessWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange && _chrome_follows_state) _apply_chrome_for_state();
    QMainWindow::changeEvent(e);
}

bool FramelessWindow::_may_start_drag(const QPoint& window_pos) const {
    if (!_drag_header) return true;
    const QRect header_rect(_drag_header->mapTo(this, QPoint(0, 0)), _drag_header->size());
    return header_rect.contains(window_pos);
}

void FramelessWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && _may_start_drag(e->position().toPoint())) {
        // Ask the window system to move the window where it offers that (Wayland
        // requires it); otherwise (offscreen, some X11 window managers) move by hand.
        QWindow* handle = windowHandle();
        // Once the window system does the move, the offset must be empty, or mouseMoveEvent would
        // move the window as well. The fallback stores the cursor's offset from the window corner:
        // cursor (500, 300) and corner (420, 260) give (80, 40), so a cursor at (510, 305) puts
        // the corner at (430, 265).
        if (handle && handle->startSystemMove())
            _drag_pos.reset();
        else
            _drag_pos = e->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QMainWindow::mousePressEvent(e);
}

void FramelessWindow::mouseMoveEvent(QMouseEvent* e) {
    if ((e->buttons() & Qt::LeftButton) && _drag_pos) move(e->globalPosition().toPoint() - *_drag_pos);
    QMainWindow::mouseMoveEvent(e);
}

void FramelessWindow::mouseReleaseEvent(QMouseEvent* e) {
    _drag_pos.reset();
    QMainWindow::mouseReleaseEvent(e);
}

namespace {
QPushButton* traffic_light(const QString& colour, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFixedSize(12, 12);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid rgba(0,0,0,0.22); "
                                    "border-radius: 6px; padding: 0; min-height: 0; }"
                                    "QPushButton:hover { background: %1; border: 1px solid rgba(0,0,0,0.45); }")
                         .arg(colour));
    return b;
}
}  // namespace

QWidget* make_traffic_lights(QWidget* window) {
    // Made without a parent: the caller has to place it in a layout or otherwise own it.
    auto* row = new QWidget;
    row->setObjectName("trafficLights");
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    auto* close_btn = traffic_light("#FF5F57", "Schließen", row);
    auto* min_btn = traffic_light("#FEBC2E", "Minimieren", row);
    auto* max_btn = traffic_light("#28C840", "Maximieren", row);
    close_btn->setObjectName("closeButton");
    min_btn->setObjectName("minimizeButton");
    max_btn->setObjectName("maximizeButton");
    lay->addWidget(close_btn);
    lay->addWidget(min_btn);
    lay->addWidget(max_btn);
    // Passing the window as context ends these connections when it is destroyed, so the captured
    // pointer is not used after that.
    QObject::connect(close_btn, &QPushButton::clicked, window, [window] { window->close(); });
    QObject::connect(min_btn, &QPushButton::clicked, window, [window] { window->showMinimized(); });
    QObject::connect(max_btn, &QPushButton::clicked, window, [window] {
        // Only a FramelessWindow that follows its state toggles back to normal; for other windows
        // a second press leaves them maximised.
        auto* fw = qobject_cast<FramelessWindow*>(window);
        if (fw && fw->chrome_follows_state())
            fw->_toggle_max();
        else
            window->showMaximized();
    });
    return row;
}
