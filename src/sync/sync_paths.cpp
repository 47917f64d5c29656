#include "sync/sync_paths.h"

#include <QFile>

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

namespace {

fs::path normalised(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path out = fs::weakly_canonical(abs, ec);
    if (ec) out = abs.lexically_normal();
    // weakly_canonical keeps a trailing separator of the input ("dir/"); drop it so
    // component comparisons do not meet an empty last component.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
}

}  // namespace

SyncFolderPaths::SyncFolderPaths(const QString& sync_folder) : root_(normalised(fs_path(sync_folder))) {}

std::optional<QString> SyncFolderPaths::target_for(const QString& relative_path) const {
    const fs::path rel = fs_path(relative_path);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
    const fs::path target = normalised(root_ / rel);
    auto r = root_.begin();
    auto t = target.begin();
    for (; r != root_.end(); ++r, ++t)
        if (t == target.end() || *r != *t) return std::nullopt;
    if (t == target.end()) return std::nullopt;  // the folder itself is no file of it
    return from_fs_path(target);
}
