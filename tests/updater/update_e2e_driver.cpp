// The Windows update path end to end, run under Wine by update_windows_e2e.sh.
//   update_e2e_driver trust CERT.pem   the certificate becomes a trusted root of the user
//   update_e2e_driver update           copied into an installation as
//                                      "orvi Speaker Detection.exe": the running program;
//                                      checks, downloads and installs as the update dialog
//                                      does; exit 0 when the update script was started,
//                                      3 when the installation refused, 2 otherwise
//   update_e2e_driver await INSTALL    waits (at most two minutes) until the update script
//                                      has started INSTALL\orvi Speaker Detection.exe and
//                                      ended, having emptied its extraction folder; ends that
//                                      program and cleans up as the next start of the program
//                                      does; exit 0 when nothing is left over
#include "core/print.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater/update_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

int trust(const QString& pem_file) {
    std::ifstream in(std::filesystem::path(pem_file.toStdU16String()), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), {});
    DWORD n = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n,
                                             nullptr, nullptr)) {
        print_line("trust: cannot read " + pem_file.toStdString());
        return 2;
    }
    std::string der(n, '\0');
    CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &n, nullptr, nullptr);
    HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    const bool ok = root && CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                             reinterpret_cast<const BYTE*>(der.data()), n,
                                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (root) CertCloseStore(root, 0);
    print_line(std::string("trust: ") + (ok ? "added to CurrentUser\\Root" : "failed"));
    return ok ? 0 : 2;
}

int update() {
    const auto info = check_for_update();
    if (!info) {
        print_line(std::string("update: none"));
        return 2;
    }
    print_line("update: " + info->version + " " + info->asset_name);
    std::string path;
    try {
        path = download_update(info->download_url, info->digest);
    } catch (const std::exception& e) {
        print_line(std::string("update: download failed: ") + e.what());
        return 2;
    }
    const bool installed = install_update(path);
    print_line(std::string("update: installed ") + (installed ? "true" : "false"));
    return installed ? 0 : 3;
}

// The processes named `name` (without regard to case), with their image paths.
std::vector<std::pair<DWORD, std::wstring>> processes_named(const std::wstring& name) {
    std::vector<std::pair<DWORD, std::wstring>> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
        if (_wcsicmp(pe.szExeFile, name.c_str()) != 0) continue;
        std::wstring image;
        if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID)) {
            wchar_t buf[MAX_PATH * 2] = {0};
            DWORD len = MAX_PATH * 2;
            if (QueryFullProcessImageNameW(h, 0, buf, &len)) image.assign(buf, len);
            CloseHandle(h);
        }
        found.emplace_back(pe.th32ProcessID, image);
    }
    CloseHandle(snap);
    return found;
}

std::optional<DWORD> program_started_from(const std::wstring& exe) {
    for (const auto& [pid, image] : processes_named(QString::fromUtf8(WINDOWS_EXE_NAME).toStdWString()))
        if (_wcsicmp(image.c_str(), exe.c_str()) == 0) return pid;
    return std::nullopt;
}

QStringList temp_folders(const QStringList& patterns) {
    return QDir(QDir::tempPath()).entryList(patterns, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

int await_start(const QString& install_dir) {
    const std::wstring exe =
        QDir::toNativeSeparators(install_dir + "/" + QString::fromUtf8(WINDOWS_EXE_NAME)).toStdWString();
    std::optional<DWORD> pid;
    bool script_ended = false;
    // A bound against a script that never ends, not a measure of how fast it is.
    for (int i = 0; i < 1200 && !(pid && script_ended); ++i) {
        if (!pid) pid = program_started_from(exe);
        script_ended = processes_named(L"cmd.exe").empty();
        if (!(pid && script_ended)) QThread::msleep(100);
    }
    print_line("await: the update script " + std::string(script_ended ? "ended" : "did not end"));
    if (!pid) {
        print_line(std::string("await: the new program did not start"));
        return 2;
    }
    print_line("await: started " + QString::fromStdWString(exe).toStdString());
    // The script removes its extraction folder with everything in it, itself
    // included. Wine's cmd holds the running script open until it ends (Windows'
    // cmd opens it anew for every line), so there the script's file goes only when
    // cmd ends and the emptied folder stays for the next start to remove.
    bool emptied = true;
    for (const QString& f : temp_folders({"orvi_extract_*"})) {
        const QStringList inside = QDir(QDir::tempPath() + "/" + f).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        print_line("await: " + f + (inside.isEmpty() ? QStringLiteral(" left empty") : " still holds " + inside.join(' ')));
        emptied = emptied && inside.isEmpty();
    }
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *pid)) {
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 30000);
        CloseHandle(h);
    }
    // What the program does when its Speaker Detection window opens.
    cleanup_old_update();
    const QStringList left = temp_folders({"orvi_update_*", "orvi_extract_*"});
    print_line("await: left over after clean-up: " + (left.isEmpty() ? QStringLiteral("none") : left.join(' ')));
    return script_ended && emptied && left.isEmpty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (mode == "trust" && args.size() == 3) return trust(args[2]);
    if (mode == "update" && args.size() == 2) return update();
    if (mode == "await" && args.size() == 3) return await_start(args[2]);
    print_line(std::string("usage: update_e2e_driver trust CERT.pem | update | await INSTALL_DIR"));
    return 2;
}
