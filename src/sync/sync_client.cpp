#include "sync/sync_client.h"

#include "core/json_input.h"
#include "core/json_io.h"
#include "core/print.h"
#include "sync/part_files.h"
#include "sync/sync_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace {

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// A member name as it may appear in a log line: control characters, quotes and
// backslashes escaped, at most 64 characters.
std::string printable_key(const std::string& key) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : key.substr(0, 64)) {
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '\'') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return key.size() > 64 ? out + "..." : out;
}

// The answer's member names as a bracketed list: ['files', 'count'].
std::string key_list(const ordered_json& obj) {
    std::string out = "[";
    bool first = true;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += "'" + printable_key(it.key()) + "'";
    }
    return out + "]";
}

ordered_json files_of(const HttpResponse& r, ordered_json* whole = nullptr) {
    ordered_json body;
    try {
        body = parse_json_input(r.body);
    } catch (const JsonInputError& e) {
        // The message names position and kind only: the bytes may be a download URL.
        throw std::runtime_error(std::string("listing is not JSON: ") + e.what());
    }
    if (!body.is_object()) throw std::runtime_error("listing is not a JSON object");
    ordered_json files = ordered_json::array();
    if (auto it = body.find("files"); it != body.end() && !it->is_null()) {
        if (!it->is_array()) throw std::runtime_error("listing member \"files\" is not an array");
        files = *it;
    }
    if (whole) *whole = std::move(body);
    return files;
}

std::string display_name(const file_info& f) {
    return f.filename.isEmpty() ? std::string("?") : f.filename.toStdString();
}

// Gathers what arrives into whole chunks of 64 KiB before it goes to the file:
// the network hands over a few KiB at a time, and one write per chunk costs the
// file system far less than one per piece. A piece that starts on a chunk
// boundary and holds whole chunks is written straight from where it lies.
class ChunkWriter {
public:
    explicit ChunkWriter(QFile& out) : out_(out), buf_(size_t(SyncClient::CHUNK_SIZE)) {}

    bool add(const char* data, size_t n) {
        const size_t chunk = buf_.size();
        while (n > 0) {
            if (fill_ == 0 && n >= chunk) {
                const size_t whole = n - n % chunk;
                if (!write(data, whole)) return false;
                data += whole;
                n -= whole;
                continue;
            }
            const size_t take = std::min(n, chunk - fill_);
            std::memcpy(buf_.data() + fill_, data, take);
            fill_ += take;
            data += take;
            n -= take;
            if (fill_ == chunk && !flush()) return false;
        }
        return true;
    }
    // Writes what is still gathered (the last, shorter chunk).
    bool finish() { return flush(); }
    // Bytes in the file so far.
    qint64 written() const { return written_; }
    // The file already holds `bytes` (a kept beginning) before the first write.
    void start_at(qint64 bytes) { written_ = bytes; }

private:
    bool flush() {
        if (fill_ == 0) return true;
        const bool ok = write(buf_.data(), fill_);
        fill_ = 0;
        return ok;
    }
    bool write(const char* data, size_t n) {
        if (out_.write(data, qint64(n)) != qint64(n)) return false;
        written_ += qint64(n);
        return true;
    }

    QFile& out_;
    std::vector<char> buf_;
    size_t fill_ = 0;
    qint64 written_ = 0;
};

// "Kein Speicherplatz" when the last write failed for want of space.
DownloadFailure disk_failure(const QFile&) {
    return errno == ENOSPC ? DownloadFailure::disk_full : DownloadFailure::other;
}

void remove_quietly(const QString& path) {
    std::error_code ec;
    std::filesystem::remove(fs_path(path), ec);
}

// True when the description beside a kept temporary file names the record's version.
bool describes(const QString& info_path, const file_info& f) {
    const auto d = read_part_description(info_path);
    return d && part_describes(*d, f);
}

// The entity tag as If-Range sends it: quoted; none for a weak or empty tag
// (If-Range compares strong tags only).
std::optional<std::string> if_range_tag(const QString& etag) {
    const QString t = etag.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1String("W/"))) return std::nullopt;
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"'))) return t.toStdString();
    return "\"" + t.toStdString() + "\"";
}

// "bytes a-b/total" of a 206; false when it does not have that form.
bool parse_content_range(const std::string& value, long long& first, long long& last, long long& total) {
    char tail = 0;
    return std::sscanf(value.c_str(), " bytes %lld-%lld/%lld%c", &first, &last, &total, &tail) == 3;
}

// Feeds the file's first `bytes` bytes into `md5`, leaving the file at that
// position; false when they cannot be read or the caller stops.
bool hash_kept(QFile& file, qint64 bytes, QCryptographicHash& md5, const std::atomic<bool>* cancel) {
    if (!file.seek(0)) return false;
    std::vector<char> buf(size_t(4 * 1024 * 1024));
    qint64 left = bytes;
    while (left > 0) {
        if (cancel && cancel->load()) return false;
        const qint64 got = file.read(buf.data(), std::min<qint64>(left, qint64(buf.size())));
        if (got <= 0) return false;
        md5.addData(QByteArrayView(buf.data(), qsizetype(got)));
        left -= got;
    }
    return file.pos() == bytes;
}

// Status of a refusal after which the kept beginning is still good for the next
// attempt: the link expired (a new one comes with the next listing), the store
// was busy or failing.
bool refusal_keeps_part(long status) { return status == 403 || status == 408 || status == 429 || status >= 500; }

}  // namespace

std::optional<QByteArray> plain_md5_etag(const QString& etag) {
    QString t = etag.trimmed();
    if (t.startsWith(QLatin1String("W/"))) return std::nullopt;  // weak tags promise no bytes
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"'))) t = t.mid(1, t.size() - 2);
    if (t.size() != 32) return std::nullopt;
    for (const QChar c : t) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex) return std::nullopt;
    }
    return t.toLower().toLatin1();
}

QString download_failure_text(DownloadFailure failure) {
    switch (failure) {
    case DownloadFailure::none: return {};
    case DownloadFailure::link_expired: return QStringLiteral("Link abgelaufen");
    case DownloadFailure::interrupted: return QStringLiteral("Verbindung unterbrochen");
    case DownloadFailure::size_mismatch: return QStringLiteral("Größe stimmt nicht");
    case DownloadFailure::checksum: return QStringLiteral("Prüfsumme falsch");
    case DownloadFailure::disk_full: return QStringLiteral("Kein Speicherplatz");
    case DownloadFailure::other: break;
    }
    return QStringLiteral("Download fehlgeschlagen");
}

SyncClient::SyncClient(const std::string& proxy_url, std::string jwt_token, TokenRefresh token_refresh_callback)
    : proxy(strip_trailing_slashes(proxy_url)),
      _jwt(std::move(jwt_token)),
      _token_refresh(std::move(token_refresh_callback)) {
    require_secure_proxy_url(proxy);  // the bearer token never travels in the clear
}

std::vector<std::string> SyncClient::_headers() const { return {"Authorization: Bearer " + _jwt}; }

bool SyncClient::_refresh_jwt() {
    if (!_token_refresh) return false;
    std::string fresh;
    try {
        fresh = _token_refresh();
    } catch (const std::exception& e) {
        print_line("  SyncClient: JWT refresh failed: " + std::string(e.what()));
        return false;
    } catch (...) {
        print_line(std::string("  SyncClient: JWT refresh failed: unknown error"));
        return false;
    }
    if (fresh.empty()) return false;
    _jwt = std::move(fresh);
    print_line(std::string("  SyncClient: JWT refreshed"));
    return true;
}

HttpResponse SyncClient::get_listing(const std::string& url, const std::atomic<bool>* cancel) {
    HttpRequest req;
    req.cancel = cancel;
    req.url = url;
    req.headers = _headers();
    req.timeout_s = LIST_TOTAL_TIMEOUT_S;
    req.connect_timeout_s = LIST_TIMEOUT_S;
    return session_.perform(req);
}

ordered_json SyncClient::list_remote_files(const std::string& event_id, const std::atomic<bool>* cancel) {
    // The id is percent-encoded as one path segment, so it cannot change which
    // resource the request reaches; ordinary ids are sent unchanged.
    const std::string url = proxy + "/sync/list/" + path_segment(event_id);
    const HttpResponse r = get_listing(url, cancel);  // TransportError passes through unprinted

    if (r.status == 401) {
        const HttpStatusError first(r.status, r.body);
        if (_refresh_jwt()) {
            try {
                const HttpResponse again = get_listing(url, cancel);
                if (is_success(again.status)) return files_of(again);
            } catch (...) {
                // any failure of the repeat counts as the first refusal
            }
        }
        print_line(std::string("  Sync: JWT abgelaufen oder ungültig"));
        throw first;
    }
    if (r.status == 403) {
        print_line("  Sync: Event " + event_id + " ist für diesen Account nicht freigegeben");
        throw HttpStatusError(r.status, r.body);
    }
    if (!is_success(r.status)) {
        const HttpStatusError err(r.status, r.body);
        print_line("  Sync list error: " + std::string(err.what()));
        throw err;
    }
    try {
        ordered_json whole;
        ordered_json files = files_of(r, &whole);
        print_line("[sync] remote returned " + std::to_string(files.size()) + " files, keys=" + key_list(whole) +
                   ", status=" + std::to_string(r.status));
        if (!files.empty()) {
            ordered_json first = files.front();
            if (first.is_object()) first.erase("download_url");
            print_line("[sync] first file: " + dump_one_line(first));
        }
        return files;
    } catch (const std::exception& e) {
        print_line("  Sync list error: " + std::string(e.what()));
        throw;
    }
}

namespace {

// Removes a download's temporary file and its description.
void discard_part(const QString& part_path, const QString& info_path) {
    remove_quietly(part_path);
    remove_quietly(info_path);
}

// A failed attempt: its diagnostic line, nothing of it kept.
DownloadResult download_failed(const std::string& name, const std::string& why, DownloadFailure kind,
                               const QString& part_path, const QString& info_path) {
    print_line("  Download error (" + name + "): " + why);
    discard_part(part_path, info_path);
    return {DownloadOutcome::failed, kind};
}

}  // namespace

DownloadResult SyncClient::download_file(const file_info& f, const QString& local_path,
                                         const ProgressCallback& progress_callback,
                                         const std::atomic<bool>* cancel, const QString& event_id) {
    part_owner_ = event_id;
    const std::string name = display_name(f);
    if (f.download_url.isEmpty()) {
        print_line("  Keine Download-URL für " + name);
        return {DownloadOutcome::failed, DownloadFailure::other};
    }
    const QString part_path = part_path_for(local_path);
    const QString info_path = part_info_path_for(local_path);
    auto discard = [&] { discard_part(part_path, info_path); };
    auto fail = [&](const std::string& why, DownloadFailure kind = DownloadFailure::other) {
        return download_failed(name, why, kind, part_path, info_path);
    };

    if (!QDir().mkpath(QFileInfo(local_path).path())) return fail("cannot create folder");
    // One writer per target: the lock beside the temporary file is held until the
    // file is renamed into place (or kept for the next attempt). A live holder
    // keeps it however long its download takes (see take_download_lock).
    QLockFile lock(download_lock_path_for(local_path));
    switch (take_download_lock(lock)) {
    case DownloadLockTake::taken: break;
    case DownloadLockTake::held:
        print_line("  Download übersprungen (" + name + "): wird gerade von einem anderen Vorgang geschrieben");
        return {DownloadOutcome::locked, DownloadFailure::none};
    case DownloadLockTake::failed: return fail("cannot create lock file");
    }

    // A kept beginning of this very version is continued; anything else left
    // behind (another version, no description, a killed run of a small file) is
    // discarded.
    const bool resumable = f.size >= RESUME_MIN_SIZE;
    qint64 from = 0;
    if (resumable && describes(info_path, f)) {
        const QFileInfo kept(part_path);
        if (kept.isFile() && kept.size() > 0 && kept.size() < f.size) from = kept.size();
    }
    if (from == 0) discard();

    Fetch fetched = fetch_part(f, part_path, info_path, from, resumable, progress_callback, cancel);
    if (fetched.start_over) {
        print_line("  Download (" + name + "): Fortsetzung nicht möglich, lade von vorn");
        discard();
        fetched = fetch_part(f, part_path, info_path, 0, resumable, progress_callback, cancel);
        if (fetched.start_over) return fail("the store answered a whole request with a part");
    }
    if (!fetched.result.ok()) return fetched.result;

    std::error_code ec;
    std::filesystem::rename(fs_path(part_path), fs_path(local_path), ec);
    if (ec) return fail("cannot replace the file: " + ec.message());
    remove_quietly(info_path);
    return {DownloadOutcome::done, DownloadFailure::none};
}

SyncClient::Fetch SyncClient::fetch_part(const file_info& f, const QString& part_path, const QString& info_path,
                                         qint64 from, bool resumable, const ProgressCallback& progress_callback,
                                         const std::atomic<bool>* cancel) {
    const std::string name = display_name(f);
    auto discard = [&] { discard_part(part_path, info_path); };
    auto fail = [&](const std::string& why, DownloadFailure kind = DownloadFailure::other) {
        return Fetch{download_failed(name, why, kind, part_path, info_path)};
    };

    QFile out(part_path);
    const auto mode = from > 0 ? QIODevice::ReadWrite | QIODevice::Unbuffered
                               : QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered;
    if (!out.open(mode)) {
        const DownloadFailure kind = disk_failure(out);
        return fail("cannot write " + out.errorString().toStdString(), kind);
    }
    ChunkWriter writer(out);

    // What the listing promises about the content: its size (when > 0) and, when
    // the etag is a plain MD5 (single-part upload), the digest, computed while
    // writing; a resumed file's digest starts with its kept beginning.
    const std::optional<QByteArray> expected_md5 = plain_md5_etag(f.etag);
    std::optional<QCryptographicHash> md5;
    if (expected_md5) md5.emplace(QCryptographicHash::Md5);
    if (from > 0) {
        const bool read = md5 ? hash_kept(out, from, *md5, cancel) : out.seek(from);
        if (!read) {
            out.close();
            if (cancel && cancel->load()) return {{DownloadOutcome::stopped, DownloadFailure::none}};
            return fail("cannot read the kept beginning");
        }
        writer.start_at(from);
        print_line("  Download (" + name + "): wird fortgesetzt ab Byte " + std::to_string(from));
    } else if (resumable) {
        // Described before its first byte, so that even a killed process leaves
        // a beginning the next attempt can continue. Without the description the
        // download simply cannot be resumed.
        try {
            write_file_atomic(info_path, dump_one_line(part_description(f, part_owner_)));
        } catch (const FileError&) {
            resumable = false;
        }
    }
    // What is kept when the transfer ends early: a described beginning.
    auto keep_or_discard = [&] {
        if (!resumable) discard();
    };

    long long announced = -1;  // Content-Length of the answer; -1 when none came
    long status = 0;
    qint64 total = 0;
    qint64 reported = from;  // bytes of the chunks reported so far
    qint64 base = from;      // bytes in the file before this answer's body
    bool start_over = false;
    std::string error_body;
    std::optional<std::string> local_error;  // file system or progress callback failure
    DownloadFailure local_kind = DownloadFailure::other;

    // Progress is reported once per complete 64 KiB chunk on disk, and once more
    // for the shorter last chunk.
    auto report = [&](qint64 upto) -> bool {
        try {
            progress_callback(upto, total);
        } catch (const std::exception& e) {
            local_error = std::string("progress: ") + e.what();
            return false;
        } catch (...) {
            local_error = "progress callback failed";
            return false;
        }
        reported = upto;
        return true;
    };
    auto report_chunks = [&]() -> bool {
        if (!progress_callback || total <= 0) return true;
        while (writer.written() - reported >= CHUNK_SIZE)
            if (!report(reported + CHUNK_SIZE)) return false;
        return true;
    };
    auto write_failed = [&] {
        local_kind = disk_failure(out);  // before anything else may change errno
        local_error = "cannot write " + out.errorString().toStdString();
        return false;
    };

    HttpRequest req;
    req.url = f.download_url.toStdString();
    req.timeout_s = 0;
    req.connect_timeout_s = DOWNLOAD_TIMEOUT_S;
    req.low_speed_time_s = DOWNLOAD_TIMEOUT_S;
    req.receive_buffer = DOWNLOAD_RECEIVE_BUFFER;
    req.cancel = cancel;
    // Never more than the listing promises; no limit where it names no size. A
    // request for the rest is held to that by the check of each piece below:
    // libcurl would count the kept beginning against its own limit as well.
    req.max_body = f.size > 0 && from == 0 ? f.size : 0;
    if (from > 0) {
        // Range is not one of the signed headers of a pre-signed URL.
        req.headers.push_back("Range: bytes=" + std::to_string(from) + "-");
        if (const auto tag = if_range_tag(f.etag)) req.headers.push_back("If-Range: " + *tag);
    }

    // The answer decides where its body goes: after the kept beginning (a 206
    // that continues exactly there), from the file's start (a whole answer), or
    // nowhere (any other 206 or a 416: a fresh request follows).
    auto on_start = [&](long st, long long content_length) {
        status = st;
        announced = content_length;
        if (from > 0 && st == 206) {
            long long first = -1, last = -1, whole = -1;
            const auto& headers = session_.last_headers();
            const auto it = headers.find("content-range");
            const bool continues = it != headers.end() && parse_content_range(it->second, first, last, whole) &&
                                   first == from && whole == f.size && last == whole - 1 &&
                                   (content_length < 0 || content_length == whole - from);
            if (!continues) start_over = true;
        } else if (from > 0 && st == 416) {
            start_over = true;
        } else if (from > 0 && is_success(st)) {
            // The whole file (the store ignored Range, or the version changed).
            base = 0;
            reported = 0;
            writer.start_at(0);
            if (md5) md5->reset();
            if (!out.resize(0) || !out.seek(0)) write_failed();
            if (const auto it = session_.last_headers().find("etag"); it != session_.last_headers().end()) {
                // Another version than the described one: not to be continued.
                if (if_range_tag(QString::fromStdString(it->second)) != if_range_tag(f.etag)) {
                    resumable = false;
                    remove_quietly(info_path);
                }
            }
        }
        if (base > 0) total = f.size;
        else if (content_length > 0) total = content_length;
        else if (f.size > 0) total = f.size;
        else total = 0;
        if (base > 0 && !start_over && progress_callback) report(base);
    };

    try {
        session_.stream(
            req,
            [&](const char* data, size_t n) {
                if (start_over || local_error) return false;
                if (!is_success(status)) {
                    if (error_body.size() < 4096) error_body.append(data, std::min<size_t>(n, 4096));
                    return true;
                }
                if (f.size > 0 && writer.written() + qint64(n) > f.size) {
                    local_error = "more bytes than the listing names";
                    local_kind = DownloadFailure::size_mismatch;
                    return false;
                }
                if (md5) md5->addData(QByteArrayView(data, qsizetype(n)));
                if (!writer.add(data, n)) return write_failed();
                return report_chunks();
            },
            on_start);
    } catch (const TransportError&) {
        // What arrived is a correct beginning: it goes to the file and is kept.
        if (resumable && !writer.finish()) resumable = false;
        out.close();
        keep_or_discard();
        throw;
    } catch (const TransferAborted&) {
        if (start_over) {
            out.close();
            return {{}, true};
        }
        if (cancel && cancel->load()) {
            // Stopped by its owner: nothing is published and nothing printed as an
            // error; a described beginning stays for the next attempt.
            if (resumable && !writer.finish()) resumable = false;
            out.close();
            keep_or_discard();
            return {{DownloadOutcome::stopped, DownloadFailure::none}};
        }
        out.close();
        return fail(local_error.value_or("transfer stopped"), local_kind);
    } catch (const ResponseTooLarge& e) {
        out.close();
        return fail(e.what(), DownloadFailure::size_mismatch);
    } catch (const std::exception& e) {
        out.close();
        return fail(e.what());
    }
    if (start_over) {
        out.close();
        return {{}, true};
    }
    if (!is_success(status)) {
        out.close();
        const DownloadFailure kind = status == 403 ? DownloadFailure::link_expired : DownloadFailure::other;
        const HttpStatusError refused(status, error_body);
        if (from > 0 && resumable && refusal_keeps_part(status)) {
            // Nothing was written: the kept beginning waits for a new link.
            print_line("  Download error (" + name + "): " + refused.what());
            return {{DownloadOutcome::failed, kind}};
        }
        return fail(refused.what(), kind);
    }
    if (!writer.finish()) write_failed();
    else if (progress_callback && total > 0 && writer.written() > reported) report(writer.written());
    if (local_error) {
        out.close();
        return fail(*local_error, local_kind);
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        const DownloadFailure kind = disk_failure(out);
        return fail("cannot write " + out.errorString().toStdString(), kind);
    }
    if (cancel && cancel->load()) {
        keep_or_discard();
        return {{DownloadOutcome::stopped, DownloadFailure::none}};
    }
    // Nothing goes into place that is not what was announced and listed.
    const qint64 got = writer.written();
    if (announced >= 0 && got - base != announced)
        return fail("received " + std::to_string(got - base) + " of " + std::to_string(announced) + " announced bytes",
                    DownloadFailure::size_mismatch);
    if (f.size > 0 && got != f.size)
        return fail("received " + std::to_string(got) + " bytes, the listing names " + std::to_string(f.size),
                    DownloadFailure::size_mismatch);
    if (md5 && md5->result().toHex() != *expected_md5)
        return fail("content does not match its MD5 entity tag", DownloadFailure::checksum);
    return {{DownloadOutcome::done, DownloadFailure::none}};
}
