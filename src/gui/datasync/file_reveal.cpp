/*
 * Hands a path to the platform's file manager and returns without knowing the outcome. The
 * platform is chosen at compile time; only the D-Bus branch learns of a failure, and it then opens
 * the containing folder through open_folder_of.
 */
#include "gui/datasync/file_reveal.h"

#include "core/print.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
namespace {

void open_folder_of(const QString& path) {
    // Drops the last path part: "/a/b/c.pdf" opens "/a/b".
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!QDesktopServices::openUrl(folder)) print_line(QString("  openUrl failed for %1").arg(folder.toLocalFile()));
}

}  // namespace
#endif

void reveal_in_file_manager(const QString& path) {
#if defined(Q_OS_MACOS)
    QProcess::startDetached("open", {"-R", path});
#elif defined(Q_OS_WIN)
    QProcess::startDetached("explorer", {"/select,", QDir::toNativeSeparators(path)});
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open_folder_of(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems expects a list of file URIs, not plain paths, so the path is converted first.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // No answer within 3000 ms counts as an error and also leads to the folder. The watcher has no
    // parent, so the callback must delete it, through deleteLater because the watcher is still
    // emitting its signal there.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* w) {
        if (w->isError()) open_folder_of(path);
        w->deleteLater();
    });
#endif
}
