#pragma once
// What the large-download benches measure against: one file of `size` bytes of
// real (not sparse) content, 1 MiB of random bytes repeated, served by
// orvi-devproxy as event "evt", path "F/big.bin", with a plain MD5 entity tag (a
// single-part upload), and a bearer token for it.
#include "core/http.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <random>
#include <string>

struct BigFileStore {
    QTemporaryDir dir;
    std::unique_ptr<DevProxy> proxy;
    std::string token;
};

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
    const ordered_json scenario = {
        {"accounts", {{{"account_key", "bench"}, {"token_lifetime", 3600}, {"events", {"evt"}}}}},
        {"sync",
         {{"md5_etag_limit", 2 * size},
          {"events", {{"evt", {{"files", {{{"relative_path", "F/big.bin"}, {"file", "big.bin"}}}}}}}}}}};
    store->proxy = std::make_unique<DevProxy>(scenario, store->dir.path());
    if (!store->proxy->ok()) return nullptr;
    HttpRequest auth;
    auth.method = "POST";
    auth.url = store->proxy->proxy_url().toStdString() + "/auth/token";
    auth.body = R"({"account_key": "bench"})";
    store->token = ordered_json::parse(http_request_checked(auth).body).at("token");
    return store;
}
