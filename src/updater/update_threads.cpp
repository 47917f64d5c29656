/*
 * Runs the blocking check and download calls off the caller's thread and turns their return values
 * and exceptions into signals. UpdateInfo is registered as a meta type before the first check
 * thread exists, since queued signals need it to copy their argument.
 */
#include "updater/update_threads.h"

#include "core/http.h"
#include "updater/update_download.h"

namespace {
const int registered = [] {
    qRegisterMetaType<UpdateInfo>("UpdateInfo");
    return 0;
}();
}  // namespace

UpdateCheckThread::UpdateCheckThread(QObject* parent) : QThread(parent) { (void)registered; }

void UpdateCheckThread::run() {
    const auto info = check_for_update();
    if (info) emit update_available(*info);
    else emit no_update();
}

UpdateDownloadThread::UpdateDownloadThread(const QString& u, const QString& d, QObject* parent)
    : QThread(parent), url(u), digest(d) {}

void UpdateDownloadThread::run() {
    try {
        const std::string path = download_update(
            url.toStdString(), digest.toStdString(), [this](int p) { emit progress(p); }, &_cancel);
        // The flag is read again after the transfer: a cancel that comes too late to stop it still
        // suppresses the result.
        if (!_cancel) emit done(QString::fromStdString(path));
    } catch (const UpdateNotVerified& e) {
        if (!_cancel) emit not_verified(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        if (!_cancel) emit failed(QString::fromStdString(e.what()));
    }
}
