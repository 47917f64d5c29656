#pragma once
class QColor;
class QGraphicsDropShadowEffect;
class QImage;
class QWidget;

// Gives the widget a black drop shadow (blur radius, vertical offset, alpha 0-255)
// and returns the effect, which the widget owns.
QGraphicsDropShadowEffect* add_drop_shadow(QWidget* w, double blur, int offset_y, int alpha);

// The shadow of `shape` (its alpha channel, blurred by `blur` and filled with `color`),
// the same size as `shape`: the picture Qt's drop-shadow effect paints under a widget.
QImage blurred_shadow(const QImage& shape, double blur, const QColor& color);
