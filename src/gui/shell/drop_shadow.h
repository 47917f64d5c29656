#pragma once
class QColor;
class QImage;
class QWidget;

// Gives the widget a black drop shadow (blur radius, vertical offset, alpha 0-255),
// painted by a plate of its own under the widget (a sibling that follows the
// widget's geometry, visibility and stacking), and returns the plate.
QWidget* add_drop_shadow(QWidget* w, double blur, int offset_y, int alpha);

// The plate that paints the widget's shadow, or nullptr.
QWidget* drop_shadow_of(const QWidget* w);

// The shadow of `shape` (its alpha channel, blurred by `blur` and filled with `color`),
// the same size as `shape`: the picture Qt's drop-shadow effect paints under a widget.
QImage blurred_shadow(const QImage& shape, double blur, const QColor& color);
