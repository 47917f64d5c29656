/*
 * Streams a release asset to disk in 64 KiB blocks and returns its path only once the file, read
 * back, hashes to the published digest. Address, digest and file name are checked first, so bad
 * input throws before a temporary folder exists. The transfer's two callbacks and the flush step
 * share local state: the status callback has to run before the data callback, which uses the
 * status to tell file bytes from an error page. Failures leave as exceptions.
 */
#include "updater/update_download.h"

#include "core/http.h"
#include "core/print.h"
#include "core/version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <exception>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr size_t CHUNK = 65536;

// Goes through char8_t so the bytes are read as UTF-8; a plain char string would be taken in the
// local code page on Windows.
fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

std::string download_file_name(const std::string& url) {
    // Without a slash, npos + 1 wraps to 0 and the whole text becomes the name; a trailing slash
    // gives an empty name, refused below.
    const std::string name = url.substr(url.find_last_of('/') + 1);
    // The URL comes from the release feed: its last segment must stay a plain
    // file name inside the download folder.
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos || name.find('\0') != std::string::npos)
        throw UpdateDownloadError("invalid file name in download URL");
    return name;
}

UpdateNotVerified::UpdateNotVerified(const std::string& reason)
    : std::runtime_error(std::string(UPDATE_NOT_VERIFIED) + ": " + reason) {}

std::string sha256_of_digest(const std::string& digest) {
    static const std::string prefix = "sha256:";
    // The length must be exactly 7 + 64 = 71 characters, so a truncated digest or one with
    // trailing blanks is turned down.
    if (digest.size() != prefix.size() + 64 || digest.compare(0, prefix.size(), prefix) != 0) return {};
    std::string hex = digest.substr(prefix.size());
    for (char& c : hex) {
        // Folded to lower case because download_update compares the text directly with toHex
        // output, which is lower case.
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    }
    return hex;
}

std::string file_sha256(const std::string& path) {
    QFile f(QString::fromStdString(path));
    // An empty result can never equal the expected digest, which is non-empty by then, so an
    // unreadable download counts as a mismatch.
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) return {};
    return hash.result().toHex().toStdString();
}

std::string download_update(const std::string& url, const std::string& digest,
                            const std::function<void(int)>& progress, const std::atomic<bool>* cancel) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        throw UpdateDownloadError("download URL is not an HTTP(S) address");
    // Refused before a byte is fetched: an update that cannot be verified never
    // lands on the disk. Plain http only for the local stand-in.
    auto refuse = [](const std::string& reason) {
        print_line("  " + std::string(UPDATE_NOT_VERIFIED) + ": " + reason);
        return UpdateNotVerified(reason);
    };
    if (!is_secure_url(url))
        throw refuse("Download-Adresse muss mit https:// beginnen");
    const std::string expected_sha256 = sha256_of_digest(digest);
    if (expected_sha256.empty())
        throw refuse(digest.empty() ? "keine SHA-256-Prüfsumme veröffentlicht" : "Prüfsumme nicht im Format sha256:<hex>");
    const std::string name = download_file_name(url);

    QTemporaryDir dir(QDir::tempPath() + "/orvi_update_XXXXXX");
    if (!dir.isValid()) throw UpdateDownloadError("cannot create temporary folder: " + dir.errorString().toStdString());
    // The returned path lies in this folder, so it must outlive the QTemporaryDir object; removal
    // is done by hand below.
    dir.setAutoRemove(false);
    // In the system's own form (backslashes on Windows): the path is printed,
    // shown and handed to the installer.
    const fs::path folder = fs::path(dir.path().toStdU16String()).make_preferred();
    const fs::path file = folder / utf8_path(name);

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw UpdateDownloadError("cannot write " + path_text(file));

    HttpRequest req;
    req.url = url;
    req.headers = {std::string("User-Agent: orvi-Tools/") + APP_VERSION};
    req.follow_redirects = true;
    req.timeout_s = 0;
    req.connect_timeout_s = 30;
    req.low_speed_time_s = 30;
    req.max_body = UPDATE_BODY_LIMIT;
    req.cancel = cancel;

    long status = 0;
    long long expected = 0;
    long long received = 0;
    std::string error_body;
    std::string buffer;
    buffer.reserve(CHUNK);
    std::exception_ptr write_error;  // a failure inside the data callback, rethrown here

    // Progress counts bytes handed to the file, not those still buffered: with 1000000 expected,
    // the first full block reports 65536 * 100 / 1000000 = 6. An unknown size is held as 0, which
    // also keeps the division from running.
    auto flush = [&] {
        if (buffer.empty()) return;
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (!out) throw UpdateDownloadError("cannot write " + path_text(file));
        received += static_cast<long long>(buffer.size());
        buffer.clear();
        if (progress && expected > 0) progress(static_cast<int>(received * 100 / expected));
    };

    try {
        HttpSession session;
        session.stream(
            req,
            [&](const char* data, size_t n) {
                if (status >= 400) {
                    // Error text goes to HttpStatusError, never to the file. The size is tested
                    // before appending, so it stays below 8192 bytes.
                    if (error_body.size() < 4096) error_body.append(data, std::min<size_t>(n, 4096));
                    return true;
                }
                try {
                    while (n > 0) {
                        // With 60000 bytes buffered and 10000 arriving, 5536 fill the block, it is
                        // flushed, and 4464 start the next one.
                        const size_t take = std::min(n, CHUNK - buffer.size());
                        buffer.append(data, take);
                        data += take;
                        n -= take;
                        if (buffer.size() == CHUNK) flush();
                    }
                } catch (...) {
                    write_error = std::current_exception();
                    return false;
                }
                return true;
            },
            [&](long s, long long length) {
                status = s;
                expected = length > 0 ? length : 0;
            });
        if (status >= 400) throw HttpStatusError(status, error_body);
        flush();
        // Closing pushes out what the stream still holds, so a late write error shows here and the
        // hash below reads the complete file.
        out.close();
        if (!out) throw UpdateDownloadError("cannot write " + path_text(file));
    } catch (const TransferAborted&) {
        out.close();
        // Checked first, or a full disk would reach the caller as a mere aborted transfer.
        if (write_error) std::rethrow_exception(write_error);
        if (cancel && cancel->load()) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        throw;
    }
    const std::string path = path_text(file);
    // The bytes on the disk, read back, are what the installation will use.
    if (file_sha256(path) != expected_sha256) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        throw refuse("SHA-256-Prüfsumme stimmt nicht");
    }
    if (progress) progress(100);
    // Whole megabytes, rounded down: 5000000 bytes print as 4 MB.
    print_line("  Downloaded update: " + path + " (" + std::to_string(received / 1048576) + " MB)");
    return path;
}
