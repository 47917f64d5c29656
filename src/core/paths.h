#pragma once
#include <QString>

// ~/.orvi and the files the shell keeps in it. Computed from the current HOME
// at each call, so tests can point HOME at a temporary folder.
QString orvi_dir();
QString CONFIG_PATH();
QString HISTORY_PATH();

// Creates ~/.orvi with its parents; no failure when it exists.
void ensure_orvi_dir();

// The folder that holds the program's own files (resources lie beside it).
QString resource_dir();
