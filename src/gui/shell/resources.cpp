/*
 * Finds files in one folder and turns the logo into a pixmap of the requested size. The look-ups
 * ask resource_folder() again on each call, so a changed folder takes effect at the next call.
 */
#include "gui/shell/resources.h"

#include "core/paths.h"

#include <QFileInfo>
#include <QPainter>
#ifndef ORVI_NO_QTSVG
#include <QSvgRenderer>
#endif

namespace {
// The function-local static is created on first use, and the returned reference lets the setter
// write to it.
QString& folder_override() {
    static QString dir;
    return dir;
}
}  // namespace

QString resource_folder() { return folder_override().isEmpty() ? resource_dir() : folder_override(); }
void set_resource_folder(const QString& dir) { folder_override() = dir; }

QPixmap logo_pixmap(int width, int height) {
#ifdef ORVI_NO_QTSVG
    // Builds without Qt Svg draw the wordmark from its rendering at four times its size.
    const QPixmap png(resource_folder() + "/orvi_logo.png");
    if (png.isNull()) return {};
    QPixmap pm(width, height);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400 × 80 picture in a 90 × 24 area becomes 90 × 18 and is drawn 3 px from the top.
    const QSize fitted = png.size().scaled(width, height, Qt::KeepAspectRatio);
    p.drawPixmap(QRect(QPoint((width - fitted.width()) / 2, (height - fitted.height()) / 2), fitted), png);
    return pm;
#else
    const QString path = resource_folder() + "/orvi_logo.svg";
    if (!QFileInfo::exists(path)) return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    QPixmap pm(width, height);
    // A new pixmap has undefined content, so it is cleared before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Without this the drawing would be stretched to fill the rectangle.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&p, QRectF(0, 0, width, height));
    return pm;
#endif
}

QString window_icon_path() {
    // The order is the priority: the first existing file wins.
    for (const char* name : {"orvi.icns", "orvi.ico", "orvi_icon.png"}) {
        const QString path = resource_folder() + "/" + name;
        if (QFileInfo::exists(path)) return path;
    }
    return {};
}
