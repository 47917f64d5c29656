// What the launcher does: language switch, account key, opening the tools.
#include "core/config.h"
#include "core/i18n.h"
#include "core/print.h"
#include "gui/datasync/sync_app.h"
#include "gui/launcher/launcher_window.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"
#include "gui/speaker/orvi_speaker_app.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "backend/token_store.h"
#include "gui/account/account_key_dialog.h"

namespace {
void bring_to_front(QWidget* w) {
    // show() alone does not restore a minimised window. Clearing just the minimised bit keeps the
    // others: a window that was maximised and then minimised comes back maximised.
    if (w->isMinimized()) w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
    // raise() changes the stacking order and activateWindow() asks for the keyboard focus; neither
    // does the other's work.
    w->raise();
    w->activateWindow();
}
}  // namespace

// --- language --------------------------------------------------------------

QMenu* LauncherWindow::_build_language_menu() {
    // Built anew for each popup, so the tick reflects the language stored at that time. The
    // launcher is the parent, but _show_language_popup disposes of the menu after use.
    auto* menu = new QMenu(this);
    menu->setObjectName("languageMenu");
    // The translucent background and the window flags belong together: without them the popup's
    // rectangular window or its system shadow would show behind the rounded corners.
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid rgba(255,255,255,0.1);"
                                       " border-radius: 12px; padding: 6px; }"
                                       "QMenu::item { padding: 10px 18px 10px 14px; font-size: 14px; font-weight: 600;"
                                       " color: %2; border-radius: 8px; background: transparent; }"
                                       "QMenu::item:selected { background: rgba(59,133,245,0.20); color: %3; }")
                            .arg(ORVI_SURFACE2, ORVI_DARK, ORVI_BLUE));
    // "de" gets the tick if the file cannot be read, and also if it holds no language, through the
    // default given to json_str.
    QString current = QStringLiteral("de");
    try {
        current = QString::fromStdString(json_str(load_config(), "language", "de"));
    } catch (const std::exception&) {
    }
    for (const Language& lang : LANGUAGES()) {
        const QString marker = lang.code == current ? QStringLiteral("✓  ") : QStringLiteral("    ");
        QAction* a = menu->addAction(LANGUAGE_FLAGS(lang.code) + QStringLiteral("   ") + marker + lang.name);
        // The code travels as the action's data, so the handler does not have to recover it from a
        // label made of flag, tick and name.
        a->setData(lang.code);
    }
    return menu;
}

void LauncherWindow::_show_language_popup() {
    QMenu* menu = _build_language_menu();
    // Opens at the button's lower left corner and blocks until the menu closes. The result is null
    // when the menu is dismissed without a choice.
    QAction* chosen = menu->exec(_lang_btn->mapToGlobal(_lang_btn->rect().bottomLeft()));
    // The action belongs to the menu, so its code is copied out before the menu is released. An
    // empty code stands for no choice.
    const QString code = chosen ? chosen->data().toString() : QString();
    menu->deleteLater();
    if (!code.isEmpty()) _on_lang_changed(code);
}

void LauncherWindow::_on_lang_changed(const QString& code) {
    bool known = false;
    for (const Language& lang : LANGUAGES()) known = known || lang.code == code;
    // A code outside LANGUAGES() is dropped before anything changes, so neither the running
    // language nor the file takes it over.
    if (code.isEmpty() || !known) return;
    // Comes before the texts are set further down, since t() is what fetches them in the new
    // language. Saving has its own try block, so a failed write does not keep the window from
    // being translated.
    set_language(code);
    _set_lang_button(code);
    try {
        // An unreadable file is left as it is (load_config throws). Otherwise only
        // "language" is written, under the file's lock over what the file holds
        // then, so a setting another window saves meanwhile stays.
        (void)load_config();
        ordered_json language = ordered_json::object();
        language["language"] = code.toStdString();
        save_config_keys(language, {"language"});
    } catch (const std::exception&) {
        // Not saved: the choice still holds for this run.
    }
    try {
        _title_lbl->setText(t("welcome_to_orvi_tools"));
        _refresh_key_button();
        for (QWidget* tile : {_tool_speaker_tile, _tool_sync_tile}) {
            const QString key = tile->property("translation_key").toString();
            // The tile does not keep a pointer to its title label, so the title is found by its
            // text: it is the label that matches the tile's key in one of the languages. With
            // "file_sync", a title still in the previous language matches that language's
            // translation and gets the new one, while the icon label, showing "↻", is passed over.
            // The loop stops at the first match.
            for (QLabel* lbl : tile->findChildren<QLabel*>()) {
                bool matches = false;
                for (const Language& lang : LANGUAGES()) matches = matches || lbl->text() == translation_in(lang.code, key);
                if (matches) {
                    lbl->setText(t(key));
                    break;
                }
            }
        }
    } catch (const std::exception&) {
    }
}

// --- account key -----------------------------------------------------------

bool LauncherWindow::_has_account_key() const {
    if (!MODULES_OK) return false;
    try {
        // The order matters: get_token() is asked only after token_exists() says yes. An empty
        // token counts as no key, and so does a store that throws, so callers get a plain yes or
        // no.
        return token_exists() && !get_token().empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Brings the key button in line with the token store and the current language. It has to run again
// whenever either may have changed: the constructor, the language switch and the key dialog each
// end up here.
void LauncherWindow::_refresh_key_button() {
    if (_has_account_key()) {
        _key_btn->setText(t("account_key_present"));
        _key_btn->setProperty("has_key", true);
        _key_btn->setStyleSheet(QStringLiteral("QPushButton { background: rgba(34,197,94,0.12); color: %1;"
                                               " border: 1px solid rgba(34,197,94,0.35); border-radius: 14px;"
                                               " padding: 5px 14px; font-size: 12px; font-weight: 700; }"
                                               "QPushButton:hover { background: rgba(34,197,94,0.20); }")
                                    .arg(SUCCESS));
    } else {
        _key_btn->setText(t("account_key_missing"));
        _key_btn->setProperty("has_key", false);
        _key_btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                               " border-radius: 14px; padding: 5px 14px; font-size: 12px;"
                                               " font-weight: 700; }"
                                               "QPushButton:hover { background: %2; }")
                                    .arg(ORVI_BLUE, ORVI_CYAN));
    }
    // Room for the whole text in its bold face (the style's font is not the one
    // the size hint measures with).
    QFont bold(QStringLiteral("Manrope"));
    // These values repeat the font size of 12px and the weight 700 from both style sheets above,
    // and the 14 below repeats their side padding. They have to change together, or the text may
    // no longer fit.
    bold.setPixelSize(12);
    bold.setWeight(QFont::Bold);
    // Measured after the text is set. A text 100 px wide gives 100 + 2 * 14 + 8 = 136; the 8
    // leaves room for the border and a little slack.
    _key_btn->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(_key_btn->text()) + 2 * 14 + 8);
}

void LauncherWindow::_open_key_dialog() {
    if (!MODULES_OK) return;
    try {
        QString proxy_url;
        // An inner try block of its own: with an unreadable configuration the dialog still opens,
        // with an empty proxy_url.
        try {
            proxy_url = QString::fromStdString(json_str(load_config(), "proxy_url"));
        } catch (const std::exception&) {
        }
        AccountKeyDialog dialog(proxy_url, this);
        dialog.exec();
    } catch (const std::exception& e) {
        print_line(QStringLiteral("  Account-Key-Dialog fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())));
    }
    // Runs after saving, cancelling and failing alike, because the button's state is read from the
    // store again and not taken from the dialog's result.
    _refresh_key_button();
}

// --- tools -----------------------------------------------------------------

void LauncherWindow::_adopt_child(QWidget* w) {
    // Closing such a window deletes it, so it has to be created with new, and nothing may use its
    // pointer after that. The list stays correct through the destroyed signal below.
    w->setAttribute(Qt::WA_DeleteOnClose);
    // When destroyed is emitted the window's own class is already torn down, so the lambda uses w
    // as a value to compare and does not call into it. Giving `this` as context ends the
    // connection together with the launcher.
    connect(w, &QObject::destroyed, this, [this, w] { _child_windows.removeAll(w); });
    _child_windows.append(w);
    w->showMaximized();
}

void LauncherWindow::_open_speaker_detection() {
    const QList<OrviSpeakerApp*> open = _open_windows<OrviSpeakerApp>();
    // One speaker window at a time is opened from here: if one exists it is brought forward, with
    // no question asked.
    if (!open.isEmpty()) {
        bring_to_front(open.first());
        return;
    }
    _adopt_child(new OrviSpeakerApp);
}

void LauncherWindow::_open_sync() {
    QList<SyncApp*> open = _open_windows<SyncApp>();
    if (open.isEmpty()) {
        _adopt_child(new SyncApp(false, {}));
        return;
    }
    const QString mode = _ask_open_mode(QStringLiteral("Dateisynchronisierung"), int(open.size()));
    // Cancelling the question ends here, with no window opened or moved.
    if (mode != "raise" && mode != "new") return;
    // The question ran an event loop: a window may have closed (or been deleted)
    // meanwhile, so only the windows still open count from here on.
    open = _open_windows<SyncApp>();
    // With the last window gone there is nothing to raise, and last() must not be called on an
    // empty list. Both answers then lead to the same start as with no window open at the outset.
    if (open.isEmpty()) {
        _adopt_child(new SyncApp(false, {}));
        return;
    }
    if (mode == "raise") {
        bring_to_front(open.last());
        return;
    }
    // Collects the events the open windows are working on for the new one. With two windows open,
    // one on event "A" and one with no event yet, the list is just "A".
    QStringList excluded;
    for (SyncApp* s : open) {
        const QString id = QString::fromStdString(json_str(s->config(), "event_id"));
        if (!id.isEmpty()) excluded.append(id);
    }
    _adopt_child(new SyncApp(true, excluded));
}

QString LauncherWindow::_ask_open_mode(const QString& tool_name, int existing_count) {
    QMessageBox box(this);
    show_plain(&box);
    box.setObjectName("openModeBox");
    box.setWindowTitle(QStringLiteral("%1 ist bereits geöffnet").arg(tool_name));
    box.setIcon(QMessageBox::Question);
    box.setText(QStringLiteral("%1 läuft bereits (%2 Fenster offen).").arg(tool_name).arg(existing_count));
    box.setInformativeText(QStringLiteral(
        "Möchtest du das bestehende Fenster in den Vordergrund holen, oder parallel ein weiteres Fenster öffnen?"));
    QPushButton* raise_btn = box.addButton(QStringLiteral("Bestehendes öffnen"), QMessageBox::AcceptRole);
    QPushButton* new_btn = box.addButton(QStringLiteral("Neues Fenster"), QMessageBox::ActionRole);
    // As the one button with the reject role it also answers Escape and the window's close button,
    // so these end in "cancel" too.
    box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Enter picks the existing window, and the :default rule of the style sheet colours this
    // button.
    box.setDefaultButton(raise_btn);
    box.setStyleSheet(QStringLiteral(
                          "QMessageBox { background: %1; }"
                          "QMessageBox QLabel { color: %2; background: transparent; }"
                          "QMessageBox QPushButton { background: rgba(255,255,255,0.06); color: %2;"
                          " border: 1px solid rgba(255,255,255,0.12); border-radius: 8px; padding: 8px 18px;"
                          " font-size: 13px; font-weight: 600; min-width: 130px; }"
                          "QMessageBox QPushButton:hover { background: rgba(59,133,245,0.18); border: 1px solid %3; }"
                          "QMessageBox QPushButton:default { background: %3; color: white; border: none; }")
                          .arg(ORVI_SURFACE, ORVI_DARK, ORVI_BLUE));
    box.exec();
    // The buttons are custom ones, so the answer is told by comparing pointers, not by the return
    // value of exec(). They belong to the box, which lives until this function returns.
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == raise_btn) return QStringLiteral("raise");
    if (clicked == new_btn) return QStringLiteral("new");
    return QStringLiteral("cancel");
}
