#include "face/face_models.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString program_dir() {
    // applicationDirPath needs an application object. Without one, the link to the running
    // executable is resolved and its file name cut off: /opt/a/bin/tool gives /opt/a/bin.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    const QFileInfo self("/proc/self/exe");
    if (self.exists()) return self.canonicalFilePath().section('/', 0, -2);
    return QDir::currentPath();
}

}  // namespace

QStringList face_model_dirs() {
    const QString bin = program_dir();
    QStringList dirs{QDir::cleanPath(bin + "/models"), QDir::cleanPath(bin + "/../share/orvi-tools/models")};
#ifndef _WIN32  // a Windows build's install prefix is a folder of the machine that built it
    const QString built_for = QDir::cleanPath(QString(ORVI_INSTALL_PREFIX) + "/share/orvi-tools/models");
    if (!dirs.contains(built_for)) dirs << built_for;
#endif
    return dirs;
}

std::optional<FaceModelPaths> find_face_models() {
    for (const QString& dir : face_model_dirs()) {
        const FaceModelPaths p{dir + "/" + SHAPE_PREDICTOR_FILE, dir + "/" + FACE_RECOGNITION_FILE};
        if (QFileInfo(p.shape_predictor).isFile() && QFileInfo(p.face_recognition).isFile()) return p;
    }
    return std::nullopt;
}

QString face_models_problem() {
    if (find_face_models()) return {};
    return QString("Face models not found (%1, %2) in %3 — face recognition unavailable.")
        .arg(SHAPE_PREDICTOR_FILE, FACE_RECOGNITION_FILE, face_model_dirs().join(", "));
}
