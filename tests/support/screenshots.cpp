#include "support/screenshots.h"

#include <QDir>
#include <QScreen>
#include <QWidget>

QString save_screenshot(QWidget* w, const QString& name) {
    QString dir = qEnvironmentVariable("ORVI_SCREENS_DIR");
    if (dir.isEmpty()) dir = QString(ORVI_BIN_DIR) + "/../screens";
    QDir().mkpath(dir);
    // A run on another platform keeps its pictures apart (ORVI_SCREENS_SUFFIX) and adds
    // one of the whole screen, with the window as the system draws it.
    const QString suffix = qEnvironmentVariable("ORVI_SCREENS_SUFFIX");
    const QString path = dir + "/" + name + suffix + ".png";
    w->grab().save(path);
    if (!suffix.isEmpty())
        if (QScreen* screen = w->screen()) screen->grabWindow(0).save(dir + "/" + name + suffix + "_screen.png");
    return path;
}
