#pragma once
#include <QString>

// Shows the file selected in the desktop's file manager without waiting for it: on
// Linux through org.freedesktop.FileManager1.ShowItems on the session bus, falling
// back to opening the file's folder; on macOS "open -R"; on Windows "explorer /select,".
void reveal_in_file_manager(const QString& path);
