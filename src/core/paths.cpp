/*
 * Builds the paths of the program's files and limits access to the private ones.
 */
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString orvi_dir() { return QDir::homePath() + "/.orvi"; }
QString CONFIG_PATH() { return orvi_dir() + "/config.json"; }
QString HISTORY_PATH() { return orvi_dir() + "/event_history.json"; }

void ensure_orvi_dir() {
    const QString dir = orvi_dir();
    constexpr auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFileInfo::exists(dir)) {
        QDir().mkpath(QFileInfo(dir).absolutePath());
        // The rights are given at creation, so the folder is never open to others in between.
        QDir().mkdir(dir, owner_only);
    }
    // Also needed for a folder that existed before, perhaps with wider rights.
    QFile::setPermissions(dir, owner_only);
}

bool make_owner_only(const QString& file_path) {
    return QFile::setPermissions(file_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString resource_dir() {
    // applicationDirPath() needs an application object.
    if (!QCoreApplication::instance()) return QDir::currentPath();
    // Beside the program in the build tree; <prefix>/share/orvi-tools once installed.
    const QString bin = QCoreApplication::applicationDirPath();
    const QString installed = QDir::cleanPath(bin + "/../share/orvi-tools");
    // The logo marks the right folder. The program's own folder wins when both have it, and is
    // also the answer when neither does.
    if (!QFileInfo::exists(bin + "/orvi_logo.svg") && QFileInfo::exists(installed + "/orvi_logo.svg")) return installed;
    return bin;
}
