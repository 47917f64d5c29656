/*
 * Renders a widget into a PNG under the folder named by ORVI_SCREENS_DIR, or beside the binaries
 * without it.
 */
#include "support/screenshots.h"

#include <QDir>
#include <QWidget>

QString save_screenshot(QWidget* w, const QString& name) {
    QString dir = qEnvironmentVariable("ORVI_SCREENS_DIR");
    if (dir.isEmpty()) dir = QString(ORVI_BIN_DIR) + "/../screens";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    w->grab().save(path);
    return path;
}
