#include "sync/sync_paths.h"

#include "sync/part_files.h"

#include <QFile>
#include <QStringList>

#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

fs::path fs_path(const QString& p) {
#ifdef _WIN32
    return fs::path(p.toStdWString());
#else
    return fs::path(QFile::encodeName(p).toStdString());
#endif
}

QString from_fs_path(const fs::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
#endif
}

QString listing_path_refusal(const QString& rel) {
    if (rel.isEmpty()) return QStringLiteral("empty path");
    for (const QChar c : rel) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return QStringLiteral("control character");
        if (c == QLatin1Char('\\')) return QStringLiteral("backslash");
    }
    if (rel.startsWith(QLatin1Char('/'))) return QStringLiteral("absolute path");
#ifdef _WIN32
    // "C:/x" names a drive, and "C:x" a folder on it, never a place in the sync folder.
    if (rel.size() >= 2 && rel[1] == QLatin1Char(':') && rel[0].isLetter()) return QStringLiteral("absolute path");
#endif
    const QStringList parts = rel.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty()) return QStringLiteral("empty segment");
        if (part == QLatin1String(".") || part == QLatin1String("..")) return QStringLiteral("dot segment");
        // The folder's own files, as a volume that ignores case and normalisation
        // sees the name: ".ORVI_SYNC_META.JSON" is the meta file there.
        if (is_download_temp_name(part)) return QStringLiteral("reserved name");
        const QString folded = folded_segment(part, QString::NormalizationForm_KC);
        if (folded == QLatin1String(".orvi_thumbs")) return QStringLiteral("reserved name");
        if (i == 0 && folded.startsWith(QLatin1String(".orvi_sync_meta.json"))) return QStringLiteral("reserved name");
#ifdef _WIN32
        if (const QString why = windows_name_refusal(part); !why.isEmpty()) return why;
#endif
    }
    return {};
}

QString windows_name_refusal(const QString& segment) {
    if (segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' ')))
        return QStringLiteral("trailing dot or blank");
    for (const QChar c : segment) {
        if (QStringView(u"<>:\"|?*").contains(c)) return QStringLiteral("character not allowed on Windows");
    }
    // The device names, with or without an extension (and blanks before it).
    const QString stem = segment.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL")};
    if (devices.contains(stem)) return QStringLiteral("device name");
    // "com1.log" has the stem "COM1" and is refused; "COM10" has five characters and "COM0" a
    // digit out of range, so both pass.
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
        stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9'))
        return QStringLiteral("device name");
    return {};
}

QString printable_path(const QString& rel) {
    QString out;
    // The limit counts characters of the input, before escaping: a line feed becomes the four
    // characters \x0a.
    for (const QChar c : rel.left(120)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return rel.size() > 120 ? out + QStringLiteral("...") : out;
}

namespace {

#ifdef _WIN32
// What the system opens for `p`, links and junctions followed: the final path of
// the longest part of `p` that exists, with the rest of `p` appended. Windows
// removes "." and ".." from a path before it looks at the disk, so `p` is
// normalised as written first. (The standard library of MinGW neither recognises
// links nor follows them, so weakly_canonical would leave them in place.)
fs::path resolved_existing(const fs::path& abs) {
    const fs::path written = abs.lexically_normal();
    fs::path head = written;
    std::vector<fs::path> rest;  // the components below head, the last one first
    for (;;) {
        const HANDLE h = CreateFileW(head.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            std::wstring buf(MAX_PATH, L'\0');
            DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), VOLUME_NAME_DOS);
            if (n >= buf.size()) {
                buf.resize(n + 1);
                n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), VOLUME_NAME_DOS);
            }
            CloseHandle(h);
            if (n == 0 || n >= buf.size()) return written;
            buf.resize(n);
            if (buf.starts_with(L"\\\\?\\UNC\\")) buf = L"\\\\" + buf.substr(8);
            else if (buf.starts_with(L"\\\\?\\")) buf = buf.substr(4);
            fs::path out(buf);
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
            return out;
        }
        if (!head.has_relative_path()) return written;  // not even the drive is there
        rest.push_back(head.filename());
        head = head.parent_path();
    }
}

// True when `p` itself is a link: a symbolic link, a junction or another
// reparse point.
bool is_link(const fs::path& p) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
#else
bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}
#endif

fs::path normalised(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
#ifdef _WIN32
    fs::path out = resolved_existing(abs);
#else
    fs::path out = fs::weakly_canonical(abs, ec);
    if (ec) out = abs.lexically_normal();
#endif
    // weakly_canonical keeps a trailing separator of the input ("dir/"); drop it so
    // component comparisons do not meet an empty last component.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
}

}  // namespace

SyncFolderPaths::SyncFolderPaths(const QString& sync_folder) : _root(normalised(fs_path(sync_folder))) {
    _root_prefix = _root.native();
    // A root such as "/" already ends in a separator; a second one would match no target.
    if (_root_prefix.empty() || _root_prefix.back() != fs::path::preferred_separator)
        _root_prefix += fs::path::preferred_separator;
}

std::optional<SyncFolderPaths::Target> SyncFolderPaths::resolve(const QString& relative_path) {
    const fs::path rel = fs_path(relative_path);
    if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;

    fs::path target;
    bool exists = false;
    bool folder = false;
    const fs::path name = rel.filename();
    std::error_code ec;
    if (name.empty() || name == "." || name == "..") {
        target = normalised(_root / rel);
        exists = fs::exists(target, ec);
        folder = exists && fs::is_directory(target, ec);
    } else {
        // The parent, resolved once per folder; then the last component, whose own
        // link (if it is one) is followed as well.
        const auto parent_key = rel.parent_path().native();
        auto it = _parents.find(parent_key);
        if (it == _parents.end()) it = _parents.emplace(parent_key, normalised(_root / rel.parent_path())).first;
        target = it->second / name;
        if (is_link(target)) {
            target = normalised(target);
            exists = fs::exists(target, ec);
            folder = exists && fs::is_directory(target, ec);
        } else {
            const fs::file_status st = fs::status(target, ec);
            exists = !ec && fs::exists(st);
            folder = exists && fs::is_directory(st);
        }
    }
    // Inside means: the folder's path plus a separator begins the target's path.
    // Both are normalised, so this compares whole components ("/x/sync" is no
    // prefix of "/x/sync-evil/a").
    const auto& t = target.native();
    if (t.size() <= _root_prefix.size() || t.compare(0, _root_prefix.size(), _root_prefix) != 0) return std::nullopt;
    return Target{from_fs_path(target), exists, folder};
}
