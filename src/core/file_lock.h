#pragma once
// A short lock around a read-modify-write of a file that several windows or
// processes share (config.json, vip_files.json, a sync folder's meta file): a
// QLockFile "<file>.lock" beside the file. A lock left behind by a process that
// has died is taken over, and so is one older than STALE_MS (a writer holds it
// only while it reads and rewrites one file).
#include <QLockFile>
#include <QString>

// The name of this computer as QLockFile writes it into a lock file and compares
// it there: the COMPUTERNAME variable on Windows (which QLockFile reads to avoid a
// name look-up; it differs from the DNS host name, at least in case), the host
// name elsewhere. A lock file's holder is on this computer when its host line is
// this name.
QString lock_file_host_name();

class FileUpdateLock {
public:
    static constexpr int STALE_MS = 30000;
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;

    // Waits at most `timeout_ms` for the lock; throws FileError when it cannot be had.
    explicit FileUpdateLock(const QString& file_path, int timeout_ms = DEFAULT_TIMEOUT_MS);
    ~FileUpdateLock();
    FileUpdateLock(const FileUpdateLock&) = delete;
    FileUpdateLock& operator=(const FileUpdateLock&) = delete;

    // The lock file of `file_path`.
    static QString lock_path_for(const QString& file_path);

private:
    QLockFile _lock;
};
