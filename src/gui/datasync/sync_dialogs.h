#pragma once
// The two modal dialogs of the Data Sync window: the sync folder set-up on a first
// start, and the sync settings (event, sync folder, interval). The window runs them
// and decides what to do with their results.
#include "core/json_io.h"

#include <QDialog>
#include <QString>
#include <utility>
#include <vector>

class GradientButton;
class LevelSelector;
class QLabel;

// Asks for the local folder the event's files are synced into. Stores nothing:
// when accepted, `selected_folder` holds the choice.
class SyncFolderSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit SyncFolderSetupDialog(QWidget* parent = nullptr);

    QString selected_folder;  // empty until a folder is picked
    QLabel* folder_label = nullptr;
    GradientButton* choose_btn = nullptr;
    GradientButton* skip_btn = nullptr;
    GradientButton* confirm_btn = nullptr;  // enabled once a folder is picked

public slots:
    // The system's folder picker; a picked folder becomes `selected_folder`.
    void _choose_folder();
};

// Shows and changes the event, the sync folder and the sync interval of a Data Sync
// window. Works on a copy of the window's configuration record: event, folder and
// interval changes stay in `config` until Save writes the keys this dialog changed
// into the configuration file (over what other windows saved meanwhile) and emits
// `saved`; the window then takes `config` as its record. Cancel leaves the window's
// record and the file as they were.
class SyncSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The intervals offered, in order (label, seconds); 0 syncs only when asked to.
    static const std::vector<std::pair<QString, double>>& SYNC_INTERVALS();

    SyncSettingsDialog(const ordered_json& config, QWidget* parent = nullptr);

    ordered_json config;  // the dialog's copy of the caller's record
    QLabel* event_label = nullptr;
    QLabel* folder_label = nullptr;
    LevelSelector* interval_selector = nullptr;
    QPushButton* change_event_btn = nullptr;
    QPushButton* change_folder_btn = nullptr;
    GradientButton* cancel_btn = nullptr;
    GradientButton* save_btn = nullptr;

public slots:
    // Signs in with the stored key and runs the event dialog; a chosen event goes
    // into the dialog's copy. Without a key or sign-in: nothing happens.
    void _change_event();
    // The folder picker, starting in the current sync folder.
    void _change_folder();
    // Stores the interval, writes the configuration, emits `saved`, closes accepted.
    // When the file cannot be written the failure is printed and the dialog stays.
    void _save();

signals:
    void saved();

private:
    void _show_folder(const QString& folder);
    ordered_json _before;  // the record as the dialog found it
};
