/*
 * Takes a lock file beside a shared file in the constructor and releases it in the destructor, so
 * the lock lasts as long as the object.
 */
#include "core/file_lock.h"

#include "core/json_io.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

QString lock_file_host_name() {
#ifdef _WIN32
    return qEnvironmentVariable("COMPUTERNAME");
#else
    return QSysInfo::machineHostName();
#endif
}

QString FileUpdateLock::lock_path_for(const QString& file_path) { return file_path + QStringLiteral(".lock"); }

FileUpdateLock::FileUpdateLock(const QString& file_path, int timeout_ms) : _lock(lock_path_for(file_path)) {
    // The folder must exist first, since QLockFile creates its file there but no folders.
    QDir().mkpath(QFileInfo(file_path).absolutePath());
    _lock.setStaleLockTime(STALE_MS);
    if (_lock.tryLock(timeout_ms)) return;
    const char* why = _lock.error() == QLockFile::LockFailedError ? "held by another writer" : "cannot be created";
    throw FileError("cannot lock " + file_path.toStdString() + ": " + why);
}

FileUpdateLock::~FileUpdateLock() { _lock.unlock(); }
