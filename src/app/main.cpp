// orvi Tools: the application object with its failure hook, the start-up steps,
// and the launcher.
#include "gui/launcher/launcher_window.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/resources.h"

#include "camera/camera_permission.h"
#include "core/heap_retention.h"
#include "core/print.h"
#include "face/face_models.h"

#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <QTimer>

namespace {

// "--check-install": starts as usual, shows the launcher, then prints where the
// program found its files and ends; exit code 1 when models or resources are
// missing. For checking an installation (the package test, support calls).
int check_install() {
    const auto models = find_face_models();
    const QString logo = resource_folder() + "/orvi_logo.svg";
    print_line(QStringLiteral("models: %1").arg(models ? QFileInfo(models->shape_predictor).absolutePath()
                                                       : face_models_problem()));
    print_line(QStringLiteral("resources: %1").arg(QFileInfo::exists(logo) ? resource_folder()
                                                                           : QStringLiteral("not found")));
    print_line(QStringLiteral("window icon: %1").arg(window_icon_path().isEmpty() ? QStringLiteral("not found")
                                                                                   : window_icon_path()));
    return models && QFileInfo::exists(logo) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    limit_heap_retention();
    // The application object carries the failure hook (OrviApplication::notify),
    // so it is created before anything else runs on the event loop.
    OrviApplication app(argc, argv);
    const bool checking = QCoreApplication::arguments().contains(QStringLiteral("--check-install"));
    if (!checking) request_camera_permission();  // answer not awaited
    prepare_application(app);
    QGuiApplication::setDesktopFileName(QStringLiteral("orvi-tools"));  // the menu entry's windows
    LauncherWindow launcher;
    launcher.show();
    if (checking) QTimer::singleShot(0, &app, [] { QCoreApplication::exit(check_install()); });
    const int code = app.exec();
    // Every worker thread is stopped and joined before the process ends. One that
    // does not end in time is named; the process then ends without running the
    // destructors that thread may still be using.
    if (finish_threads_at_quit() > 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
