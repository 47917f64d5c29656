// Windows installation: verify the Authenticode signature of every program and
// library of the new version, then hand over to a script that waits for this
// program to end and copies the files.
#include "updater/update_install.h"

#ifdef _WIN32

#include "core/print.h"
#include "updater/zip_extract.h"

#include <QCoreApplication>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

struct SignatureCheck {
    bool valid = false;
    std::string signer;      // subject of the signing certificate (for messages)
    std::string thumbprint;  // SHA-1 of the signing certificate, hex: what is compared
    std::string details;     // why it is not valid
};

// Asks the operating system (WinVerifyTrust) whether the file carries a valid
// Authenticode signature whose chain is trusted and not revoked.
SignatureCheck verify_authenticode(const fs::path& file) {
    SignatureCheck out;
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO fi{};
    fi.cbStruct = sizeof(fi);
    fi.pcwszFilePath = path.c_str();
    WINTRUST_DATA wd{};
    wd.cbStruct = sizeof(wd);
    wd.dwUIChoice = WTD_UI_NONE;
    wd.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    wd.dwUnionChoice = WTD_CHOICE_FILE;
    wd.pFile = &fi;
    wd.dwStateAction = WTD_STATEACTION_VERIFY;
    wd.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &wd);
    if (status == ERROR_SUCCESS) {
        out.valid = true;
        CRYPT_PROVIDER_DATA* pd = WTHelperProvDataFromStateData(wd.hWVTStateData);
        CRYPT_PROVIDER_SGNR* sg = pd ? WTHelperGetProvSignerFromChain(pd, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = sg ? WTHelperGetProvCertFromChain(sg, 0) : nullptr;
        if (cert && cert->pCert) {
            wchar_t name[512] = {0};
            CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
            out.signer = narrow(name);
            BYTE hash[20] = {0};
            DWORD n = sizeof hash;
            if (CertGetCertificateContextProperty(cert->pCert, CERT_SHA1_HASH_PROP_ID, hash, &n)) {
                static const char* HEX = "0123456789abcdef";
                for (DWORD i = 0; i < n; ++i) {
                    out.thumbprint += HEX[hash[i] >> 4];
                    out.thumbprint += HEX[hash[i] & 15];
                }
            }
        }
        // A signature whose certificate cannot be identified is not one we can compare.
        if (out.thumbprint.empty()) {
            out.valid = false;
            out.details = "signing certificate not readable";
        }
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
        wchar_t* msg = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, DWORD(status), 0, reinterpret_cast<LPWSTR>(&msg), 0, nullptr);
        out.details = "WinVerifyTrust " + std::string(code);
        if (msg) {
            std::string m = narrow(msg);
            while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
            out.details += " (" + m + ")";
            LocalFree(msg);
        }
    }
    wd.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &wd);
    return out;
}

// Every program and library (.exe, .dll) below `tree` must carry a valid
// signature by the certificate that signed this program (compared by thumbprint;
// when this program is unsigned, a valid signature of any signer). The reason of
// the first refusal, or empty when all are accepted.
std::string check_tree_signatures(const fs::path& tree, const fs::path& main_exe) {
    if (!fs::is_regular_file(main_exe)) return "program missing in the update: " + path_text(main_exe.filename());
    const SignatureCheck own =
        verify_authenticode(fs::path(QCoreApplication::applicationFilePath().toStdU16String()).make_preferred());
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
        if (!e.is_regular_file()) continue;
        const std::string name = path_text(e.path().filename());
        if (!ends_with_nocase(name, ".exe") && !ends_with_nocase(name, ".dll")) continue;
        const std::string rel = path_text(e.path().lexically_relative(tree));
        const SignatureCheck c = verify_authenticode(e.path());
        if (!c.valid) return rel + ": " + c.details;
        if (own.valid && c.thumbprint != own.thumbprint)
            return rel + ": signer '" + c.signer + "' (" + c.thumbprint + ") differs from '" + own.signer + "' (" +
                   own.thumbprint + ")";
    }
    return {};
}

std::wstring system_folder() {
    wchar_t sysdir[MAX_PATH] = {0};
    if (!GetSystemDirectoryW(sysdir, MAX_PATH)) throw std::runtime_error("cannot find the system folder");
    return sysdir;
}

// Starts "cmd /c <script>" in a new process group (512), inheriting no handles;
// cmd is taken from the system folder, not looked up on PATH. The script gets a
// console of its own without a window (CREATE_NO_WINDOW), not none at all
// (DETACHED_PROCESS): timeout.exe refuses to run without console input ("Input
// redirection is not supported") and every other console tool the script calls
// would open a console window of its own.
void launch_script(const fs::path& script) {
    const std::wstring cmd = system_folder() + L"\\cmd.exe";
    std::wstring line = L"\"" + cmd + L"\" /c \"\"" + script.wstring() + L"\"\"";
    std::vector<wchar_t> buf(line.begin(), line.end());
    buf.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(cmd.c_str(), buf.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start the update script (error " + std::to_string(GetLastError()) + ")");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace

bool install_update_windows(const std::string& path) {
    try {
        const fs::path extract = make_extract_dir();
        extract_zip(utf8_path(path), extract);
        const fs::path new_app = first_folder(extract);
        const fs::path install_dir =
            fs::path(QCoreApplication::applicationDirPath().toStdU16String()).make_preferred();
        const fs::path new_exe = new_app / utf8_path(WINDOWS_EXE_NAME);

        // Nothing of the installation is touched before every program and library
        // of the new version is accepted.
        const std::string refusal = check_tree_signatures(new_app, new_exe);
        if (!refusal.empty()) {
            print_line("  SECURITY: Code signature verification failed: " + refusal);
            std::error_code ec;
            fs::remove_all(extract, ec);
            return false;
        }

        const fs::path script = extract / WINDOWS_SCRIPT_NAME;
        const std::string text = windows_update_script(path_text(fs::path(new_app).make_preferred()),
                                                       path_text(install_dir), path_text(fs::path(extract).make_preferred()),
                                                       path_text(fs::path(script).make_preferred()),
                                                       path_text(fs::path(system_folder())));
        {
            std::ofstream out(script, std::ios::binary | std::ios::trunc);
            out.write(text.data(), std::streamsize(text.size()));
            out.close();
            if (!out) throw std::runtime_error("cannot write " + path_text(script));
        }
        launch_script(fs::path(script).make_preferred());
        print_line("  Update script launched: " + path_text(fs::path(script).make_preferred()));
        return true;
    } catch (const std::exception& e) {
        print_line(std::string("  Windows update install failed: ") + e.what());
        return false;
    }
}

#else

bool install_update_windows(const std::string&) { return false; }

#endif
