#pragma once
// The dialog that shows a newer release's notes, downloads its asset with a
// progress bar, installs it and ends the application. The caller runs it modally.
//
// States: offered -> downloading -> installing -> quitting, or -> installation
// failed ("Schließen" only), or download failed ("Erneut versuchen" and "Später").
// Closing the dialog while a download runs cancels the update: the download stops,
// its folder is removed and nothing is installed.
#include "updater/update_check.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class UpdateDownloadThread;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(const UpdateInfo& update_info, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    const UpdateInfo update_info;
    QProgressBar* progress;
    QLabel* status_label;
    QPushButton* later_btn;    // "Später", after a failed installation "Schließen"
    QPushButton* install_btn;  // "Jetzt aktualisieren", after a failed download "Erneut versuchen"
    QLabel* notes_label = nullptr;  // the release notes; none when the release has none
    // Linux: the command that installs the downloaded package by hand, shown when
    // it could not be installed here; none before.
    QLineEdit* manual_command = nullptr;
    QPointer<UpdateDownloadThread> _dl_thread;

    // What a finished download is handed to, and how the application ends: the
    // installer of this system and QCoreApplication::quit unless replaced.
    std::function<bool(const QString& path)> install = nullptr;
    std::function<void()> quit_application = nullptr;

    void _start_download();
    void _on_download_done(const QString& path);
    void _on_download_failed(const QString& error);
    void _on_not_verified(const QString& error);

    // Escape, the window's close control and "Später" all end here.
    void reject() override;

    // A download was under way when the dialog was closed: the update is off.
    bool cancelled() const { return _cancelled; }

private:
    void cancel_download();
    void show_manual_install(const QString& path);
    bool _downloading = false;
    bool _cancelled = false;
    void set_status(const QString& text, bool error);
};
