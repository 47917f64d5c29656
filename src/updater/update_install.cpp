/*
 * Dispatches an installation to the running system's routine and supplies the building blocks for
 * it: finding application bundles, swapping a bundle with a way back, writing the Windows update
 * script, and clearing up. On macOS the replaced bundle stays beside the new one as a backup until
 * cleanup_old_update deletes it. On Windows the script removes the extraction folder and itself,
 * and cleanup_old_update removes remaining temporary folders by their name prefix. The pieces
 * share no variables; what links them is the naming of backups and temporary folders, which has to
 * stay the same on both sides.
 */
#include "updater/update_install.h"

#include "updater/update_check.h"
#include "updater/update_linux.h"

#include "core/print.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool ends_with_nocase(const std::string& text, const std::string& suffix) {
    // Without this test the backward comparison would run past the beginning of a text shorter
    // than the suffix.
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        // tolower is undefined for negative values, which bytes of UTF-8 text can be where char is
        // signed.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

namespace {

bool is_app_name(const fs::path& p) { return path_text(p.filename()).ends_with(".app"); }

// A directory iterator promises no order; sorting makes the bundle searches give the same answer
// on each run.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
    std::vector<fs::directory_entry> v;
    for (const auto& e : fs::directory_iterator(folder)) v.push_back(e);
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return v;
}

}  // namespace

bool install_update(const std::string& path) {
    const std::string os = current_os();
    if (os == "Darwin") return install_update_macos(path);
    if (os == "Windows") return install_update_windows(path);
    if (os == LINUX_PLATFORM_KEY) return install_update_linux(path);
    return false;
}

std::optional<fs::path> find_app_bundle(const fs::path& executable) {
    fs::path p = executable;
    // The path itself is not tested, only its parents: "/Applications/X.app/Contents/MacOS/x"
    // passes MacOS and Contents and stops at X.app. The second condition ends the walk at the
    // root, whose parent is the root again.
    while (p.has_parent_path() && p.parent_path() != p) {
        p = p.parent_path();
        if (is_app_name(p)) return p;
    }
    return std::nullopt;
}

std::optional<fs::path> running_bundle() {
    std::error_code ec;
    fs::path exe;
    // Qt needs an application object to know the program's path; without one the result is none.
    if (QCoreApplication::instance())
        exe = fs::path(QCoreApplication::applicationFilePath().toStdU16String());
    if (exe.empty()) return std::nullopt;
    const fs::path resolved = fs::canonical(exe, ec);
    // If the links cannot be resolved, the unresolved path is searched instead.
    return find_app_bundle(ec ? exe : resolved);
}

fs::path bundle_backup_path(const fs::path& bundle) {
    fs::path b = bundle;
    // For "/Applications/X.app/" the file name is empty, and the backup would become
    // "/Applications/X.app/.old", inside the bundle that is to be moved.
    if (!b.has_filename()) b = b.parent_path();  // trailing separator
    return b.parent_path() / fs::path(b.filename().u8string() + u8".old");
}

std::optional<fs::path> find_app_in_folder(const fs::path& folder) {
    for (const auto& e : sorted_entries(folder))
        if (e.is_directory() && is_app_name(e.path())) return e.path();
    return std::nullopt;
}

std::optional<fs::path> find_app_in_tree(const fs::path& root) {
    const auto entries = sorted_entries(root);
    for (const auto& e : entries)
        if (e.is_directory() && is_app_name(e.path())) return e.path();
    for (const auto& e : entries) {
        // Links to folders are not entered, because a link to a parent folder would make the
        // recursion endless.
        if (!e.is_directory() || e.is_symlink()) continue;
        if (auto found = find_app_in_tree(e.path())) return found;
    }
    return std::nullopt;
}

std::optional<std::string> parse_mount_point(const std::string& out) {
    std::optional<std::string> mount;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // The last line counts even without a line end.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        size_t f = 0;
        while (true) {
            const size_t tab = line.find('\t', f);
            fields.push_back(line.substr(f, tab == std::string::npos ? std::string::npos : tab - f));
            if (tab == std::string::npos) break;
            f = tab + 1;
        }
        // A later matching line replaces an earlier one. "/dev/disk4s1", "Apple_HFS" and
        // "/Volumes/My App" separated by tabs give "/Volumes/My App", with its inner blank kept. A
        // blank last field gives an empty text, which differs from none.
        if (fields.size() >= 3) {
            std::string m = fields.back();
            const auto a = m.find_first_not_of(" \t\r\n");
            const auto b = m.find_last_not_of(" \t\r\n");
            mount = a == std::string::npos ? std::string() : m.substr(a, b - a + 1);
        }
    }
    return mount;
}

void replace_bundle(const fs::path& new_bundle, const fs::path& running) {
    const fs::path backup = bundle_backup_path(running);
    // symlink_status looks at the entry itself, so a link whose target is gone is found too;
    // remove_all then deletes the link, not its target.
    if (fs::exists(fs::symlink_status(backup))) fs::remove_all(backup);
    // The backup lies in the same folder, so this is a rename and not a copy. If it fails, the
    // exception leaves before the try block and the running bundle is still in its place.
    fs::rename(running, backup);
    try {
        // Links stay links (as "cp -R -P"): the extraction only kept links that
        // point inside the bundle, and the installed tree is the one checked.
        fs::copy(new_bundle, running, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } catch (...) {
        // The running program's bundle must not stay missing: put it back.
        std::error_code ec;
        // The partial copy has to go first, since a folder cannot be renamed onto one that has
        // contents. Both steps use an error code so that the final throw passes on the copy's own
        // error.
        fs::remove_all(running, ec);
        fs::rename(backup, running, ec);
        throw;
    }
}

// An archive that has its files at the top level has no such folder; the extraction folder then
// serves as the application folder.
fs::path first_folder(const fs::path& extract_dir) {
    for (const auto& e : fs::directory_iterator(extract_dir))
        if (e.is_directory()) return e.path();
    return extract_dir;
}

std::string windows_update_script(const std::string& new_app_dir, const std::string& install_dir,
                                  const std::string& extract_dir, const std::string& script_path,
                                  const std::string& system_dir) {
    // In a batch file a single "%" can start a variable: "C:\100%" is written as "C:\100%%".
    auto q = [](std::string p) {
        std::string out;
        for (char c : p) {
            out += c;
            if (c == '%') out += '%';
        }
        return out;
    };
    const std::string exe = WINDOWS_EXE_NAME;
    auto tool = [&](const char* name) { return "\"" + q(system_dir) + "\\" + name + "\""; };
    const std::string timeout = tool("timeout.exe");
    // The copy command is built once because the script holds it twice: a second try follows after
    // a pause when the first one returns an error level of 1 or more.
    const std::string copy =
        tool("xcopy.exe") + " \"" + q(new_app_dir) + "\\*\" \"" + q(install_dir) + "\\\" /E /Y /Q";
    // The order matters: chcp 65001 comes before the lines with paths because the script is UTF-8
    // text, and the script deletes itself last because cmd reads a batch file while running it.
    const std::vector<std::string> lines = {
        "@echo off",
        tool("chcp.com") + " 65001 >nul",
        "echo Updating orvi Speaker Detection...",
        "echo Warte auf App-Beendigung...",
        timeout + " /t 3 /nobreak >nul",
        ":waitloop",
        tool("tasklist.exe") + " /FI \"IMAGENAME eq " + exe + "\" 2>NUL | " + tool("find.exe") + " /I \"" + exe +
            "\" >NUL",
        "if not errorlevel 1 (",
        "    " + timeout + " /t 1 /nobreak >nul",
        "    goto waitloop",
        ")",
        "echo Installiere Update...",
        copy,
        "if errorlevel 1 (",
        "    echo Update fehlgeschlagen - Dateien gesperrt. Neustart erforderlich.",
        "    " + timeout + " /t 2 /nobreak >nul",
        "    " + copy,
        ")",
        "echo Starte App neu...",
        "start \"\" \"" + q(install_dir) + "\\" + exe + "\"",
        timeout + " /t 5 /nobreak >nul",
        "rmdir /S /Q \"" + q(extract_dir) + "\"",
        "del \"" + q(script_path) + "\"",
    };
    std::string text;
    // cmd can miss goto labels in a batch file with bare LF line ends.
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

void remove_update_leftovers(const fs::path& temp_dir) {
    for (const char* prefix : {"orvi_update_", "orvi_extract_"}) {
        std::error_code ec;
        fs::directory_iterator it(temp_dir, ec);
        if (ec) return;
        // Matches are collected first and deleted afterwards, since it is unspecified whether a
        // running iterator notices entries removed meanwhile.
        std::vector<fs::path> doomed;
        try {
            for (const auto& e : it) {
                std::error_code e2;
                if (!e.is_directory(e2) || e2) continue;
                if (path_text(e.path().filename()).rfind(prefix, 0) == 0) doomed.push_back(e.path());
            }
        } catch (const fs::filesystem_error&) {
        }
        for (const auto& p : doomed) {
            std::error_code e3;
            fs::remove_all(p, e3);
        }
    }
}

fs::path make_extract_dir() {
    QTemporaryDir dir(QDir::tempPath() + "/orvi_extract_XXXXXX");
    if (!dir.isValid()) throw std::runtime_error("cannot create extraction folder: " + dir.errorString().toStdString());
    // The folder has to remain after this function returns; on Windows remove_update_leftovers
    // recognises it by its "orvi_extract_" prefix.
    dir.setAutoRemove(false);
    return fs::path(dir.path().toStdU16String());
}

// Deleting the backup gives up the way back to the previous bundle, so this belongs after the new
// version has started. Other systems than macOS and Windows have nothing to do here. A failure is
// swallowed, and what remains is tried again at the next call.
void cleanup_old_update() {
    try {
        const std::string os = current_os();
        if (os == "Darwin") {
            const auto bundle = running_bundle();
            if (!bundle) return;
            const fs::path backup = bundle_backup_path(*bundle);
            if (fs::exists(fs::symlink_status(backup))) {
                fs::remove_all(backup);
                print_line(std::string("  Cleaned up old app bundle"));
            }
        } else if (os == "Windows") {
            remove_update_leftovers(fs::path(QDir::tempPath().toStdU16String()));
        }
    } catch (...) {
    }
}
