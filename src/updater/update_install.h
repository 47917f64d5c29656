#pragma once
// Putting a downloaded release in place of the running program, and removing
// what earlier updates left behind.
#include <filesystem>
#include <optional>
#include <string>

// Windows: the executable the update script waits for and starts again.
inline constexpr const char* WINDOWS_EXE_NAME = "orvi Speaker Detection.exe";
inline constexpr const char* WINDOWS_SCRIPT_NAME = "_orvi_update.bat";

// Installs the downloaded file: install_update_macos on macOS, install_update_windows
// on Windows, install_update_linux on Linux (update_linux.h), false without a
// message elsewhere. True: the caller should end the
// program. Never throws.
bool install_update(const std::string& path);
// ".zip" or ".dmg": verifies and swaps the running bundle, starts the new one.
bool install_update_macos(const std::string& path);
// ".zip": verifies the new executable's signature and starts the update script.
bool install_update_windows(const std::string& path);
// Removes leftovers of earlier updates (macOS: the ".app.old" bundle; Windows: the
// "orvi_update_*" and "orvi_extract_*" folders). Never throws.
void cleanup_old_update();

// --- pieces that hold on every system ------------------------------------------

// The nearest folder above `executable` whose name ends in ".app", or none when the
// walk reaches the root first. `executable` should have its links resolved.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& executable);
// The bundle the running program was started from (links resolved), or none.
std::optional<std::filesystem::path> running_bundle();
// "{name}.app" -> "{name}.app.old", beside it.
std::filesystem::path bundle_backup_path(const std::filesystem::path& bundle);
// The first "*.app" folder below `root`: each folder's entries (by name) are looked
// at before its sub-folders are entered, depth first.
std::optional<std::filesystem::path> find_app_in_tree(const std::filesystem::path& root);
// The first "*.app" folder directly inside `folder` (by name).
std::optional<std::filesystem::path> find_app_in_folder(const std::filesystem::path& folder);
// The mount point in "hdiutil attach" output: the last field of the last line that
// has at least three tab-separated fields, blanks trimmed.
std::optional<std::string> parse_mount_point(const std::string& hdiutil_output);
// Moves `running` aside to its backup path (replacing an older backup) and copies
// `new_bundle` to its place, links copied as links (so the installed bundle is the
// tree that was checked, not what its links pointed to). When the copy fails
// the partial copy is removed and the backup is put back; the error is rethrown.
void replace_bundle(const std::filesystem::path& new_bundle, const std::filesystem::path& running);

// The folder that holds the new application inside the extraction folder: the
// first entry that is a folder, in the order the file system lists them, or
// `extract_dir` itself when it holds none.
std::filesystem::path first_folder(const std::filesystem::path& extract_dir);
// The text of "_orvi_update.bat" (CRLF line ends) for Windows paths given as
// UTF-8 text with backslashes. "%" in a path is doubled so cmd takes it literally.
// The system's programs (chcp, timeout, tasklist, find, xcopy) are called by their
// full path in `system_dir` (the system folder), never looked up on PATH.
std::string windows_update_script(const std::string& new_app_dir, const std::string& install_dir,
                                  const std::string& extract_dir, const std::string& script_path,
                                  const std::string& system_dir);
// Deletes every folder in `temp_dir` whose name begins with "orvi_update_", then
// every one beginning with "orvi_extract_". Other entries and failures are skipped.
void remove_update_leftovers(const std::filesystem::path& temp_dir);
// A new folder "orvi_extract_*" in the temporary directory.
std::filesystem::path make_extract_dir();
// Ends with `suffix`, ignoring case.
bool ends_with_nocase(const std::string& text, const std::string& suffix);
// UTF-8 text of a path.
std::string path_text(const std::filesystem::path& p);
