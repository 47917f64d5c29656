#include "updater/zip_extract.h"

#include <zip.h>

#include <cctype>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

struct Entry {
    zip_uint64_t index = 0;
    std::string rel;          // safe relative path
    bool is_dir = false;
    bool is_link = false;
    std::string link_target;  // for links
    unsigned mode = 0;        // unix permission bits, 0 when unknown
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads one entry into `out` (or returns it, for link targets). `budget` is what
// the archive may still expand to; an entry that yields more than its directory
// announced cannot take more than that.
std::string read_entry(zip_t* z, zip_uint64_t index, const std::string& name, std::ostream* out,
                       std::uint64_t* budget = nullptr) {
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(z, index, 0));
    if (!f) throw ZipError("cannot read entry " + name + ": " + zip_strerror(z));
    std::string collected;
    std::vector<char> buf(65536);
    while (true) {
        const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
        if (n < 0) throw ZipError("cannot read entry " + name + ": " + zip_file_strerror(f.get()));
        if (n == 0) break;
        if (budget) {
            if (std::uint64_t(n) > *budget) throw UnsafeArchiveError("archive expands beyond its limit at " + name);
            *budget -= std::uint64_t(n);
        }
        if (out) {
            out->write(buf.data(), n);
            if (!*out) throw ZipError("cannot write entry " + name);
        } else {
            collected.append(buf.data(), static_cast<size_t>(n));
            if (collected.size() > 4096) throw UnsafeArchiveError("symbolic link target too long: " + name);
        }
    }
    return collected;
}

// Splits at "/" and "\\" (a separator on Windows, so counted as one everywhere).
std::vector<std::string> path_pieces(const std::string& path) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

// Where `rel` ends up once every link of the archive on the way is followed, as
// the pieces below the extraction folder; none when it leaves the folder (or
// follows links in a circle). Only the archive's own links are followed: the
// folder is new, so nothing else there is a link. Pure path arithmetic, so the
// same answer on every system and in every order of the entries.
std::optional<std::vector<std::string>> resolve_in_archive(const std::string& rel,
                                                           const std::map<std::string, std::string>& links) {
    constexpr int MAX_LINKS_FOLLOWED = 64;
    int followed = 0;
    std::vector<std::string> at;  // resolved pieces so far, no links among them
    std::deque<std::string> rest;
    for (auto& p : path_pieces(rel)) rest.push_back(std::move(p));
    while (!rest.empty()) {
        std::string piece = std::move(rest.front());
        rest.pop_front();
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (at.empty()) return std::nullopt;  // above the folder
            at.pop_back();
            continue;
        }
        at.push_back(std::move(piece));
        std::string key;
        for (const auto& p : at) key += (key.empty() ? "" : "/") + p;
        const auto link = links.find(key);
        if (link == links.end()) continue;
        if (++followed > MAX_LINKS_FOLLOWED) return std::nullopt;
        // A link's text counts from the folder that holds the link.
        at.pop_back();
        const std::vector<std::string> target = path_pieces(link->second);
        rest.insert(rest.begin(), target.begin(), target.end());
    }
    return at;
}

#ifdef _WIN32
// A piece that Windows would read otherwise than it is written: a stream or
// drive after ":", characters its names cannot hold, trailing dots and blanks
// (dropped, so "... " could end up as another name), device names ("NUL",
// "com1.txt") that open a device instead of a file.
bool windows_reads_otherwise(const std::string& piece) {
    for (unsigned char c : piece)
        if (c < 32 || std::string_view("<>:\"|?*").find(char(c)) != std::string_view::npos) return true;
    if (piece.back() == '.' || piece.back() == ' ') return true;
    std::string stem = piece.substr(0, piece.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (auto& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}
#endif

}  // namespace

std::optional<std::string> safe_entry_path(const std::string& name) {
    std::string n = name;
    for (auto& c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n.front() == '/') return std::nullopt;
    if (n.size() >= 2 && n[1] == ':') return std::nullopt;  // drive letter
    if (n.find('\0') != std::string::npos) return std::nullopt;
    std::string out;
    size_t start = 0;
    while (start <= n.size()) {
        const size_t slash = n.find('/', start);
        const std::string piece = n.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") return std::nullopt;
#ifdef _WIN32
        if (!piece.empty() && piece != "." && windows_reads_otherwise(piece)) return std::nullopt;
#endif
        if (!piece.empty() && piece != ".") {
            if (!out.empty()) out += '/';
            out += piece;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool path_within(const fs::path& root, const fs::path& p) {
    const fs::path r = fs::weakly_canonical(root);
    const fs::path q = fs::weakly_canonical(p);
    auto ri = r.begin();
    auto qi = q.begin();
    for (; ri != r.end(); ++ri, ++qi) {
        if (ri->empty()) continue;  // trailing separator
        if (qi == q.end() || *ri != *qi) return false;
    }
    return true;
}

void extract_zip(const fs::path& archive, const fs::path& dest, std::uint64_t max_expanded_bytes) {
    int err = 0;
    const std::u8string name8 = archive.u8string();  // libzip takes UTF-8 names on every system
    const std::string archive_name(name8.begin(), name8.end());
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive_name.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw ZipError("cannot open archive: " + msg);
    }
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    if (count > ZIP_MAX_ENTRIES) throw UnsafeArchiveError("archive holds too many entries");
    std::uint64_t announced = 0;

    // First every entry is checked; only then is anything written.
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) throw ZipError(std::string("cannot read archive directory: ") + zip_strerror(z.get()));
        const std::string name = raw;
        const auto rel = safe_entry_path(name);
        if (!rel) {
            // An entry that is only "./" or "/" would come here too; it names nothing to write.
            std::string n = name;
            for (auto& c : n)
                if (c == '\\') c = '/';
            if (n == "./" || n == ".") continue;
            throw UnsafeArchiveError("unsafe path in archive: " + name);
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            throw ZipError(std::string("cannot read archive directory: ") + zip_strerror(z.get()));
        if (st.size > max_expanded_bytes - announced)
            throw UnsafeArchiveError("archive expands beyond its limit at " + name);
        announced += st.size;
        Entry e;
        e.index = static_cast<zip_uint64_t>(i);
        e.rel = *rel;
        e.is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(z.get(), e.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
            const unsigned mode = attr >> 16;
            e.mode = mode & 07777;
            if ((mode & 0170000) == 0120000) e.is_link = true;
            if ((mode & 0170000) == 0040000) e.is_dir = true;
        }
        if (e.is_link) {
            e.link_target = read_entry(z.get(), e.index, name, nullptr);
            const fs::path target = utf8_path(e.link_target);
            const fs::path resolved = (utf8_path(e.rel).parent_path() / target).lexically_normal();
            if (e.link_target.empty() || target.is_absolute() || target.has_root_name() ||
                target.has_root_directory() || resolved.empty() || *resolved.begin() == "..")
                throw UnsafeArchiveError("symbolic link pointing outside the archive: " + name);
        }
        entries.push_back(std::move(e));
    }

    // Each link checked on its own can look harmless while a chain of them climbs
    // out ("v" -> "x/..", "x" -> "y/..", "y" -> "."): every link is followed
    // through the archive's other links as they will stand once all are written
    // (links are written after everything else; of a link given twice, the last).
    std::map<std::string, std::string> links;
    for (const auto& e : entries)
        if (e.is_link) links[e.rel] = e.link_target;
    for (const auto& [rel, target] : links)
        if (!resolve_in_archive(rel, links))
            throw UnsafeArchiveError("symbolic link pointing outside the archive: " + rel);

    std::uint64_t budget = max_expanded_bytes;
    fs::create_directories(dest);
    const fs::path root = fs::canonical(dest);
    for (const auto& e : entries) {
        if (e.is_link) continue;
        const fs::path target = root / utf8_path(e.rel);
        if (e.is_dir) {
            fs::create_directories(target);
            if (!path_within(root, target)) throw UnsafeArchiveError("entry leaves the folder: " + e.rel);
            continue;
        }
        fs::create_directories(target.parent_path());
        // A folder reached through a link could lie elsewhere: check the real place.
        if (!path_within(root, target.parent_path()))
            throw UnsafeArchiveError("entry leaves the folder: " + e.rel);
        if (fs::is_symlink(fs::symlink_status(target))) fs::remove(target);
        {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!out) throw ZipError("cannot write " + e.rel);
            read_entry(z.get(), e.index, e.rel, &out, &budget);
            out.close();
            if (!out) throw ZipError("cannot write " + e.rel);
        }
#ifndef _WIN32
        if (e.mode != 0) {
            std::error_code ec;
            fs::permissions(target, static_cast<fs::perms>((e.mode & 0777) | 0600), ec);
        }
#endif
    }
#ifndef _WIN32
    // Links last, so no file above is ever written through one.
    for (const auto& e : entries) {
        if (!e.is_link) continue;
        const fs::path link = root / utf8_path(e.rel);
        fs::create_directories(link.parent_path());
        if (!path_within(root, link.parent_path())) throw UnsafeArchiveError("entry leaves the folder: " + e.rel);
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(utf8_path(e.link_target), link);
        // Links through other links can resolve elsewhere than their text suggests.
        if (!path_within(root, link)) {
            fs::remove(link, ec);
            throw UnsafeArchiveError("symbolic link pointing outside the archive: " + e.rel);
        }
    }
#endif
}
