#pragma once
// Updates on Linux: the release's Debian package ("Linux" in its name, ending in
// ".deb"), installed through the package manager with pkexec, or by hand with
// the one command the update dialog shows when pkexec is missing.
#include "core/json_io.h"

#include <optional>
#include <string>

// The platform key of Linux releases.
inline constexpr const char* LINUX_PLATFORM_KEY = "Linux";
// The package's name, and where it installs the program.
inline constexpr const char* LINUX_PACKAGE_NAME = "orvi-tools";
inline constexpr const char* LINUX_INSTALLED_PROGRAM = "/usr/bin/orvi-tools";

// The first asset whose "name" contains "Linux" (case-sensitive) and ends in ".deb".
std::optional<ordered_json> choose_linux_asset(const ordered_json& assets);

// True when the file is a Debian package named "orvi-tools" (read with dpkg-deb).
bool is_orvi_package(const std::string& path);

// pkexec's path, or an empty text when it is not installed.
std::string find_pkexec();

// The one command that installs the downloaded package by hand:
// sudo apt-get install -y '<path>' (the path quoted for the shell).
std::string linux_install_command(const std::string& deb_path);

// Installs the downloaded package with "pkexec apt-get install -y <path>" and
// starts `restart_program` (the installed program; none when empty). False, with
// one printed line, when the file is not an orvi-tools package, pkexec or apt-get
// is missing, authorisation is refused or apt-get fails. Blocks until apt-get
// ends (at most 15 minutes).
bool install_update_linux(const std::string& path, const std::string& restart_program = LINUX_INSTALLED_PROGRAM);
