#pragma once
// Camera access: the macOS system prompt at program start and the Windows
// privacy switch. Nothing here blocks or fails towards the caller.
#include <QString>

// True when access is already granted; false while a decision is pending or
// when access is denied. Linux: always true.
bool request_camera_permission();
// Status check without prompting (Windows: the registry check, which opens the
// privacy page when access is switched off).
bool check_camera_granted();
// Windows: false only when the consent store says "Deny" (then the privacy page opens).
bool _check_windows_camera_permission();
// Windows: opens the camera privacy page of the settings app.
void _open_windows_camera_settings();
// macOS fall-back: asks for access through osascript.
void _trigger_tcc_dialog();

// --- plain rules, testable on every system -----------------------------------
// The consent store value that means "switched off".
bool windows_consent_denied(const QString& value);
// AVFoundation's authorisation status (0 not determined, 1 restricted, 2 denied,
// 3 authorized) -> granted now, and whether the access request must be started.
struct PermissionDecision {
    bool granted;
    bool request_access;
};
PermissionDecision decide_from_av_status(int status);
// The AppleScript run by _trigger_tcc_dialog.
QString tcc_apple_script();
