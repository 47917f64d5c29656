/*
 * Picks a release's Debian package, checks its package name and installs it with raised rights,
 * then starts the installed program. The installation runs its checks from cheap to costly, so the
 * user is asked for a password only once the file, pkexec and apt-get have all been found fit. It
 * blocks the calling thread, and each refusal leaves through one helper that prints the reason and
 * returns false.
 */
#include "updater/update_linux.h"

#include "core/print.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int INSTALL_TIMEOUT_MS = 15 * 60 * 1000;

// The size is compared first, as the subtraction would wrap around for a text shorter than the
// suffix. Case counts: ".DEB" does not match.
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<ordered_json> choose_linux_asset(const ordered_json& assets) {
    if (!assets.is_array()) return std::nullopt;
    for (const auto& a : assets) {
        if (!a.is_object()) continue;
        const std::string name = json_str(a, "name");
        if (name.find(LINUX_PLATFORM_KEY) != std::string::npos && ends_with(name, ".deb")) return a;
    }
    return std::nullopt;
}

bool is_orvi_package(const std::string& path) {
    const QString dpkg_deb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    if (dpkg_deb.isEmpty() || !QFileInfo(QString::fromStdString(path)).isFile()) return false;
    QProcess p;
    p.start(dpkg_deb, {QStringLiteral("--field"), QString::fromStdString(path), QStringLiteral("Package")});
    // A program that could not be started also makes this wait return false, so no separate check
    // of the start is needed.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    // dpkg-deb ends the field with a newline, which trimmed removes before the exact comparison.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
           p.readAllStandardOutput().trimmed() == LINUX_PACKAGE_NAME;
}

std::string find_pkexec() { return QStandardPaths::findExecutable(QStringLiteral("pkexec")).toStdString(); }

std::string linux_install_command(const std::string& deb_path) {
    std::string quoted = "'";
    for (char c : deb_path) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: a'b becomes 'a'\''b'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return "sudo apt-get install -y " + quoted + "'";
}

bool install_update_linux(const std::string& path, const std::string& restart_program) {
    auto failed = [](const std::string& why) {
        print_line("  Linux update install failed: " + why);
        return false;
    };
    if (!ends_with(path, ".deb") || !is_orvi_package(path))
        return failed("the downloaded file is not an " + std::string(LINUX_PACKAGE_NAME) + " package");
    const QString pkexec = QString::fromStdString(find_pkexec());
    if (pkexec.isEmpty()) return failed("pkexec is not installed");
    const QString apt_get = QStandardPaths::findExecutable(QStringLiteral("apt-get"));
    if (apt_get.isEmpty()) return failed("apt-get is not installed");

    // An argument list, never a shell: the path reaches apt-get as one argument.
    QProcess p;
    // Both outputs share one channel, so the readAll below also finds what apt-get wrote to
    // standard error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(pkexec, {apt_get, QStringLiteral("install"), QStringLiteral("-y"), QString::fromStdString(path)});
    if (!p.waitForStarted(10000)) return failed("pkexec could not be started: " + p.errorString().toStdString());
    if (!p.waitForFinished(INSTALL_TIMEOUT_MS)) {
        p.kill();
        p.waitForFinished(2000);
        return failed("apt-get did not finish within 15 minutes");
    }
    if (p.exitStatus() != QProcess::NormalExit) return failed("pkexec ended abnormally");
    // pkexec itself uses these two codes, 126 for a dismissed dialog and 127 for a missing
    // authorisation, so they are told apart before other codes are put down to apt-get.
    if (p.exitCode() == 126 || p.exitCode() == 127) return failed("authorisation refused or unavailable (pkexec " +
                                                                   std::to_string(p.exitCode()) + ")");
    if (p.exitCode() != 0) {
        QByteArray tail = p.readAll().trimmed();
        // Keeps the end of the output, where the error usually stands; the cut counts bytes, not
        // characters.
        if (tail.size() > 300) tail = tail.right(300);
        return failed("apt-get ended with " + std::to_string(p.exitCode()) + ": " + tail.toStdString());
    }
    print_line("  Update installed: " + path);
    const QString restart = QString::fromStdString(restart_program);
    // The package is installed by now, so a program that cannot be started again does not turn the
    // result into a failure.
    if (!restart.isEmpty() && QFileInfo(restart).isExecutable()) QProcess::startDetached(restart, {});
    return true;
}
