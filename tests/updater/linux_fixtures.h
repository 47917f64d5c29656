#pragma once
// Helpers of the Linux update tests: a real (tiny) Debian package made with
// dpkg-deb, and a PATH whose "pkexec" is a recording stand-in (the real one needs
// a desktop session and a person to authorise) or that has no pkexec at all.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include <sys/stat.h>

// Builds <dir>/<file_name> as a Debian package named `package`; empty on failure.
inline QString make_test_deb(const QString& dir, const QString& package, const QString& file_name) {
    const QString tree = dir + "/debtree-" + package;
    QDir().mkpath(tree + "/DEBIAN");
    QDir().mkpath(tree + "/usr/share/doc/" + package);
    QFile control(tree + "/DEBIAN/control");
    if (!control.open(QIODevice::WriteOnly)) return {};
    control.write(QString("Package: %1\nVersion: 1.11.0\nArchitecture: all\nMaintainer: orvi <support@orvi.app>\n"
                          "Description: test package\n stand-in for a release of orvi Tools\n")
                      .arg(package)
                      .toUtf8());
    control.close();
    QFile doc(tree + "/usr/share/doc/" + package + "/README");
    if (!doc.open(QIODevice::WriteOnly)) return {};
    doc.write("test\n");
    doc.close();
    const QString out = dir + "/" + file_name;
    QProcess p;
    p.start("dpkg-deb", {"--root-owner-group", "--build", tree, out});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return out;
}

// A folder of links to every program of the system's PATH except pkexec, plus,
// when `pkexec_exit` is given, a stand-in pkexec that writes its arguments (one a
// line) to `log` and ends with that code. Use it as PATH.
inline QString make_path_with_pkexec(const QString& dir, std::optional<int> pkexec_exit, const QString& log) {
    const QString bin = dir + "/bin";
    QDir(bin).removeRecursively();
    QDir().mkpath(bin);
    for (const QString& d : qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts)) {
        for (const QFileInfo& fi : QDir(d).entryInfoList(QDir::Files | QDir::Executable)) {
            if (fi.fileName() == "pkexec" || QFileInfo::exists(bin + "/" + fi.fileName())) continue;
            QFile::link(fi.absoluteFilePath(), bin + "/" + fi.fileName());
        }
    }
    if (pkexec_exit) {
        QFile f(bin + "/pkexec");
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit %2\n").arg(log).arg(*pkexec_exit).toUtf8());
        f.close();
        ::chmod(QFile::encodeName(f.fileName()).constData(), 0755);
    }
    return bin;
}
