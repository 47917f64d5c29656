// macOS installation: verify the new bundle's signature, swap it in, start it.
#include "updater/update_install.h"

#ifdef __APPLE__

#include "core/print.h"
#include "updater/zip_extract.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace fs = std::filesystem;

namespace {

struct ToolResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

QString qpath(const fs::path& p) { return QString::fromStdString(path_text(p)); }
fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Runs a system tool by its absolute path with an argument list (never a shell),
// output captured, bounded by `timeout_ms`.
ToolResult run_tool(const QString& program, const QStringList& args, int timeout_ms) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.start();
    // The limit counts for the start and for the run separately: with 15000 a call can take about
    // 30 seconds, plus up to 2 more after a kill.
    if (!p.waitForStarted(timeout_ms))
        throw std::runtime_error(program.toStdString() + " could not be started: " + p.errorString().toStdString());
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(2000);
        throw std::runtime_error(program.toStdString() + " timed out");
    }
    ToolResult r;
    // exitCode has a meaning only after a normal exit; -1 keeps a crashed tool from passing for a
    // success.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// "TeamIdentifier=..." of a signed bundle, empty when not set or unsigned.
std::string team_identifier(const fs::path& bundle) {
    const ToolResult r = run_tool("/usr/bin/codesign", {"-d", "--verbose=2", qpath(bundle)}, 15000);
    // codesign prints the details of -d on standard error, so that text comes first; the newline
    // keeps the two outputs from running together.
    const std::string text = r.err + "\n" + r.out;
    const std::string key = "TeamIdentifier=";
    const auto pos = text.find(key);
    if (pos == std::string::npos) return {};
    // Takes what stands between the key and the end of its line. For TeamIdentifier=AB12 at
    // position 0 the newline is at 19, and 19 - 0 - 15 leaves 4 characters. Without a newline the
    // count is huge and substr stops at the end of the text.
    std::string id = text.substr(pos + key.size(), text.find('\n', pos) - pos - key.size());
    return id == "not set" ? std::string() : id;
}

// Clears quarantine attributes and checks the signature. When the running bundle
// carries a team identifier, the new one must carry the same: a valid signature
// of anybody else (or an ad-hoc one) is not enough to replace this program.
bool verify_bundle(const fs::path& app, const fs::path& running) {
    // The exit code is not looked at, so attributes that cannot be cleared do not end the update;
    // a tool that cannot start or times out still throws.
    run_tool("/usr/bin/xattr", {"-cr", qpath(app)}, 10000);
    const ToolResult r = run_tool("/usr/bin/codesign", {"--verify", "--deep", "--strict", qpath(app)}, 15000);
    if (r.exit_code != 0) {
        print_line("  SECURITY: Code signature verification failed: " + r.err);
        return false;
    }
    const std::string expected = team_identifier(running);
    if (!expected.empty()) {
        const std::string got = team_identifier(app);
        // An ad-hoc bundle yields an empty identifier here, which differs from the non-empty
        // expected one and is refused.
        if (got != expected) {
            print_line("  SECURITY: Code signature verification failed: team identifier '" + got +
                       "' does not match '" + expected + "'");
            return false;
        }
    }
    return true;
}

// The order matters: the program is started from the path of the running bundle, where the new one
// stands only after replace_bundle. That path must end in ".app", since its last four characters
// are cut off: Tool.app gives Contents/MacOS/Tool.
void put_in_place_and_start(const fs::path& app, const fs::path& running) {
    replace_bundle(app, running);
    std::string name = path_text(running.filename());
    name = name.substr(0, name.size() - 4);  // without ".app"
    const fs::path exe = running / "Contents" / "MacOS" / utf8_path(name);
    QProcess::startDetached(qpath(exe), {});
}

}  // namespace

// The suffix picks the way, in upper or lower case; other files give false without a message.
// Exceptions from the helpers end here as one printed line and false.
bool install_update_macos(const std::string& path) {
    try {
        const auto running = running_bundle();
        if (!running) {
            print_line(std::string("  Not running from .app bundle — cannot auto-update"));
            return false;
        }
        if (ends_with_nocase(path, ".zip")) {
            const fs::path extract = make_extract_dir();
            extract_zip(utf8_path(path), extract);
            const auto app = find_app_in_tree(extract);
            if (!app) {
                print_line(std::string("  No .app found in ZIP"));
                return false;
            }
            if (!verify_bundle(*app, *running)) {
                std::error_code ec;
                fs::remove_all(extract, ec);
                return false;
            }
            put_in_place_and_start(*app, *running);
            return true;
        }
        if (ends_with_nocase(path, ".dmg")) {
            const ToolResult r =
                run_tool("/usr/bin/hdiutil", {"attach", "-nobrowse", "-readonly", QString::fromStdString(path)}, 30000);
            const auto mount = parse_mount_point(r.out);
            if (!mount || mount->empty()) {
                print_line(std::string("  Could not mount DMG"));
                return false;
            }
            // Detaches the image on each way out of this branch, exceptions included, and only
            // after put_in_place_and_start has returned, so the bundle stays readable until then.
            // An exception leaving the destructor would end the program, hence the catch.
            struct Detach {
                QString mount;
                ~Detach() {
                    try {
                        run_tool("/usr/bin/hdiutil", {"detach", mount}, 10000);
                    } catch (const std::exception&) {
                    }
                }
            } detach{QString::fromStdString(*mount)};
            const auto app = find_app_in_folder(utf8_path(*mount));
            if (!app) return false;
            if (!verify_bundle(*app, *running)) return false;
            put_in_place_and_start(*app, *running);
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        print_line(std::string("  macOS update install failed: ") + e.what());
        return false;
    }
}

#else

bool install_update_macos(const std::string&) { return false; }

#endif
