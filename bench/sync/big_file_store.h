#pragma once
// What the large-download benches measure against: one file of `size` bytes of
// real (not sparse) content, 1 MiB of random bytes repeated, served by
// orvi-devproxy as event "evt", path "F/big.bin", with a plain MD5 entity tag (a
// single-part upload), and a bearer token for it.
//
// ORVI_BENCH_DEVPROXY_PORT names an orvi-devproxy that already runs on that port
// of 127.0.0.1 (started and stopped by the caller) to serve the file instead of
// one started here: scripts/bench-windows gives the Windows build under Wine the
// Linux build's server, so that the figures are those of the client alone.
#include "core/http.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#endif

#include <memory>
#include <random>
#include <string>

struct BigFileStore {
    QTemporaryDir dir;
    std::unique_ptr<DevProxy> proxy;
    std::string token;
};

// The name the server gives to a file of this program: the same, except for a
// Windows program under Wine whose server is a program of the host (the file's
// Unix path, which Wine's kernel32 tells).
inline std::string server_path(const QString& path) {
#ifdef _WIN32
    using to_unix_name = char*(CDECL*)(LPCWSTR);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto to_unix = kernel32 ? reinterpret_cast<to_unix_name>(reinterpret_cast<void*>(
                                        GetProcAddress(kernel32, "wine_get_unix_file_name")))
                                  : nullptr;
    if (to_unix) {
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        if (char* unix_name = to_unix(native.c_str())) {
            const std::string out = unix_name;
            HeapFree(GetProcessHeap(), 0, unix_name);
            return out;
        }
    }
#endif
    return path.toStdString();
}

// None when the stand-in server does not start.
inline std::unique_ptr<BigFileStore> serve_big_file(qint64 size, unsigned seed) {
    auto store = std::make_unique<BigFileStore>();
    {
        QFile f(QDir(store->dir.path()).filePath("big.bin"));
        f.open(QIODevice::WriteOnly);
        std::mt19937 rng(seed);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (auto& c : block) c = char(rng());
        for (qint64 done = 0; done < size; done += block.size()) f.write(block);
    }
    const int running = qEnvironmentVariableIntValue("ORVI_BENCH_DEVPROXY_PORT");
    const std::string file =
        running > 0 ? server_path(QDir(store->dir.path()).filePath("big.bin")) : std::string("big.bin");
    const ordered_json scenario = {
        {"accounts", {{{"account_key", "bench"}, {"token_lifetime", 3600}, {"events", {"evt"}}}}},
        {"sync",
         {{"md5_etag_limit", 2 * size},
          {"events", {{"evt", {{"files", {{{"relative_path", "F/big.bin"}, {"file", file}}}}}}}}}}};
    if (running > 0) {
        store->proxy = std::make_unique<DevProxy>(running);
        try {
            store->proxy->set_scenario(scenario);
        } catch (const std::exception&) {
            return nullptr;  // no server on that port
        }
    } else {
        store->proxy = std::make_unique<DevProxy>(scenario, store->dir.path());
        if (!store->proxy->ok()) return nullptr;
    }
    HttpRequest auth;
    auth.method = "POST";
    auth.url = store->proxy->proxy_url().toStdString() + "/auth/token";
    auth.body = R"({"account_key": "bench"})";
    store->token = ordered_json::parse(http_request_checked(auth).body).at("token");
    return store;
}
