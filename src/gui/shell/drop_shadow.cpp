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
// Qt's effect blurs the whole widget again for every repaint of any child; a window
// whose camera picture repaints 25 times a second spent most of its GUI time there.
// The outline of a card or window only changes with its size, so the shadow is
// made again only then.
class CachedDropShadow : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override {
        if (blurRadius() <= 0 && offset().isNull()) {
            drawSource(painter);
            return;
        }
        // The widget is rendered into a pixmap as by Qt's own effect (Qt keeps that
        // pixmap while nothing in the widget changes); only the blur is reused.
        QPoint pos;
        const QPixmap px = sourcePixmap(Qt::DeviceCoordinates, &pos, QGraphicsEffect::PadToEffectiveBoundingRect);
        if (px.isNull()) return;
        if (shadow_.isNull() || px.size() != key_ || px.devicePixelRatio() != dpr_ || params_changed()) {
            make_shadow(px);
            key_ = px.size();
            dpr_ = px.devicePixelRatio();
        }
        const QTransform restore = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawImage(pos, shadow_);
        painter->drawPixmap(pos, px);
        painter->setWorldTransform(restore);
    }

private:
    bool params_changed() const {
        return blur_ != blurRadius() || offset_ != offset() || color_ != color();
    }

    void make_shadow(const QPixmap& px) {
        QImage shape(px.size(), QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(px.devicePixelRatio());
        shape.fill(0);
        {
            QPainter p(&shape);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawPixmap(offset(), px);
        }
        shadow_ = blurred_shadow(shape, blurRadius(), color());
        blur_ = blurRadius();
        offset_ = offset();
        color_ = color();
    }

    QImage shadow_;
    QSize key_;
    qreal dpr_ = 0;
    qreal blur_ = -1;
    QPointF offset_;
    QColor color_;
};

}  // namespace

QImage blurred_shadow(const QImage& shape, double blur, const QColor& color) {
    QImage source = shape;  // the blur reads through a non-const reference
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(0);
    {
        QPainter p(&out);
        qt_blurImage(&p, source, blur, false, true);
    }
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

QGraphicsDropShadowEffect* add_drop_shadow(QWidget* w, double blur, int offset_y, int alpha) {
    auto* shadow = new CachedDropShadow(w);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset_y);
    shadow->setColor(QColor(0, 0, 0, alpha));
    w->setGraphicsEffect(shadow);
    return shadow;
}
