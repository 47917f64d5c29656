#pragma once
// Look-up of the resource files that lie beside the program: the logo
// "orvi_logo.svg" and the window icon files.
#include <QPixmap>
#include <QString>

// The folder searched for resources: resource_dir() (core/paths.h) unless a
// folder was set with set_resource_folder (tests point it at other folders).
QString resource_folder();
void set_resource_folder(const QString& dir);  // empty: back to resource_dir()

// "orvi_logo.svg" rendered into a transparent pixmap of the given size; a null
// pixmap when the file is missing or cannot be rendered.
QPixmap logo_pixmap(int width, int height);

// The first of "orvi.icns", "orvi.ico", "orvi_icon.png" that exists in the
// resource folder, or an empty text when none does.
QString window_icon_path();
