#include "gui/shell/drop_shadow.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

// Qt's own blur (exported by QtWidgets), the one its drop-shadow filter uses.
QT_BEGIN_NAMESPACE
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);
QT_END_NAMESPACE

namespace {

// A drop shadow that blurs the widget's outline once per size and reuses it.
// Qt's effect renders the whole widget into a pixmap and blurs it again for every
// repaint of any child; a window whose camera picture or status dot repaints many
// times a second spent most of its GUI time there. The outline of a card or window
// only changes with its size, so the shadow is made again only then; the widget
// itself is painted directly, as without an effect.
class CachedDropShadow : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override {
        if (blurRadius() <= 0 && offset().isNull()) {
            drawSource(painter);
            return;
        }
        const QRectF device_rect = sourceBoundingRect(Qt::DeviceCoordinates);
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize key = device_rect.size().toSize();
        if (shadow_.isNull() || key != key_ || dpr != dpr_ || params_changed()) {
            if (!make_shadow(device_rect)) {
                drawSource(painter);
                return;
            }
            key_ = key;
            dpr_ = dpr;
        }
        const QTransform restore = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawImage(device_rect.topLeft().toPoint() + delta_, shadow_);
        painter->setWorldTransform(restore);
        drawSource(painter);
    }

private:
    bool params_changed() const {
        return blur_ != blurRadius() || offset_ != offset() || color_ != color();
    }

    // The same steps as Qt's drop-shadow filter, without drawing the source.
    bool make_shadow(const QRectF& device_rect) {
        QPoint pos;
        const QPixmap px = sourcePixmap(Qt::DeviceCoordinates, &pos, QGraphicsEffect::PadToEffectiveBoundingRect);
        if (px.isNull()) return false;
        QImage tmp(px.size(), QImage::Format_ARGB32_Premultiplied);
        tmp.setDevicePixelRatio(px.devicePixelRatio());
        tmp.fill(0);
        {
            QPainter p(&tmp);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawPixmap(offset(), px);
        }
        QImage blurred(tmp.size(), QImage::Format_ARGB32_Premultiplied);
        blurred.setDevicePixelRatio(px.devicePixelRatio());
        blurred.fill(0);
        {
            QPainter p(&blurred);
            qt_blurImage(&p, tmp, blurRadius(), false, true);
        }
        {
            QPainter p(&blurred);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(blurred.rect(), color());
        }
        shadow_ = std::move(blurred);
        delta_ = pos - device_rect.topLeft().toPoint();
        blur_ = blurRadius();
        offset_ = offset();
        color_ = color();
        return true;
    }

    QImage shadow_;
    QPoint delta_;
    QSize key_;
    qreal dpr_ = 0;
    qreal blur_ = -1;
    QPointF offset_;
    QColor color_;
};

}  // namespace

QGraphicsDropShadowEffect* add_drop_shadow(QWidget* w, double blur, int offset_y, int alpha) {
    auto* shadow = new CachedDropShadow(w);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset_y);
    shadow->setColor(QColor(0, 0, 0, alpha));
    w->setGraphicsEffect(shadow);
    return shadow;
}
