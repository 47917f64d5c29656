#include "gui/shell/drop_shadow.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QWidget>

QGraphicsDropShadowEffect* add_drop_shadow(QWidget* w, double blur, int offset_y, int alpha) {
    auto* shadow = new QGraphicsDropShadowEffect(w);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset_y);
    shadow->setColor(QColor(0, 0, 0, alpha));
    w->setGraphicsEffect(shadow);
    return shadow;
}
