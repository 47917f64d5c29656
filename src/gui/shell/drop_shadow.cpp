#include "gui/shell/drop_shadow.h"

#include <QColor>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>

// Qt's own blur (exported by QtWidgets), the one its drop-shadow filter uses.
QT_BEGIN_NAMESPACE
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);
QT_END_NAMESPACE

namespace {

// The shadow of a widget, painted by a widget of its own: a sibling stacked right
// under the target that follows its geometry. The shadow's shape (the target as it
// is painted, children included) is taken and blurred once per size.
//
// A graphics effect on the target itself would render the whole target with all its
// children into a new pixmap for every repaint of any child: a card holding the
// camera picture did that 25 times a second (a fresh 2.6 MB buffer each time, and
// the card painted twice). Under a plate, a child's repaint paints only its own
// region, and the plate's part of it is a piece of an image already made.
class ShadowPlate : public QWidget {
public:
    ShadowPlate(QWidget* target, double blur, int offset_y, const QColor& color)
        : QWidget(target->parentWidget()), _target(target), _blur(blur), _offset_y(offset_y), _color(color) {
        setObjectName(QStringLiteral("shadowPlate"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        // The plate goes with its target (also when the target never had a parent).
        connect(target, &QObject::destroyed, this, [this] { delete this; });
        follow();
    }
    QWidget* target() const { return _target; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != _target) return false;
        switch (e->type()) {
        case QEvent::ParentChange:
            if (parentWidget() != _target->parentWidget()) {
                const bool was_shown = !isHidden();
                setParent(_target->parentWidget());
                if (was_shown) show();
            }
            follow();
            break;
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::Resize:
            _shadow = QImage();
            follow();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        const qreal dpr = devicePixelRatioF();
        if (_shadow.isNull() || dpr != _dpr) {
            // The target painted into a transparent image with room for the blur.
            QImage shape(size() * dpr, QImage::Format_ARGB32_Premultiplied);
            shape.setDevicePixelRatio(dpr);
            shape.fill(0);
            _target->render(&shape, QPoint(pad(), pad() + _offset_y), QRegion(),
                            QWidget::DrawWindowBackground | QWidget::DrawChildren);
            _shadow = blurred_shadow(shape, _blur, _color);
            _dpr = dpr;
        }
        QPainter p(this);
        p.drawImage(QPoint(0, 0), _shadow);
    }

private:
    int pad() const { return int(std::ceil(_blur)) + 1; }

    // Geometry, visibility and stacking as the target's, the plate right below it.
    void follow() {
        if (!parentWidget() || parentWidget() != _target->parentWidget()) {
            hide();
            return;
        }
        const int p = pad();
        setGeometry(_target->geometry().adjusted(-p, -p, p, p + std::abs(_offset_y)));
        setVisible(!_target->isHidden());
        stackUnder(_target);
    }

    QWidget* _target;
    double _blur;
    int _offset_y;
    QColor _color;
    QImage _shadow;
    qreal _dpr = 0;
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

QWidget* add_drop_shadow(QWidget* w, double blur, int offset_y, int alpha) {
    return new ShadowPlate(w, blur, offset_y, QColor(0, 0, 0, alpha));
}

QWidget* drop_shadow_of(const QWidget* w) {
    if (!w || !w->parentWidget()) return nullptr;
    for (QObject* o : w->parentWidget()->children())
        if (auto* plate = dynamic_cast<ShadowPlate*>(o); plate && plate->target() == w) return plate;
    return nullptr;
}
