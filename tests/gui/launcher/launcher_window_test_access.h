#pragma once
// What the launcher's tests reach inside the window: its widgets (to click and to
// read), the tool windows it keeps, and the steps a person cannot take one by one
// through the widgets (a language code the menu does not offer, the key button
// refreshed after a key was stored behind the window's back).
#include "gui/launcher/launcher_window.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>

class LauncherWindowTestAccess {
public:
    static QPushButton* lang_button(LauncherWindow& w) { return w._lang_btn; }
    static QPushButton* key_button(LauncherWindow& w) { return w._key_btn; }
    static QLabel* title_label(LauncherWindow& w) { return w._title_lbl; }
    static QLabel* logo_label(LauncherWindow& w) { return w._logo_lbl; }
    static QLabel* version_label(LauncherWindow& w) { return w._version_lbl; }
    static QWidget* speaker_tile(LauncherWindow& w) { return w._tool_speaker_tile; }
    static QWidget* sync_tile(LauncherWindow& w) { return w._tool_sync_tile; }

    // The tool windows the launcher opened and still holds, in opening order.
    static const QList<QWidget*>& child_windows(const LauncherWindow& w) { return w._child_windows; }

    static bool has_account_key(const LauncherWindow& w) { return w._has_account_key(); }
    static void refresh_key_button(LauncherWindow& w) { w._refresh_key_button(); }
    static void change_language(LauncherWindow& w, const QString& code) { w._on_lang_changed(code); }
};
