#pragma once
// SyncClient: the sync engine's only network piece. Lists an event's files at the
// auth proxy (bearer token) and downloads single files from their pre-signed
// URLs (no token). One client serves one Data Sync window; the sync worker calls
// it on its own thread, one operation at a time. Successive requests reuse the
// connection.
//
// Outcomes the caller tells apart:
//   - TransportError (core/http.h): no connection, time limit, a transfer that
//     broke off. The listing passes it through unprinted; a download keeps what
//     has arrived of a resumable file (see download_file), removes any other
//     temporary file and passes it on. The caller reports "offline".
//   - any other failure: the listing prints a line and throws (HttpStatusError
//     keeps the status; other kinds are std::runtime_error); a download prints a
//     line and returns false.
//   - success: the records / true.
// Download URLs and tokens never appear in any output.
#include "core/http.h"
#include "sync/file_info.h"
#include "sync/part_file_io.h"
#include "sync/part_files.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Md5;

// How one download ended.
enum class DownloadOutcome {
    done,     // whole and verified at the target
    failed,   // refused, short, wrong or not writable: see DownloadResult::failure
    locked,   // another download writes this target now: nothing was touched
    stopped,  // ended by the caller's stop flag: nothing was published
};

// Why a download failed, in the words its card shows.
enum class DownloadFailure {
    none,
    link_expired,   // the store refused the pre-signed URL (403)
    interrupted,    // the connection broke off
    size_mismatch,  // fewer or more bytes than announced or listed
    checksum,       // the content's MD5 differs from the entity tag
    disk_full,      // no space left on the device
    other,          // any other refusal or local failure
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::failed;
    DownloadFailure failure = DownloadFailure::none;
    bool ok() const { return outcome == DownloadOutcome::done; }
    explicit operator bool() const { return ok(); }
};

// The short reason shown on a failed file's card ("Link abgelaufen", ...).
QString download_failure_text(DownloadFailure failure);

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
    // Files of at least this many listed bytes are resumable: what arrived of them
    // is kept after a break. Smaller ones are fetched again whole, which costs less
    // than writing the description of a kept beginning durably for each.
    static constexpr qint64 RESUME_MIN_SIZE = 4 * 1024 * 1024;

    // No network access. Trailing "/" of the proxy URL are removed. Throws
    // InsecureProxyUrl for an address that is neither https:// nor http:// to
    // this computer.
    explicit SyncClient(const std::string& proxy_url, std::string jwt_token = {},
                        TokenRefresh token_refresh_callback = {});

    // Base URL of the auth proxy, without trailing "/".
    const std::string proxy;

    // GET {proxy}/sync/list/{event_id}: the answer's "files" (a JSON array of
    // listing records, as they arrived; a missing member gives an empty array).
    // On 401 the token is renewed once and the request repeated. Throws as above;
    // a set `cancel` flag ends the request with TransferAborted.
    ordered_json list_remote_files(const std::string& event_id, const std::atomic<bool>* cancel = nullptr);

    // Downloads the record's `download_url` to `local_path`: streamed as it
    // arrives into the hidden temporary file beside the target (part_files.h), which is
    // renamed over the target only when the body is complete and verified; progress
    // is reported once per 64 KiB chunk. While it writes, the download holds the
    // download lock (a target locked by another download is left alone: `locked`;
    // see take_download_lock). A failure touches only the temporary files, so a previous
    // version at `local_path` stays. A set `cancel` flag aborts the transfer within
    // about a second (`stopped`). A non-transport failure prints a line.
    //
    // Links are not followed: a target whose path below `sync_folder` (the
    // target's own folder when empty) holds a symbolic link, the target itself
    // included, fails before anything is touched; the temporary file is opened
    // without following a link and must be a file of one name; only the file this
    // download wrote is renamed into place.
    //
    // The body is held to the listing: never more bytes than its `size` (0 means
    // none), exactly that many in the end, and the MD5 of a plain MD5 entity tag
    // (computed on a thread of its own for large files, while the next bytes
    // arrive). Of an error answer at most a few KiB are read.
    //
    // Resumption: for a resumable record (listed size of at least RESUME_MIN_SIZE
    // and a strong entity tag) the version the temporary file belongs to (the
    // record's etag, size and last_modified) is written beside it, as
    // ".<name>.orvi-part.json", before its first byte, with the boot it was
    // written in and the number of its bytes known to be on the disk. A broken
    // connection, a stop by the caller and a refusal by the store (an expired
    // link: 403, a server error) keep both, the beginning forced to the disk before
    // the description vouches for it. The next download of the same version trusts
    // the whole beginning in the same boot and only the flushed bytes after a
    // restart, and asks only for the rest ("Range: bytes=N-" with "If-Range:
    // <etag>"); it appends only on a 206 whose ETag is the kept version's and whose
    // Content-Range starts at N and names the listed size. A 200 writes the whole
    // file from its start; any other 206, and a 416, start again with a fresh
    // request. A record of another version or without a strong tag, a missing or
    // unreadable description, and a temporary file as large as the listed size are
    // discarded first. Failed verification (size, MD5), a body larger than listed
    // and local write failures discard both; the MD5 of a resumed file covers the
    // kept beginning as read back from the disk. The description names
    // `event_id`, the event whose download keeps the beginning.
    DownloadResult download_file(const file_info& f, const QString& local_path,
                                 const ProgressCallback& progress_callback = {},
                                 const std::atomic<bool>* cancel = nullptr, const QString& event_id = {},
                                 const QString& sync_folder = {});

    // The request header "Authorization: Bearer <token>".
    std::vector<std::string> _headers() const;
    // Asks the callback for a new token; true when it gave a non-empty one.
    bool _refresh_jwt();

    const std::string& current_token() const { return _jwt; }

private:
    HttpResponse get_listing(const std::string& url, const std::atomic<bool>* cancel);
    // How one request for a download's body ended: its result, or (start_over)
    // a resumption that the answer did not allow.
    struct Fetch {
        DownloadResult result;
        bool start_over = false;
        FileIdentity written = {};  // the temporary file that was written (when done)
    };
    // One request for the body of `f` into `part_path`, from byte `from` (0: the
    // whole file) on; `resumable`: what arrives is described by `info_path`.
    // Throws TransportError after keeping or removing the temporary files.
    Fetch fetch_part(const file_info& f, const QString& part_path, const QString& info_path, qint64 from,
                     bool resumable, const QString& boot, const ProgressCallback& progress_callback,
                     const std::atomic<bool>* cancel);

    std::string _jwt;
    TokenRefresh _token_refresh;
    QString _part_owner;  // the event of the download in progress
    HttpSession _session;
    // The MD5 state of the beginning this client kept at its latest break or
    // stop, so that resuming that very file does not read it back and hash it
    // again: the file's identity, its length, and the modification time set on it.
    struct KeptDigest {
        QString part_path;
        ordered_json version;
        FileIdentity file;
        qint64 bytes = 0;
        qint64 marked_ms = 0;
        std::shared_ptr<Md5> md5;
    };
    std::optional<KeptDigest> _kept_digest;
};

// The digest an etag promises: 32 hex digits, with or without quotes and without
// a "-N" part suffix (an S3 single-part upload), as lower-case hex; none otherwise.
std::optional<QByteArray> plain_md5_etag(const QString& etag);
