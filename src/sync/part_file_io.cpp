/*
 * Opens, identifies and flushes download files through the native calls of each platform, because
 * the link and identity checks need more than QFile offers. open_part_file opens the path
 * natively, checks the resulting handle, and only then passes it to the QFile.
 * regular_file_identity yields the same device and number pair for a path, so the two can be
 * compared. link_on_path covers the directories above the file, which the open itself does not
 * check.
 */
#include "sync/part_file_io.h"

#include "sync/sync_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <sys/sysctl.h>
#include <sys/time.h>
#endif

namespace {

constexpr QIODevice::OpenMode mode_for(bool create) {
    // Unbuffered, so that writes are not held back in a QFile buffer.
    return (create ? QIODevice::WriteOnly : QIODevice::ReadWrite) | QIODevice::Unbuffered;
}

#ifdef _WIN32
QString system_message(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the text, hence LocalFree below. It stays null when the code has no
    // message, and the result is then of the form "error 5".
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString out = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    if (text) LocalFree(text);
    return out;
}

// The file itself, never what a reparse point (link, junction) leads to.
HANDLE open_no_reparse(const QString& path, DWORD access, DWORD disposition) {
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Without FILE_SHARE_WRITE, a second open for writing fails while this handle is open;
    // renaming and deleting stay possible. FILE_FLAG_BACKUP_SEMANTICS lets a directory open too,
    // so that is_plain_file can turn it down.
    return CreateFileW(native.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_plain_file(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    // The index comes in two halves: high 1 and low 2 give 4294967298.
    return {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
#endif

}  // namespace

bool open_part_file(QFile& file, const QString& path, bool create, FileIdentity& opened, QString& why) {
#ifdef _WIN32
    HANDLE h = open_no_reparse(path, create ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE,
                               create ? CREATE_NEW : OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Reports a full disk through errno, as the POSIX branch does.
        if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) errno = ENOSPC;
        why = system_message(code);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        why = system_message(GetLastError());
        CloseHandle(h);
        return false;
    }
    // Tested on the open handle, not the path, so the answer holds for this very file even if the
    // path is replaced meanwhile.
    if (!is_plain_file(info) || info.nNumberOfLinks != 1) {
        why = !is_plain_file(info) ? QStringLiteral("the temporary file is a link or not a file")
                                   : QStringLiteral("the temporary file has another name as well");
        CloseHandle(h);
        return false;
    }
    // On success the descriptor owns the handle. Later failures must therefore use _close, and
    // earlier ones CloseHandle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (create ? _O_WRONLY : _O_RDWR) | _O_BINARY);
    if (fd < 0) {
        why = QStringLiteral("cannot use the opened file");
        CloseHandle(h);
        return false;
    }
    opened = identity_of(info);
    // AutoCloseHandle makes the QFile close the descriptor; if open fails, it is still ours to
    // close.
    if (!file.open(fd, mode_for(create), QFileDevice::AutoCloseHandle)) {
        why = file.errorString();
        _close(fd);
        return false;
    }
    return true;
#else
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes creation fail if anything has the name, a link included. O_NOFOLLOW guards the
    // last path component only.
    const int flags = O_CLOEXEC | O_NOFOLLOW | (create ? O_WRONLY | O_CREAT | O_EXCL : O_RDWR);
    const int fd = ::open(native.constData(), flags, 0666);
    if (fd < 0) {
        const int err = errno;
        why = err == ELOOP ? QStringLiteral("the temporary file is a link") : QString::fromLocal8Bit(std::strerror(err));
        // Building the message may change errno, so the saved value is put back for the caller.
        errno = err;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        // If fstat failed, st is still zeroed and the second message is chosen.
        why = S_ISREG(st.st_mode) ? QStringLiteral("the temporary file has another name as well")
                                  : QStringLiteral("the temporary file is not a file");
        ::close(fd);
        return false;
    }
    opened = {quint64(st.st_dev), quint64(st.st_ino)};
    if (!file.open(fd, mode_for(create), QFileDevice::AutoCloseHandle)) {
        why = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
#endif
}

std::optional<FileIdentity> regular_file_identity(const QString& path) {
#ifdef _WIN32
    // Access 0 asks for metadata only, so this works while open_part_file's handle is open for
    // writing.
    HANDLE h = open_no_reparse(path, 0, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) && is_plain_file(info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return identity_of(info);
#else
    struct stat st {};
    // lstat reports on a link itself, which then fails the regular file test. The number of names
    // is not checked here.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
#endif
}

bool flush_to_disk(QFile& file) {
    // Empties Qt's own buffer first; the system calls below see only what has reached the
    // descriptor.
    if (!file.isOpen() || !file.flush()) return false;
#ifdef _WIN32
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
#elif defined(__APPLE__)
    // fsync leaves the data in the drive's cache on macOS.
    return ::fcntl(file.handle(), F_FULLFSYNC) == 0 || ::fsync(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

QString link_on_path(const QString& folder, const QString& path) {
    namespace fs = std::filesystem;
    const fs::path root = fs_path(QDir::cleanPath(folder));
    const fs::path rel = fs_path(QDir::cleanPath(path)).lexically_relative(root);
    // Below "/s", "/s/a/b" gives "a/b", while "/x" gives "../x" and is refused. The result is
    // empty when the two have no common base, such as different drives.
    if (rel.empty() || *rel.begin() == "..") return path;
    fs::path at = root;
    for (const fs::path& part : rel) {
        if (part.empty() || part == ".") continue;
        at /= part;
        const QFileInfo fi(from_fs_path(at));
        // Tested before exists(), which follows links and would report a dangling one as missing.
        // The walk starts below the root, so the sync folder itself may be a link.
        if (fi.isSymLink() || fi.isJunction()) return from_fs_path(at);
        if (!fi.exists()) break;  // nothing further down exists yet
    }
    return {};
}

QString boot_session() {
#if defined(__linux__)
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    // Reads a fixed amount because files under /proc report no useful size.
    if (f.open(QIODevice::ReadOnly)) return QString::fromLatin1(f.read(64).trimmed());
    return {};
#else
    // The minute the machine started, from its wall clock and its uptime. A clock
    // change can make it differ within one run: then less is trusted, never more.
    qint64 booted_ms = 0;
#if defined(_WIN32)
    booted_ms = QDateTime::currentMSecsSinceEpoch() - qint64(GetTickCount64());
#elif defined(__APPLE__)
    timeval tv{};
    size_t len = sizeof tv;
    if (sysctlbyname("kern.boottime", &tv, &len, nullptr, 0) != 0) return {};
    booted_ms = qint64(tv.tv_sec) * 1000;
#else
    return {};
#endif
    // Whole minutes absorb small differences between readings: 125000 and 125400 ms both give 2.
    return QStringLiteral("boot-minute-%1").arg(booted_ms / 60000);
#endif
}
