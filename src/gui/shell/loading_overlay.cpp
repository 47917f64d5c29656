/*
 * Stacks a logo, a spinner picture and a text line over a dark translucent fill. Two independent
 * timers drive the movement: one advances the angle and pulse and redraws the spinner, the other
 * advances the dot count and rewrites the text. Showing and hiding change only visibility, so both
 * animations carry on from where they are.
 */
#include "gui/shell/loading_overlay.h"

#include "gui/shell/plain_text.h"
#include "gui/shell/resources.h"
#include "gui/shell/theme.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

LoadingOverlay::LoadingOverlay(QWidget* parent) : QWidget(parent) {
    // Clicks land on the overlay itself and go no further.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(6);
    lay->setAlignment(Qt::AlignCenter);

    logo_lbl = new QLabel(this);
    logo_lbl->setAlignment(Qt::AlignCenter);
    const QPixmap logo = logo_pixmap(90, 24);
    // Without a logo picture the name is written as text, so a missing resource does not leave a
    // gap.
    if (!logo.isNull()) {
        logo_lbl->setPixmap(logo);
    } else {
        logo_lbl->setText("orvi");
        logo_lbl->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 800; color: %1; background: transparent;")
                                    .arg(ORVI_BLUE));
    }
    canvas = new QLabel(this);
    canvas->setFixedSize(80, 80);
    canvas->setAlignment(Qt::AlignCenter);
    txt = plain_label(_msg, this);
    txt->setAlignment(Qt::AlignCenter);
    txt->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 500; color: %1; background: transparent;")
                           .arg(ORVI_BODY));
    lay->addWidget(logo_lbl, 0, Qt::AlignHCenter);
    lay->addWidget(canvas, 0, Qt::AlignHCenter);
    lay->addWidget(txt, 0, Qt::AlignHCenter);

    connect(&_anim_timer, &QTimer::timeout, this, &LoadingOverlay::_tick_spinner);
    connect(&_dots_timer, &QTimer::timeout, this, &LoadingOverlay::_tick_dots);
    // At 2.5 degrees per 30 ms tick, a full turn takes 144 ticks, about 4.3 s.
    _anim_timer.start(30);
    _dots_timer.start(400);
    _draw_spinner();
}

void LoadingOverlay::show_loading(const QString& message) {
    _msg = message;
    txt->setText(_msg + QString(_dots, '.'));
    show();
    // Raising puts the veil above siblings that were created or raised later.
    raise();
}

void LoadingOverlay::set_message(const QString& message) { _msg = message; }

void LoadingOverlay::hide_loading() { hide(); }

void LoadingOverlay::_tick_spinner() {
    _angle = std::fmod(_angle + 2.5, 360.0);
    // Wrapping at 2π keeps the sine continuous; one breath takes about 90 ticks, or 2.7 s.
    _pulse = std::fmod(_pulse + 0.07, 2 * std::numbers::pi);
    _draw_spinner();
}

void LoadingOverlay::_tick_dots() {
    _dots = (_dots + 1) % 4;
    txt->setText(_msg + QString(_dots, '.'));
}

void LoadingOverlay::_draw_spinner() {
    QPixmap pm(80, 80);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 80, 80);
    g.setColorAt(0.0, QColor(ORVI_BLUE));
    g.setColorAt(1.0, QColor(ORVI_CYAN));
    QPen pen(QBrush(g), 4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
    // therefore turns the arc clockwise: at 90 degrees it starts at -1440. The span of 260 degrees
    // leaves a gap of 100.
    p.drawArc(QRect(8, 8, 64, 64), static_cast<int>(-_angle * 16), 260 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    // The radius swings around 22 between 20 and 24 and is cut to whole pixels.
    const int r = static_cast<int>(22 + 2 * std::sin(_pulse));
    p.drawEllipse(QPoint(40, 40), r, r);
    // Painting must end before the pixmap is handed to the label.
    p.end();
    canvas->setPixmap(pm);
}

void LoadingOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(15, 18, 23, 200));
}

void LoadingOverlay::mousePressEvent(QMouseEvent* e) { e->accept(); }
void LoadingOverlay::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void LoadingOverlay::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
