#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>

QString orvi_dir() { return QDir::homePath() + "/.orvi"; }
QString CONFIG_PATH() { return orvi_dir() + "/config.json"; }
QString HISTORY_PATH() { return orvi_dir() + "/event_history.json"; }

void ensure_orvi_dir() { QDir().mkpath(orvi_dir()); }

QString resource_dir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}
