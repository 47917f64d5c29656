#pragma once
class QGraphicsDropShadowEffect;
class QWidget;

// Gives the widget a black drop shadow (blur radius, vertical offset, alpha 0-255)
// and returns the effect, which the widget owns.
QGraphicsDropShadowEffect* add_drop_shadow(QWidget* w, double blur, int offset_y, int alpha);
