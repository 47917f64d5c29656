/*
 * Paints the dark diagonal gradients behind a window's content, either as a plain rectangle or as
 * a rounded, outlined one. GradientBackground keeps its mask in step with its size and radius, so
 * child widgets are cut at the same corners the painter draws. GlassyBackground shares only the
 * path helper: it fills with partly transparent colours and leaves children unclipped.
 */
#include "gui/shell/backgrounds.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace {
QPainterPath rounded_path(const QRectF& r, int radius) {
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}
}  // namespace

GradientBackground::GradientBackground(QWidget* parent, int radius) : QWidget(parent), _radius(radius) {}

void GradientBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0.0, QColor(15, 18, 23));
    g.setColorAt(0.5, QColor(18, 22, 29));
    g.setColorAt(1.0, QColor(22, 27, 35));
    if (_radius <= 0) {
        p.fillRect(rect(), g);
        return;
    }
    // The inset of half a pixel keeps the 1 px pen, centred on the path, inside the widget: at
    // width 200 the line's centre runs from 0.5 to 199.5.
    const QRectF r(0.5, 0.5, width() - 1.0, height() - 1.0);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1.0));
    p.setBrush(g);
    p.drawPath(rounded_path(r, _radius));
}

void GradientBackground::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (_radius > 0) _update_mask();
}

void GradientBackground::_update_mask() {
    const QPolygon poly = rounded_path(QRectF(rect()), _radius).toFillPolygon().toPolygon();
    setMask(QRegion(poly));
}

RoundedGradientBackground::RoundedGradientBackground(QWidget* parent) : GradientBackground(parent, 18) {}

void RoundedGradientBackground::set_radius(int r) {
    // A change of radius alone sends no resize event, so the mask is rebuilt or dropped here.
    _radius = r;
    if (r > 0)
        _update_mask();
    else
        clearMask();
    update();
}

GlassyBackground::GlassyBackground(QWidget* parent) : QWidget(parent) {}

void GlassyBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0.0, QColor(20, 25, 33, 235));
    g.setColorAt(0.5, QColor(24, 30, 40, 235));
    g.setColorAt(1.0, QColor(28, 35, 46, 235));
    p.setPen(QPen(QColor(255, 255, 255, 28), 1.0));
    p.setBrush(g);
    p.drawPath(rounded_path(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0), RADIUS));
}
