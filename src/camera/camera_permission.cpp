/*
 * Answers whether the camera may be used and, where the platform allows it, starts the step that
 * lets the user grant access. Windows reads a registry value, macOS asks AVFoundation through two
 * bridge functions with osascript as the fall-back, and other systems answer true. Prompts and
 * settings pages are started without waiting for the user, so a false from the request can turn
 * into a true from a later status check.
 */
#include "camera/camera_permission.h"

#include "core/print.h"

#include <QProcess>
#include <QSettings>

#if defined(Q_OS_MACOS)
// camera_permission_mac.mm
int av_camera_authorization_status();          // -1: bridge unavailable
void av_request_camera_access_in_background(int wait_seconds);
#endif

// Exact, case-sensitive comparison: any other text counts as not denied.
bool windows_consent_denied(const QString& value) { return value == "Deny"; }

// Only 3 grants and only 0 asks; unknown values fall under default and are treated like a denial.
PermissionDecision decide_from_av_status(int status) {
    switch (status) {
    case 3: return {true, false};   // authorized
    case 0: return {false, true};   // not determined: show the system prompt
    default: return {false, false}; // denied, restricted
    }
}

QString tcc_apple_script() {
    return "use framework \"AVFoundation\"\n"
           "set s to (current application's AVCaptureDevice's authorizationStatusForMediaType:\"vide\") as integer\n"
           "if s is 0 then\n"
           "  current application's AVCaptureDevice's requestAccessForMediaType:\"vide\" completionHandler:(missing value)\n"
           "end if\n";
}

void _trigger_tcc_dialog() {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setProgram("osascript");
    p.setArguments({"-e", tcc_apple_script()});
    // The member form is needed because the static startDetached would not apply the redirections
    // set above. The child outlives the local QProcess.
    p.startDetached();
}

void _open_windows_camera_settings() {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setProgram("explorer");
    p.setArguments({"ms-settings:privacy-webcam"});
    if (p.startDetached()) print_line(QString("  Opened Windows camera privacy settings."));
}

bool _check_windows_camera_permission() {
#if defined(Q_OS_WIN)
    QSettings key(
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\webcam",
        QSettings::NativeFormat);
    const QVariant value = key.value("Value");
    // A missing value is invalid and counts as allowed.
    if (value.isValid() && windows_consent_denied(value.toString())) {
        print_line(QString("  Windows camera access is denied in privacy settings."));
        _open_windows_camera_settings();
        return false;
    }
#endif
    return true;
}

bool request_camera_permission() {
#if defined(Q_OS_WIN)
    return _check_windows_camera_permission();
#elif defined(Q_OS_MACOS)
    try {
        const int status = av_camera_authorization_status();
        // A negative status means no bridge: the script asks instead, and its answer is not
        // awaited, hence false. check_camera_granted returns true for the same status.
        if (status < 0) {
            _trigger_tcc_dialog();
            return false;
        }
        const PermissionDecision d = decide_from_av_status(status);
        if (d.request_access) av_request_camera_access_in_background(60);
        return d.granted;
    } catch (const std::exception& e) {
        print_line(QString("  Camera permission check error: %1").arg(e.what()));
        return true;
    }
#else
    return true;
#endif
}

bool check_camera_granted() {
#if defined(Q_OS_WIN)
    return _check_windows_camera_permission();
#elif defined(Q_OS_MACOS)
    const int status = av_camera_authorization_status();
    return status < 0 ? true : decide_from_av_status(status).granted;
#else
    return true;
#endif
}
