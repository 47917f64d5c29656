#include "gui/shell/status_dot.h"

#include "gui/shell/theme.h"

#include <QPainter>
#include <cmath>

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(10, 10);
    connect(&_timer, &QTimer::timeout, this, &StatusDot::_tick);
    _timer.start(50);
}

void StatusDot::set_status(const QString& status) {
    _status = status;
    update();
}

QString StatusDot::colour_for(const QString& status) {
    if (status == "active") return SUCCESS;
    if (status == "offline") return WARNING;
    if (status == "error") return ERROR;
    return ORVI_MUTED;
}

int StatusDot::halo_alpha() const {
    if (_status != "active") return 0;
    return static_cast<int>(60 + 50 * std::sin(_p));
}

void StatusDot::_tick() {
    // Only the pulsing dot changes between ticks; a still dot is not painted again (each
    // repaint also repaints what lies behind it, up to the window's shadowed root).
    if (_status != "active") return;
    _p = std::fmod(_p + 0.08, 6.28);
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor c(colour_for(_status));
    if (_status == "active") {
        QColor halo = c;
        halo.setAlpha(halo_alpha());
        p.setBrush(halo);
        p.drawEllipse(0, 0, 10, 10);
    }
    p.setBrush(c);
    p.drawEllipse(2, 2, 6, 6);
}
