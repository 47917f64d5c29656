// The sync folder set-up and the sync settings dialogs of the Data Sync window.
#include "gui/datasync/sync_dialogs.h"

#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/config.h"
#include "gui/account/dialog_header.h"
#include "gui/account/event_selection_dialog.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/level_selector.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The framed box that holds a value and its button in both dialogs.
QFrame* value_frame(QWidget* parent, int margin_v) {
    // The frame comes back with an empty row layout. Callers reach that layout through
    // frame->layout() and add a label first, then a button. It is a QHBoxLayout, which the set-up
    // dialog relies on when it casts it.
    auto* frame = new QFrame(parent);
    frame->setObjectName("valueFrame");
    // The rule is tied to the object name because QLabel derives from QFrame: a bare QFrame
    // selector would also draw this border and background around the label inside.
    frame->setStyleSheet(QStringLiteral("QFrame#valueFrame { background: rgba(255,255,255,0.02);"
                                        " border: 1px solid rgba(255,255,255,0.08); border-radius: 8px; }"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, margin_v, 12, margin_v);
    row->setSpacing(10);
    return frame;
}

// A set value is dark with weight 600, whatever the second argument says. An unset one is muted
// with weight_unset: value_style(false, 500) gives 500, while value_style(false) keeps 600, so
// just the colour changes.
QString value_style(bool set, int weight_unset = 600) {
    return QStringLiteral("font-size: 12px; font-weight: %1; color: %2; background: transparent; border: none;")
        .arg(set ? 600 : weight_unset)
        .arg(set ? ORVI_DARK : ORVI_MUTED);
}

QLabel* dialog_title(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName("dialogTitle");
    l->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800; color: %1; background: transparent;").arg(ORVI_DARK));
    return l;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-size: 10px; font-weight: 700; letter-spacing: 1.2px; color: %1;"
                                    " background: transparent;")
                         .arg(ORVI_MUTED));
    return l;
}

QPushButton* frame_button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one
    // that has the focus. All the buttons of these two dialogs turn this off.
    b->setAutoDefault(false);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                    " padding: 6px 14px; font-size: 11px; font-weight: 700; }"
                                    "QPushButton:hover { background: %2; }")
                         .arg(ORVI_BLUE, ORVI_CYAN));
    return b;
}


}  // namespace

// --- sync folder set-up ------------------------------------------------------

SyncFolderSetupDialog::SyncFolderSetupDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("SyncFolderSetupDialog");
    setWindowTitle(QStringLiteral("Sync-Ordner einrichten"));
    setFixedWidth(480);
    // Built from objectName(), so the name has to be set before this call.
    setStyleSheet(account_dialog_style_sheet(objectName()));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 28, 32, 28);
    col->setSpacing(16);
    col->addWidget(dialog_title(QStringLiteral("Sync-Ordner auswählen"), this));

    // Rich text for the line height of 1.5, which style sheets do not offer.
    auto* text = new QLabel(QStringLiteral("<p style='line-height:150%'>Wähle einen lokalen Ordner, in dem die "
                                           "Event-Dateien aus der orvi Cloud gespeichert werden sollen.<br><br>"
                                           "Die Ordnerstruktur wird automatisch nach Events und Programmen "
                                           "organisiert.</p>"),
                            this);
    text->setObjectName("introText");
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(ORVI_BODY));
    col->addWidget(text);

    QFrame* frame = value_frame(this, 12);
    folder_label = plain_label(QStringLiteral("Kein Ordner ausgewählt"), frame);  // a path once chosen
    folder_label->setObjectName("folder_label");
    folder_label->setStyleSheet(value_style(false, 500));
    // Ignored takes the label's text width out of the layout's sums. A long path is then cut off
    // at the label's edge and neither widens the 480 px dialog nor squeezes the button; the
    // tooltip set in _choose_folder shows the whole path.
    folder_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folder_label->setMinimumWidth(0);
    frame->layout()->addWidget(folder_label);
    // setStretch belongs to the box layouts, not to QLayout, hence the cast. Index 0 is the label
    // just added. With stretch 1 it takes the width the button leaves, which it needs since its
    // own size hint is ignored.
    static_cast<QHBoxLayout*>(frame->layout())->setStretch(0, 1);
    choose_btn = new GradientButton(QStringLiteral("Ordner wählen..."), QStringLiteral("secondary"), frame);
    choose_btn->setAutoDefault(false);
    choose_btn->setFixedHeight(32);
    choose_btn->setMinimumHeight(32);
    choose_btn->setMinimumWidth(120);
    connect(choose_btn, &QPushButton::clicked, this, &SyncFolderSetupDialog::_choose_folder);
    frame->layout()->addWidget(choose_btn);
    col->addWidget(frame);
    col->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    skip_btn = new GradientButton(QStringLiteral("Überspringen"), QStringLiteral("ghost"), this);
    confirm_btn = new GradientButton(QStringLiteral("Bestätigen"), QStringLiteral("primary"), this);
    for (auto* b : {skip_btn, confirm_btn}) b->setAutoDefault(false);
    // Confirm stays off until _choose_folder has a folder, so confirming by this button means
    // selected_folder is not empty. The reverse does not hold: someone may pick a folder and then
    // skip, so a caller has to look at the dialog's result and not just at the string.
    confirm_btn->setEnabled(false);
    connect(skip_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_btn, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(skip_btn);
    buttons->addStretch(1);
    buttons->addWidget(confirm_btn);
    col->addLayout(buttons);
}

void SyncFolderSetupDialog::_choose_folder() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Sync-Ordner auswählen"), QDir::homePath(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled picker returns an empty string. An earlier choice then stays as it was, with its
    // label, and Confirm keeps its state.
    if (folder.isEmpty()) return;
    selected_folder = folder;
    folder_label->setText(folder);
    folder_label->setToolTip(plain_tooltip(folder));
    // Replaces the muted, lighter look of the placeholder with that of a set value.
    folder_label->setStyleSheet(value_style(true));
    confirm_btn->setEnabled(true);
}

// --- sync settings -------------------------------------------------------------

const std::vector<std::pair<QString, double>>& SyncSettingsDialog::SYNC_INTERVALS() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it. The second number is in seconds: "5 Min" is 300, "15
    // Min" is 900.
    static const std::vector<std::pair<QString, double>> levels = {
        {QStringLiteral("10s"), 10},    {QStringLiteral("30s"), 30},    {QStringLiteral("1 Min"), 60},
        {QStringLiteral("5 Min"), 300}, {QStringLiteral("15 Min"), 900}, {QStringLiteral("Manuell"), 0},
    };
    return levels;
}

// Two copies of the caller's record are taken. The handlers edit `config`, while `_before` stays
// untouched until a save succeeds and is what _save compares against to find the changed keys.
SyncSettingsDialog::SyncSettingsDialog(const ordered_json& cfg, QWidget* parent) : QDialog(parent), config(cfg), _before(cfg) {
    setObjectName("SyncSettingsDialog");
    setWindowTitle(QStringLiteral("Sync-Einstellungen"));
    setFixedWidth(480);
    setStyleSheet(account_dialog_style_sheet(objectName()));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(28, 24, 28, 24);
    col->setSpacing(14);
    col->addWidget(dialog_title(QStringLiteral("Sync-Einstellungen"), this));
    auto* rule = new QFrame(this);
    rule->setObjectName("rule");
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("QFrame#rule { background: rgba(255,255,255,0.06); border: none; }"));
    col->addWidget(rule);

    col->addWidget(caption(QStringLiteral("EVENT"), this));
    QFrame* event_frame = value_frame(this, 10);
    const QString event_name = config_string(config, "event_name");
    event_label = plain_label(event_name.isEmpty() ? QStringLiteral("Kein Event") : event_name, event_frame);
    event_label->setObjectName("event_label");
    event_label->setWordWrap(true);
    // The placeholder gets the same look as a real name, so _change_event has to replace the text
    // alone.
    event_label->setStyleSheet(value_style(true));
    // Unlike the path in the set-up dialog, the text here wraps onto further lines, and the label
    // expands to push the button to the right edge.
    event_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    event_frame->layout()->addWidget(event_label);
    change_event_btn = frame_button(QStringLiteral("Wechseln"), event_frame);
    connect(change_event_btn, &QPushButton::clicked, this, &SyncSettingsDialog::_change_event);
    event_frame->layout()->addWidget(change_event_btn);
    col->addWidget(event_frame);

    col->addWidget(caption(QStringLiteral("SYNC-ORDNER"), this));
    QFrame* folder_frame = value_frame(this, 10);
    // Left empty and without a style here: _show_folder sets both below, by the same path that
    // later changes take.
    folder_label = plain_label(QString(), folder_frame);
    folder_label->setObjectName("folder_label");
    folder_label->setWordWrap(true);
    folder_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    folder_frame->layout()->addWidget(folder_label);
    change_folder_btn = frame_button(QStringLiteral("Ändern"), folder_frame);
    connect(change_folder_btn, &QPushButton::clicked, this, &SyncSettingsDialog::_change_folder);
    folder_frame->layout()->addWidget(change_folder_btn);
    col->addWidget(folder_frame);
    _show_folder(config_string(config, "sync_folder"));

    col->addWidget(caption(QStringLiteral("INTERVALL"), this));
    // The contains() test matters because operator[] on a non-const JSON object inserts a null for
    // a missing key. That would put a key into `config` that `_before` lacks. Without a stored
    // interval the selector gets 60, the "1 Min" entry.
    const ordered_json interval =
        config.contains("sync_interval_seconds") ? config["sync_interval_seconds"] : ordered_json(60);
    interval_selector = new LevelSelector(QStringLiteral("Sync-Intervall"), SYNC_INTERVALS(), interval, this);
    col->addWidget(interval_selector);
    col->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    cancel_btn = new GradientButton(QStringLiteral("Abbrechen"), QStringLiteral("ghost"), this);
    save_btn = new GradientButton(QStringLiteral("Speichern"), QStringLiteral("primary"), this);
    for (auto* b : {cancel_btn, save_btn}) b->setAutoDefault(false);
    // Cancelling needs no undo, as the edits so far sit in the dialog's own copy.
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn, &QPushButton::clicked, this, &SyncSettingsDialog::_save);
    buttons->addWidget(cancel_btn);
    buttons->addStretch(1);
    buttons->addWidget(save_btn);
    col->addLayout(buttons);

    // Done last, because the size hint covers just what the layout holds at that moment: all rows
    // and the folder text have to be in place first.
    setFixedHeight(sizeHint().height());
}

// Updates the label alone; storing the folder in `config` is left to the caller. An empty string
// shows the placeholder in the muted colour, a path shows in the dark one.
void SyncSettingsDialog::_show_folder(const QString& folder) {
    folder_label->setText(folder.isEmpty() ? QStringLiteral("Nicht eingerichtet") : folder);
    folder_label->setStyleSheet(value_style(!folder.isEmpty()));
}

void SyncSettingsDialog::_change_event() {
    if (!token_exists()) return;
    // Declared outside the try block so that the block covers just the creation of the client. An
    // exception from the event dialog further down is therefore not swallowed by this catch.
    std::shared_ptr<BubbleClient> bubble;
    try {
        bubble = std::make_shared<BubbleClient>(json_str(config, "proxy_url"), get_token());
    } catch (const std::exception&) {
        return;  // no key or no sign-in: silently nothing
    }
    EventSelectionDialog dialog(bubble, this);
    // exec() blocks until the event dialog closes. Up to here `config` has not been touched, so
    // leaving without a choice keeps the old event and stage.
    if (dialog.exec() != QDialog::Accepted) return;
    // The four keys are replaced together, so the stage in the record belongs to the same
    // selection as the event. toStdString() yields UTF-8, the encoding the JSON library expects.
    // Nothing reaches the file before _save.
    config["event_id"] = dialog.selected_event_id.toStdString();
    config["event_name"] = dialog.selected_event_name.toStdString();
    config["stage_id"] = dialog.selected_stage_id.toStdString();
    config["stage_name"] = dialog.selected_stage_name.toStdString();
    event_label->setText(dialog.selected_event_name.isEmpty() ? QStringLiteral("Kein Event") : dialog.selected_event_name);
}

void SyncSettingsDialog::_change_folder() {
    // Read from the working copy, so a second visit starts in the folder picked a moment ago even
    // though it is not saved yet. With no folder set the picker starts in the home directory.
    QString start = config_string(config, "sync_folder");
    if (start.isEmpty()) start = QDir::homePath();
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Sync-Ordner"), start, QFileDialog::ShowDirsOnly);
    // Cancelling the picker gives an empty string and leaves the stored folder alone; this handler
    // therefore cannot clear the folder.
    if (folder.isEmpty()) return;
    config["sync_folder"] = folder.toStdString();
    _show_folder(folder);
}

void SyncSettingsDialog::_save() {
    // The interval is read from the selector here and not on each change, unlike event and folder,
    // which are in `config` already. The cast stores it as a whole number: "15 Min" becomes 900,
    // not 900.0.
    config["sync_interval_seconds"] = static_cast<int>(interval_selector->value());
    try {
        // Only what this dialog changed: another window's settings saved meanwhile stay.
        save_config_changes(_before, config);
        // Reached when the write went through. If it throws, `_before` still holds the old record,
        // so another press on Save finds the same differences again. Example: going from 60 to 300
        // leaves sync_interval_seconds as the difference to write until that succeeds.
        _before = config;
    } catch (const std::exception&) {
        // The same report as any failure escaping a handler; the dialog stays open.
        _qt_exception_hook(QStringLiteral("SyncSettingsDialog::_save"));
        return;
    }
    // Emitted before accept(), so directly connected slots run while the dialog still exists and
    // its `config` already holds the new interval. A failed write returns above and does not get
    // here.
    emit saved();
    accept();
}
