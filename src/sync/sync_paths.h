#pragma once
// Where a listed file goes in the sync folder, and the check that keeps it inside.
#include <QString>
#include <filesystem>
#include <optional>

// A QString path as a std::filesystem path (native encoding).
std::filesystem::path fs_path(const QString& p);
QString from_fs_path(const std::filesystem::path& p);

// Resolves target paths of one sync folder: the folder and each target are made
// absolute and normalised ("." and ".." removed, symbolic links followed as far as
// the path exists); a target counts as inside only when the folder's components
// are a proper prefix of its own, so a sibling folder whose name merely begins
// with the folder's name is outside, and so is an absolute `relative_path`.
class SyncFolderPaths {
public:
    explicit SyncFolderPaths(const QString& sync_folder);
    // The normalised target of `relative_path`, or none when it lies outside.
    std::optional<QString> target_for(const QString& relative_path) const;

private:
    std::filesystem::path root_;
};
