#pragma once
// SyncClient: the sync engine's only network piece. Lists an event's files at the
// auth proxy (bearer token) and downloads single files from their pre-signed
// URLs (no token). One client serves one Data Sync window; the sync worker calls
// it on its own thread, one operation at a time. Successive requests reuse the
// connection.
//
// Outcomes the caller tells apart:
//   - TransportError (core/http.h): no connection, time limit, a transfer that
//     broke off. The listing passes it through unprinted; a download removes its
//     temporary file and passes it on. The caller reports "offline".
//   - any other failure: the listing prints a line and throws (HttpStatusError
//     keeps the status; other kinds are std::runtime_error); a download prints a
//     line and returns false.
//   - success: the records / true.
// Download URLs and tokens never appear in any output.
#include "core/http.h"
#include "sync/file_info.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

class SyncClient {
public:
    // Returns a bearer token, or an empty string when it has none; may throw.
    using TokenRefresh = std::function<std::string()>;
    // (bytes written so far, total bytes); called on the downloading thread.
    using ProgressCallback = std::function<void(qint64 downloaded, qint64 total)>;

    // Chunk size of downloads: progress is reported once per chunk.
    static constexpr qint64 CHUNK_SIZE = 65536;
    // Time limits (seconds) for connecting and for each wait for data.
    static constexpr long LIST_TIMEOUT_S = 90;
    static constexpr long DOWNLOAD_TIMEOUT_S = 60;
    // A listing that has not arrived whole after this long is given up.
    static constexpr long LIST_TOTAL_TIMEOUT_S = 300;
    // Bytes read from the connection at a time while downloading: fewer, larger
    // reads cost less than the default for files of many MiB.
    static constexpr long DOWNLOAD_RECEIVE_BUFFER = 512 * 1024;

    // No network access. Trailing "/" of the proxy URL are removed.
    explicit SyncClient(const std::string& proxy_url, std::string jwt_token = {},
                        TokenRefresh token_refresh_callback = {});

    // Base URL of the auth proxy, without trailing "/".
    const std::string proxy;

    // GET {proxy}/sync/list/{event_id}: the answer's "files" (a JSON array of
    // listing records, as they arrived; a missing member gives an empty array).
    // On 401 the token is renewed once and the request repeated. Throws as above.
    ordered_json list_remote_files(const std::string& event_id);

    // Downloads the record's `download_url` to `local_path`: streamed as it
    // arrives into the hidden file ".<name>.orvi-part" beside the target, which is
    // renamed over the target only when the body is complete; progress is
    // reported once per 64 KiB chunk. A failure removes
    // only that temporary file, so a previous version at `local_path` stays.
    // True on success; false (with a printed line) on a non-transport failure.
    bool download_file(const file_info& f, const QString& local_path,
                       const ProgressCallback& progress_callback = {});

    // The request header "Authorization: Bearer <token>".
    std::vector<std::string> _headers() const;
    // Asks the callback for a new token; true when it gave a non-empty one.
    bool _refresh_jwt();

    const std::string& current_token() const { return _jwt; }

private:
    HttpResponse get_listing(const std::string& url);

    std::string _jwt;
    TokenRefresh _token_refresh;
    HttpSession session_;
};

// The hidden temporary file of a download target: ".<name>.orvi-part" beside it.
QString part_path_for(const QString& local_path);
// True for names of such temporary files.
bool is_part_file_name(const QString& file_name);
