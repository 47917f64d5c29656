#pragma once
#include <QString>

// ~/.orvi and the files the shell keeps in it. Computed from the current HOME
// at each call, so tests can point HOME at a temporary folder.
QString orvi_dir();
QString CONFIG_PATH();
QString HISTORY_PATH();

// Creates ~/.orvi with its parents, owner-only (0700); an existing folder is made
// owner-only as well. No failure when it exists.
void ensure_orvi_dir();
// Makes a file readable and writable by its owner only (0600). False on failure.
bool make_owner_only(const QString& file_path);

// The folder that holds the program's own files (logo, window icon): the
// program's folder in the build tree, <prefix>/share/orvi-tools when installed.
QString resource_dir();
