#pragma once
// The launcher "orvi Tools": a fixed 720 × 560 frameless glassy window with the two
// tool tiles, the language switch and the account-key button. It keeps the tool
// windows it opened alive until they are destroyed; closing it leaves them running.
#include "gui/shell/frameless_window.h"

#include <QList>
#include <QString>
#include <functional>

class QLabel;
class QMenu;
class QPushButton;

class LauncherWindow : public FramelessWindow {
    Q_OBJECT
public:
    explicit LauncherWindow(QWidget* parent = nullptr);

private:
    // Tests reach the widgets and the list of tool windows through this class.
    friend class LauncherWindowTestAccess;

    // A tool tile (named "toolTile"): the icon square over the title; a press with
    // any button runs `action` at once. `key` is the title's translation key.
    QWidget* _tool_tile(const QString& key, const QString& icon, std::function<void()> action);

    // The language menu (one item per language, the configured one checked).
    QMenu* _build_language_menu();
    void _show_language_popup();
    void _on_lang_changed(const QString& code);
    void _set_lang_button(const QString& code);

    bool _has_account_key() const;
    void _refresh_key_button();
    void _open_key_dialog();

    void _open_speaker_detection();
    void _open_sync();
    // "raise", "new" or "cancel".
    QString _ask_open_mode(const QString& tool_name, int existing_count);
    void _adopt_child(QWidget* w);

    // The tool windows this launcher opened, in opening order, until they are
    // destroyed (a closed window stays listed until its deferred deletion).
    QList<QWidget*> _child_windows;
    // Those of type T still open (shown, also minimised), in opening order.
    template <class T>
    QList<T*> _open_windows() const {
        QList<T*> out;
        for (QWidget* w : _child_windows)
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) out.append(t);
        return out;
    }

    QPushButton* _lang_btn = nullptr;
    QPushButton* _key_btn = nullptr;
    QLabel* _title_lbl = nullptr;
    QLabel* _logo_lbl = nullptr;
    QLabel* _version_lbl = nullptr;
    QWidget* _tool_speaker_tile = nullptr;
    QWidget* _tool_sync_tile = nullptr;
};
