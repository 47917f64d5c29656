#pragma once
// The detection settings of the Speaker Detection window: the stored account key
// (masked) with "Ändern", the chosen event and stage with "Wechseln", and the
// detection parameters, each chosen from five named levels. "Speichern" writes
// the configuration and reports it through `saved`; the key and event buttons end
// the dialog without saving any level.
#include "core/json_io.h"

#include <QDialog>
#include <QString>

class GradientButton;
class LevelSelector;
class QCheckBox;
class QLabel;

// The key as the settings show it: its first four characters, eight "•" and its
// last four; eight "•" alone for a key of eight characters or fewer.
QString masked_key(const QString& key);

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `config` is the caller's configuration record; it is changed only by a save.
    SettingsDialog(ordered_json& config, QWidget* parent = nullptr);

    ordered_json& config;

    QLabel* key_label = nullptr;
    GradientButton* change_key_btn = nullptr;
    QLabel* event_label = nullptr;
    GradientButton* change_event_btn = nullptr;
    LevelSelector* f__confidence = nullptr;
    LevelSelector* f__cooldown = nullptr;
    LevelSelector* f__poll = nullptr;
    QCheckBox* f_lip = nullptr;
    LevelSelector* f__lip_threshold = nullptr;
    QLabel* error_label = nullptr;
    GradientButton* cancel_btn = nullptr;
    GradientButton* save_btn = nullptr;

    // Writes the selected values into `config`, saves the configuration file and
    // emits `saved`, then closes accepted. A failing write throws FileError and
    // leaves `config` as it was.
    void _save();
    // Closes accepted and opens the parent window's event dialog (no save).
    void _change_event();
    // Runs the key dialog; accepted: the parent window takes the new client and
    // this dialog closes accepted (no save). Cancelled: nothing changes.
    void _change_key();

signals:
    void saved(const ordered_json& config);

private:
    void _on_save_clicked();
};
