#include "sync/part_files.h"

#include "core/file_lock.h"
#include "core/json_input.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString PART_SUFFIX = QStringLiteral(".orvi-part");
const QString HASHED_PREFIX = QStringLiteral(".orvi-part-");
constexpr int HASH_DIGITS = 32;

// A name's length as the file system counts it: bytes of its encoded form, or
// UTF-16 units on Windows.
qsizetype native_name_length(const QString& name) {
#ifdef _WIN32
    return name.size();
#else
    return QFile::encodeName(name).size();
#endif
}

bool is_hashed_part_name(const QString& name) {
    if (name.size() != HASHED_PREFIX.size() + HASH_DIGITS || !name.startsWith(HASHED_PREFIX)) return false;
    for (qsizetype i = HASHED_PREFIX.size(); i < name.size(); ++i) {
        const QChar c = name[i];
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

bool is_part_name(const QString& folded) { return folded.endsWith(PART_SUFFIX) || is_hashed_part_name(folded); }

QString beside(const QString& local_path, const QString& name) {
    const QFileInfo fi(local_path);
    return QDir(fi.path()).filePath(name);
}

}  // namespace

QString part_name_for(const QString& file_name) {
    if (native_name_length(file_name) <= PLAIN_PART_NAME_MAX) return QLatin1Char('.') + file_name + PART_SUFFIX;
    const QByteArray digest = QCryptographicHash::hash(file_name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return HASHED_PREFIX + QString::fromLatin1(digest.left(HASH_DIGITS));
}

QString part_path_for(const QString& local_path) {
    return beside(local_path, part_name_for(QFileInfo(local_path).fileName()));
}

QString part_info_path_for(const QString& local_path) { return part_path_for(local_path) + QStringLiteral(".json"); }

QString download_lock_path_for(const QString& local_path) { return part_path_for(local_path) + QStringLiteral(".lock"); }

QString folded_segment(const QString& segment, QString::NormalizationForm form) {
    QString s = segment.normalized(form).toCaseFolded();
    // Windows drops trailing dots and blanks of a name: "a.txt. " opens "a.txt".
    qsizetype end = s.size();
    while (end > 0 && (s[end - 1] == QLatin1Char('.') || s[end - 1] == QLatin1Char(' '))) --end;
    // A name of dots only ("." and "..") stays as it is: it is refused elsewhere.
    if (end == 0) return s;
    s.truncate(end);
    return s;
}

QString folded_path(const QString& relative_path) {
    QStringList parts = relative_path.split(QLatin1Char('/'));
    for (QString& p : parts) p = folded_segment(p);
    return parts.join(QLatin1Char('/'));
}

PartFileKind part_file_kind(const QString& file_name) {
    const QString f = folded_segment(file_name, QString::NormalizationForm_KC);
    if (!f.startsWith(QLatin1Char('.')) || !f.contains(PART_SUFFIX)) return PartFileKind::none;
    if (is_part_name(f)) return PartFileKind::part;
    if (f.endsWith(QLatin1String(".json")) && is_part_name(f.chopped(5))) return PartFileKind::description;
    if (f.endsWith(QLatin1String(".lock")) && is_part_name(f.chopped(5))) return PartFileKind::lock;
    return PartFileKind::other;
}

bool is_download_temp_name(const QString& file_name) { return part_file_kind(file_name) != PartFileKind::none; }

DownloadLockTake take_download_lock(QLockFile& lock) {
    // Age alone never makes a lock stale here: a download holds it as long as it
    // takes. Qt takes over the lock of a process on this computer that has died.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) return DownloadLockTake::taken;
    if (lock.error() != QLockFile::LockFailedError) return DownloadLockTake::failed;

    // Held. A holder on this computer whose process runs is alive (Qt has looked);
    // one on another computer, or a lock file without a readable holder (empty,
    // cut short), cannot be shown alive and is taken over once it is old.
    qint64 pid = 0;
    QString host;
    QString app;
    const bool described = lock.getLockInfo(&pid, &host, &app);
    if (described && (host.isEmpty() || host == lock_file_host_name())) return DownloadLockTake::held;
    const QDateTime modified = QFileInfo(lock.fileName()).lastModified();
    if (!modified.isValid()) return DownloadLockTake::held;
    const qint64 age = modified.msecsTo(QDateTime::currentDateTime());
    if (qAbs(age) <= DOWNLOAD_LOCK_STALE_MS) return DownloadLockTake::held;
    if (!lock.removeStaleLockFile()) return DownloadLockTake::held;
    if (lock.tryLock(0)) return DownloadLockTake::taken;
    return lock.error() == QLockFile::LockFailedError ? DownloadLockTake::held : DownloadLockTake::failed;
}

namespace {

ordered_json version_of(const file_info& f) {
    return ordered_json{{"etag", f.etag.toStdString()}, {"size", f.size}, {"last_modified", f.last_modified.toStdString()}};
}

}  // namespace

ordered_json part_description(const file_info& f, const QString& event_id) {
    ordered_json d = version_of(f);
    if (!event_id.isEmpty()) d["event_id"] = event_id.toStdString();
    return d;
}

std::optional<ordered_json> read_part_description_json(const QString& info_path) {
    QFile in(info_path);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    constexpr qint64 LIMIT = 16 * 1024;  // a description is a few hundred bytes
    const QByteArray bytes = in.read(LIMIT + 1);
    if (bytes.size() > LIMIT) return std::nullopt;
    ordered_json j;
    try {
        j = parse_json_input(std::string_view(bytes.constData(), size_t(bytes.size())), LIMIT);
    } catch (const JsonInputError&) {
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    return j;
}

std::optional<PartDescription> read_part_description(const QString& info_path) {
    const std::optional<ordered_json> read = read_part_description_json(info_path);
    if (!read) return std::nullopt;
    const ordered_json& j = *read;
    PartDescription d;
    d.version = ordered_json::object();
    for (const char* member : {"etag", "size", "last_modified"})
        if (auto it = j.find(member); it != j.end()) d.version[member] = *it;
    if (auto it = j.find("event_id"); it != j.end() && it->is_string())
        d.event_id = QString::fromStdString(it->get<std::string>());
    return d;
}

bool part_describes(const PartDescription& d, const file_info& f) { return d.version == version_of(f); }
