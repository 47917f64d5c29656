#pragma once
// Screenshots of windows and dialogs for the window tests (they are looked at).
#include <QString>

class QWidget;

// Saves a grab of the widget as build/screens/<name>.png and returns the path.
QString save_screenshot(QWidget* w, const QString& name);
