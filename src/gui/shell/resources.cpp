#include "gui/shell/resources.h"

#include "core/paths.h"

#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

namespace {
QString& folder_override() {
    static QString dir;
    return dir;
}
}  // namespace

QString resource_folder() { return folder_override().isEmpty() ? resource_dir() : folder_override(); }
void set_resource_folder(const QString& dir) { folder_override() = dir; }

QPixmap logo_pixmap(int width, int height) {
    const QString path = resource_folder() + "/orvi_logo.svg";
    if (!QFileInfo::exists(path)) return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    QPixmap pm(width, height);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&p, QRectF(0, 0, width, height));
    return pm;
}

QString window_icon_path() {
    for (const char* name : {"orvi.icns", "orvi.ico", "orvi_icon.png"}) {
        const QString path = resource_folder() + "/" + name;
        if (QFileInfo::exists(path)) return path;
    }
    return {};
}
