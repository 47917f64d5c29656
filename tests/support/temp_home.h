#pragma once
// A temporary home folder for a program run outside CTest (the benchmarks): ~/.orvi
// and everything else the program keeps there goes into it and is removed at the
// end. Windows finds the profile folder in USERPROFILE, other systems in HOME. GUI
// programs get the offscreen platform unless the environment names another one.
#include <QDir>
#include <QTemporaryDir>

class TemporaryHome {
public:
    TemporaryHome() {
        qputenv("HOME", QFile::encodeName(_dir.path()));
#ifdef _WIN32
        qputenv("USERPROFILE", QDir::toNativeSeparators(_dir.path()).toUtf8());
#endif
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
};
