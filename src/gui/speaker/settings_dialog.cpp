/*
 * Lets the user view the key, event and stage and change the detection parameters held in the
 * caller's configuration. The constructor fills the controls once; a changed level reaches the
 * configuration only through the save button, where _on_save_clicked calls _save and shows a
 * failure in the dialog. _save works on a copy, writes the file, and only then replaces the shared
 * record, emits `saved` and closes. The key and event buttons bypass this: they hand over to the
 * parent window, if it is an OrviSpeakerApp, and drop unsaved levels when the dialog closes.
 */
#include "gui/speaker/settings_dialog.h"

#include "backend/token_store.h"
#include "core/config.h"
#include "gui/account/dialog_header.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/level_selector.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/speaker_dialogs.h"
#include "speaker/speaker_types.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const LevelSelector::Levels CONFIDENCE_LEVELS = {
    {"Sehr niedrig", 0.35}, {"Niedrig", 0.45}, {"Mittel", 0.55}, {"Hoch", 0.65}, {"Sehr hoch", 0.75}};
const LevelSelector::Levels COOLDOWN_LEVELS = {{"0.5s", 0.5}, {"1s", 1.0}, {"2s", 2.0}, {"3s", 3.0}, {"5s", 5.0}};
// The label is in seconds, the number in milliseconds to suit program_poll_interval_ms: "20s" goes
// with 20000.
const LevelSelector::Levels POLL_LEVELS = {
    {"5s", 5000}, {"10s", 10000}, {"20s", 20000}, {"30s", 30000}, {"60s", 60000}};
// A higher sensitivity is a lower threshold of mean pixel change.
const LevelSelector::Levels LIP_LEVELS = {
    {"Sehr hoch", 10.0}, {"Hoch", 17.0}, {"Mittel", 25.0}, {"Niedrig", 35.0}, {"Sehr niedrig", 50.0}};

const QString BULLETS = QStringLiteral("••••••••");

// A missing setting comes back as a null value instead of an exception, and the selector that
// receives it has to cope with that. The configuration itself gains no entry from the lookup.
ordered_json value_of(const ordered_json& config, const char* key) {
    const auto it = config.find(key);
    return it != config.end() ? *it : ordered_json();
}

QLabel* section_heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text.toUpper(), parent);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; font-weight: 700; letter-spacing: 1.2px; "
                                    "background: transparent;")
                         .arg(ORVI_MUTED));
    return l;
}

// The family is added for the key card alone, which keeps it for its error texts too.
QString card_text_style(const QString& colour, bool mono) {
    return QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;%2")
        .arg(colour, mono ? QStringLiteral(" font-family: \"Menlo\", \"DejaVu Sans Mono\", monospace;") : QString());
}

// A card (white at 2 %, hairline border, radius 8) holding a text and, at the
// right, a 32 px high button. `text_stretch` 0 puts a stretch between them.
QFrame* settings_card(QLabel* text, int text_stretch, GradientButton* button, QWidget* parent) {
    // The label and the button may arrive without a parent: adding them to the card's layout makes
    // them its children, so they are deleted with it.
    auto* card = new QFrame(parent);
    card->setObjectName("settingsCard");
    // The rule is bound to the object name because QLabel is itself a QFrame; a plain QFrame rule
    // would draw the border around the text as well.
    card->setStyleSheet(QStringLiteral("QFrame#settingsCard { background: rgba(255,255,255,0.02); "
                                       "border: 1px solid rgba(255,255,255,0.08); border-radius: 8px; }"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(text, text_stretch);
    if (text_stretch == 0) row->addStretch();
    button->setFixedHeight(32);
    row->addWidget(button);
    return card;
}

}  // namespace

// Four characters from each end would give away a key of up to eight completely, so such a key is
// masked as a whole. The bullets do not grow with the key: "abcd1234wxyz" becomes
// "abcd••••••••wxyz".
QString masked_key(const QString& key) {
    if (key.size() <= 8) return BULLETS;
    return key.left(4) + BULLETS + key.right(4);
}

// Binds `config` to the caller's record without a copy, so that record must outlive the dialog.
SettingsDialog::SettingsDialog(ordered_json& _config, QWidget* parent) : QDialog(parent), config(_config) {
    setObjectName("SettingsDialog");
    setWindowTitle(QStringLiteral("Einstellungen"));
    setMinimumWidth(520);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Needs the object name set above, as the shared style is built from it. The arg() call
    // belongs to the check box part alone, where both %1 take the blue.
    setStyleSheet(account_dialog_style_sheet(objectName()) +
                  QStringLiteral("\nQCheckBox::indicator { width: 18px; height: 18px; border-radius: 5px;"
                                 " border: 1.5px solid rgba(255,255,255,0.25); background: rgba(255,255,255,0.04); }"
                                 "\nQCheckBox::indicator:checked { background: %1; border-color: %1; }")
                      .arg(ORVI_BLUE));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 32, 32, 32);
    col->setSpacing(14);

    // 1. title and divider
    auto* title = new QLabel(QStringLiteral("Einstellungen"), this);
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 18px; font-weight: 800; background: transparent;").arg(ORVI_DARK));
    col->addWidget(title);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.06); border: none;"));
    col->addWidget(divider);

    // 2. account key
    col->addWidget(section_heading(QStringLiteral("Account-Key"), this));
    key_label = new QLabel;
    key_label->setObjectName("key_label");
    // A missing key and a failing store get different texts, but neither keeps the dialog from
    // opening, so a key can still be entered through "Ändern".
    try {
        key_label->setText(masked_key(QString::fromStdString(get_token())));
        key_label->setStyleSheet(card_text_style(ORVI_DARK, true));
    } catch (const KeyNotFoundError&) {
        key_label->setText(QStringLiteral("Kein Schlüssel hinterlegt"));
        key_label->setStyleSheet(card_text_style(ERROR, true));
    } catch (const std::exception&) {
        key_label->setText(QStringLiteral("Nicht verfügbar"));
        key_label->setStyleSheet(card_text_style(ERROR, true));
    }
    change_key_btn = new GradientButton(QStringLiteral("Ändern"), QStringLiteral("secondary"));
    change_key_btn->setMinimumWidth(80);
    connect(change_key_btn, &QPushButton::clicked, this, &SettingsDialog::_change_key);
    col->addWidget(settings_card(key_label, 0, change_key_btn, this));

    // 3. event and stage
    col->addWidget(section_heading(QStringLiteral("Event"), this));
    QString event = config_string(config, "event_name");
    QString stage = config_string(config, "stage_name");
    if (event.isEmpty()) event = QStringLiteral("Kein Event ausgewählt");
    if (stage.isEmpty()) stage = QStringLiteral("Keine Bühne");
    // One arg() call fills both places. With two chained calls a "%2" inside an event name would
    // be replaced by the stage.
    event_label = plain_label(QStringLiteral("%1  ·  %2").arg(event, stage));
    event_label->setObjectName("event_label");
    event_label->setStyleSheet(card_text_style(ORVI_DARK, false));
    change_event_btn = new GradientButton(QStringLiteral("Wechseln"), QStringLiteral("secondary"));
    change_event_btn->setMinimumWidth(90);
    connect(change_event_btn, &QPushButton::clicked, this, &SettingsDialog::_change_event);
    // Factor 1 gives the free width to the event text, which can be long.
    col->addWidget(settings_card(event_label, 1, change_event_btn, this));

    // 4. recognition
    col->addWidget(section_heading(QStringLiteral("Erkennung"), this));
    f__confidence = new LevelSelector(QStringLiteral("Erkennungsgenauigkeit"), CONFIDENCE_LEVELS,
                                      value_of(config, "confidence_threshold"), this);
    f__cooldown = new LevelSelector(QStringLiteral("Cooldown (Sekunden)"), COOLDOWN_LEVELS,
                                    value_of(config, "cooldown_seconds"), this);
    f__poll = new LevelSelector(QStringLiteral("Programm-Polling"), POLL_LEVELS,
                                value_of(config, "program_poll_interval_ms"), this);
    col->addWidget(f__confidence);
    col->addWidget(f__cooldown);
    col->addWidget(f__poll);

    // 5. mouth-movement mode
    col->addWidget(section_heading(QStringLiteral("Modus"), this));
    auto* lip_row = new QHBoxLayout;
    auto* lip_text = new QLabel(QStringLiteral("Mundbewegungserkennung (Spracherkennung)"), this);
    lip_text->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;").arg(ORVI_BODY));
    lip_row->addWidget(lip_text, 1);
    f_lip = new QCheckBox(this);
    f_lip->setCursor(Qt::PointingHandCursor);
    f_lip->setChecked(config_bool(config, "lip_detection", false));
    lip_row->addWidget(f_lip);
    col->addLayout(lip_row);
    auto* hint = new QLabel(QStringLiteral("Aktiviert nur dann den Speaker wenn Mundbewegung erkannt wird."), this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(ORVI_MUTED));
    col->addWidget(hint);
    // Not tied to the check box: the threshold can be chosen and is saved while the mode is off.
    f__lip_threshold = new LevelSelector(QStringLiteral("Empfindlichkeit Mundbewegung"), LIP_LEVELS,
                                         value_of(config, "lip_threshold"), this);
    col->addWidget(f__lip_threshold);

    // A failed write of the configuration is shown here; the dialog stays open.
    error_label = plain_label(QString(), this);  // quotes the failure
    error_label->setObjectName("error_label");
    error_label->setWordWrap(true);
    error_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;").arg(ERROR));
    // A hidden label takes no room in the layout; _on_save_clicked shows it when there is a
    // failure.
    error_label->hide();
    col->addWidget(error_label);

    // 6. buttons
    col->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    cancel_btn = new GradientButton(QStringLiteral("Abbrechen"), QStringLiteral("ghost"), this);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    save_btn = new GradientButton(QStringLiteral("Speichern"), QStringLiteral("primary"), this);
    connect(save_btn, &QPushButton::clicked, this, &SettingsDialog::_on_save_clicked);
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter in the dialog could
    // press one of them, such as "Ändern".
    for (auto* b : {change_key_btn, change_event_btn, cancel_btn, save_btn}) b->setAutoDefault(false);
    buttons->addWidget(cancel_btn);
    buttons->addStretch();
    buttons->addWidget(save_btn);
    col->addLayout(buttons);

    adjustSize();
}

void SettingsDialog::_save() {
    ordered_json updated = config;
    updated["confidence_threshold"] = f__confidence->value();
    updated["cooldown_seconds"] = f__cooldown->value();
    // Stored as a whole number, 20000 and not 20000.0.
    updated["program_poll_interval_ms"] = int(f__poll->value());
    updated["lip_detection"] = f_lip->isChecked();
    updated["lip_threshold"] = f__lip_threshold->value();
    // Only the detection settings, over what the file holds now (other windows'
    // settings stay). Throws FileError; `config` stays unchanged then.
    save_config_keys(updated, {"confidence_threshold", "cooldown_seconds", "program_poll_interval_ms",
                               "lip_detection", "lip_threshold"});
    // Assigned before the signal, so a slot that reads the caller's record already finds the new
    // values.
    config = std::move(updated);
    emit saved(config);
    accept();
}

// Keeps the exception inside the slot, since Qt does not support one passing through its event
// loop. The dialog stays open with the chosen levels for another try; on success _save has already
// closed it.
void SettingsDialog::_on_save_clicked() {
    try {
        _save();
    } catch (const std::exception& e) {
        error_label->setText(
            QStringLiteral("Einstellungen nicht gespeichert: %1").arg(QString::fromUtf8(e.what()).left(160)));
        error_label->show();
        // The error text needs room, so the dialog is fitted to its content again.
        adjustSize();
    }
}

// Without an OrviSpeakerApp as parent nothing happens and the dialog stays open.
void SettingsDialog::_change_event() {
    QPointer<OrviSpeakerApp> window = qobject_cast<OrviSpeakerApp*>(parentWidget());
    if (!window) return;
    accept();
    // The event dialog opens once this dialog's own run has ended.
    QTimer::singleShot(0, window, [window] {
        if (window) window->_open_event_dialog();
    });
}

// Both an empty result and a result holding an empty client leave the dialog open and unchanged.
void SettingsDialog::_change_key() {
    const auto client = run_account_key_dialog(this, config_string(config, "proxy_url"));
    if (!client || !*client) return;
    // The window takes the client before the dialog closes; with another kind of parent only the
    // closing remains. The key label needs no refresh, as it is read anew when the next dialog is
    // built.
    if (auto* window = qobject_cast<OrviSpeakerApp*>(parentWidget())) window->_on_key_changed(*client);
    accept();
}
