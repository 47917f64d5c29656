// orvi Tools: the application object with its failure hook, the start-up steps,
// and the launcher.
#include "gui/launcher/launcher_window.h"
#include "gui/shell/orvi_application.h"

#include "camera/camera_permission.h"

int main(int argc, char** argv) {
    // The application object carries the failure hook (OrviApplication::notify),
    // so it is created before anything else runs on the event loop.
    OrviApplication app(argc, argv);
    request_camera_permission();  // answer not awaited
    prepare_application(app);
    LauncherWindow launcher;
    launcher.show();
    return app.exec();
}
