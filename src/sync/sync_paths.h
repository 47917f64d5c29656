#pragma once
// Where a listed file goes in the sync folder, and the check that keeps it inside.
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

// Why a listing's `relative_path` is refused before the disk is looked at, or an
// empty string when it is canonical: "/"-separated, relative, no empty, "." or
// ".." segment, no backslash or control character, and naming none of the sync
// folder's own files (the meta file and its lock, the thumbnail cache, a
// download's temporary file or lock), also in another case or normalisation
// (part_files.h). Such a path would let the server replace the engine's own files
// or give one file two keys.
QString listing_path_refusal(const QString& relative_path);
// Why Windows cannot store a file under this name (one path segment) as a file of
// its own, or an empty string: a device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, in any case and also with an extension: "NUL.txt", "com1.log"), a
// trailing dot or blank (Windows drops them, so "a." and "a " would be the file
// "a"), or one of the characters < > : " | ? *. Listings are checked with it on
// Windows.
QString windows_name_refusal(const QString& segment);
// The path as it may appear in a log line: control characters escaped, at most
// 120 characters.
QString printable_path(const QString& relative_path);

// A QString path as a std::filesystem path (native encoding).
std::filesystem::path fs_path(const QString& p);
QString from_fs_path(const std::filesystem::path& p);

// Resolves target paths of one sync folder: the folder and each target are made
// absolute and normalised ("." and ".." removed, symbolic links followed as far as
// the path exists); a target counts as inside only when the folder's components
// are a proper prefix of its own, so a sibling folder whose name merely begins
// with the folder's name is outside, and so is an absolute `relative_path`.
//
// One object serves one pass over a listing on one thread: it remembers the
// resolved parent folders, so each further file in a known folder costs one
// file-system look-up.
class SyncFolderPaths {
public:
    struct Target {
        QString path;  // normalised absolute path
        bool exists;   // something is there (links followed)
        bool folder;   // what is there is a folder (links followed)
    };

    explicit SyncFolderPaths(const QString& sync_folder);
    // The normalised target of `relative_path`, or none when it lies outside.
    std::optional<Target> resolve(const QString& relative_path);
    std::optional<QString> target_for(const QString& relative_path) {
        auto t = resolve(relative_path);
        return t ? std::optional<QString>(t->path) : std::nullopt;
    }

private:
    std::filesystem::path _root;
    std::filesystem::path::string_type _root_prefix;  // _root as text with a trailing separator
    std::unordered_map<std::filesystem::path::string_type, std::filesystem::path> _parents;  // given parent -> normalised
};
