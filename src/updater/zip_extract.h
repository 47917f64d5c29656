#pragma once
// Unpacking update archives without letting an entry leave the target folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

// The archive cannot be opened or read (damaged, truncated, not a ZIP).
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive holds an entry that is absolute or climbs out of the target folder
// (or a symbolic link pointing out of it). Nothing has been extracted then.
class UnsafeArchiveError : public ZipError {
public:
    using ZipError::ZipError;
};

// The entry's path relative to the extraction folder ("/" separated, "." pieces
// dropped), or none when the name is absolute ("/x", "\x", "C:x"), empty, or has
// a ".." piece. Backslashes count as separators. On Windows also when a piece is
// one Windows reads otherwise than written (":" streams, characters its names
// cannot hold, trailing dots or blanks, device names such as "NUL" or "com1.txt").
std::optional<std::string> safe_entry_path(const std::string& name);

// What an archive may expand to in all: a small archive that unpacks to more
// than this (or holds more entries) is refused before anything is written.
inline constexpr std::uint64_t ZIP_MAX_EXPANDED_BYTES = std::uint64_t(4) << 30;
inline constexpr std::int64_t ZIP_MAX_ENTRIES = 100000;

// Extracts every entry of `archive` into `dest` (created when missing). All names
// and sizes are checked before anything is written: one unsafe entry, or a total
// beyond `max_expanded_bytes`, refuses the whole archive. Unix permission bits are
// kept; symbolic links are recreated (not on Windows) only when they point inside
// the folder, also when followed through the archive's other links (checked
// before anything is written, on every system). Throws ZipError / UnsafeArchiveError /
// std::filesystem::filesystem_error.
void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                 std::uint64_t max_expanded_bytes = ZIP_MAX_EXPANDED_BYTES);

// True when `p` lies inside `root` once both are resolved (links included).
bool path_within(const std::filesystem::path& root, const std::filesystem::path& p);
