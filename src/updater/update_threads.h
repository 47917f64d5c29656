#pragma once
// The worker threads of the updater: one check, one download. They report only
// through queued signals; an owner that lets go of one retires it (retire_thread),
// which deletes it once it has finished.
#include "updater/update_check.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>

Q_DECLARE_METATYPE(UpdateInfo)

// Runs check_for_update once.
class UpdateCheckThread : public QThread {
    Q_OBJECT
public:
    explicit UpdateCheckThread(QObject* parent = nullptr);

signals:
    void update_available(const UpdateInfo& info);
    void no_update();

protected:
    void run() override;
};

// Runs download_update with the URL and digest given at construction.
class UpdateDownloadThread : public QThread {
    Q_OBJECT
public:
    UpdateDownloadThread(const QString& url, const QString& digest, QObject* parent = nullptr);
    // Stops the transfer; the download's folder is removed and no signal follows.
    void cancel() { _cancel = true; }
    bool cancelled() const { return _cancel; }
    const QString url;
    const QString digest;

signals:
    void progress(int percent);
    void done(const QString& path);  // downloaded and verified
    void failed(const QString& error);
    // Refused without a verified file (UpdateNotVerified); the text begins with
    // "Update nicht verifiziert".
    void not_verified(const QString& error);

protected:
    void run() override;

private:
    std::atomic<bool> _cancel{false};
};
