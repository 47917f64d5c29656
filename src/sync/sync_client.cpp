#include "sync/sync_client.h"

#include "core/json_input.h"
#include "core/json_io.h"
#include "core/json_number.h"
#include "core/print.h"
#include "sync/md5_pipe.h"
#include "sync/part_file_io.h"
#include "sync/part_files.h"
#include "sync/sync_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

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

// Where the body goes: into the file in chunks of 64 KiB (the network hands over
// a few KiB at a time, and one write per chunk costs the file system far less
// than one per piece), and, when the content is checked, into its MD5.
//
// Unchecked, a piece that starts on a chunk boundary and holds whole chunks is
// written straight from where it lies. Checked, the bytes are gathered into the
// blocks of an Md5Pipe (1 MiB), each written and then hashed on the pipe's thread
// while the next one fills; small files are hashed in place instead (a thread
// would cost more than it saves).
class BodyWriter {
public:
    enum class Check { none, in_place, pipe };

    BodyWriter(QFile& out, Check check) : _out(out), _check(check) {
        if (_check == Check::pipe) _pipe.emplace();
        else _buf.resize(size_t(SyncClient::CHUNK_SIZE));
        if (_check == Check::in_place) _md5.emplace();
    }
    ~BodyWriter() {
        // A block still taken goes back to the ring before the pipe ends.
        if (_pipe && _block) _pipe->hash(_block, 0);
    }

    bool add(const char* data, size_t n) {
        if (_check == Check::pipe) return add_to_blocks(data, n);
        if (_md5) _md5->add(data, n);
        const size_t chunk = _buf.size();
        while (n > 0) {
            if (_fill == 0 && n >= chunk) {
                const size_t whole = n - n % chunk;
                if (!write(data, whole)) return false;
                data += whole;
                n -= whole;
                continue;
            }
            const size_t take = std::min(n, chunk - _fill);
            std::memcpy(_buf.data() + _fill, data, take);
            _fill += take;
            data += take;
            n -= take;
            if (_fill == chunk && !flush()) return false;
        }
        return true;
    }
    // Writes what is still gathered (the last, shorter chunk).
    bool finish() { return flush(); }
    // Bytes in the file so far.
    qint64 written() const { return _written; }
    // Bytes taken so far: in the file, and gathered for the next write.
    qint64 taken() const { return _written + qint64(_fill); }
    // The file holds `bytes` (a kept beginning, or nothing) before the next write;
    // the digest starts afresh.
    void start_at(qint64 bytes) {
        _written = bytes;
        if (_pipe) _pipe->reset();
        if (_md5) _md5->reset();
    }
    bool checks() const { return _check != Check::none; }
    // Adds bytes that are already in the file (a kept beginning) to the digest.
    void add_kept(const char* data, size_t n) {
        if (_pipe) _pipe->add_now(data, n);
        if (_md5) _md5->add(data, n);
    }
    // The digest of everything added; call after finish().
    QByteArray md5_hex() { return _pipe ? _pipe->hex() : _md5 ? _md5->hex() : QByteArray(); }
    // The digest's state after everything added (none when nothing is checked).
    std::shared_ptr<Md5> digest_state() {
        if (!checks()) return nullptr;
        auto state = std::make_shared<Md5>();
        if (_pipe) _pipe->save(*state);
        else state->copy_from(*_md5);
        return state;
    }
    // Continues the digest from a saved state (of the bytes already in the file).
    void continue_digest(const Md5& state) {
        if (_pipe) _pipe->restore(state);
        if (_md5) _md5->copy_from(state);
    }

private:
    bool add_to_blocks(const char* data, size_t n) {
        while (n > 0) {
            if (!_block) _block = _pipe->take_block();
            const size_t take = std::min(n, Md5Pipe::BLOCK_SIZE - _fill);
            std::memcpy(_block + _fill, data, take);
            _fill += take;
            data += take;
            n -= take;
            if (_fill == Md5Pipe::BLOCK_SIZE && !flush()) return false;
        }
        return true;
    }
    bool flush() {
        if (_fill == 0) return true;
        const size_t n = _fill;
        _fill = 0;
        if (!_pipe) return write(_buf.data(), n);
        char* block = std::exchange(_block, nullptr);
        const bool ok = write(block, n);
        _pipe->hash(block, ok ? n : 0);  // hashed once it is on its way to the disk
        return ok;
    }
    bool write(const char* data, size_t n) {
        if (_out.write(data, qint64(n)) != qint64(n)) return false;
        _written += qint64(n);
        return true;
    }

    QFile& _out;
    const Check _check;
    std::optional<Md5Pipe> _pipe;
    std::optional<Md5> _md5;
    std::vector<char> _buf;
    char* _block = nullptr;
    size_t _fill = 0;
    qint64 _written = 0;
};

// "Kein Speicherplatz" when the last write failed for want of space.
DownloadFailure disk_failure(const QFile&) {
    return errno == ENOSPC ? DownloadFailure::disk_full : DownloadFailure::other;
}

void remove_quietly(const QString& path) {
    std::error_code ec;
    std::filesystem::remove(fs_path(path), ec);
}

// What identifies the version a kept temporary file belongs to.
ordered_json version_of(const file_info& f) {
    return ordered_json{{"etag", f.etag.toStdString()}, {"size", f.size}, {"last_modified", f.last_modified.toStdString()}};
}

// The description beside a kept temporary file: the version it belongs to, the
// boot it was written in ("boot") and how many of its bytes were on the disk
// when it was written ("flushed").
ordered_json description_of(const file_info& f, const QString& owner, const QString& boot, qint64 flushed) {
    ordered_json d = part_description(f, owner);
    d["boot"] = boot.toStdString();
    d["flushed"] = flushed;
    return d;
}

// How many bytes of the kept temporary file a description vouches for when it
// names the record's version: all that are there when it was written in this
// boot (whatever a process wrote survives its end), otherwise only those forced
// to the disk before it was written (a power loss may leave the rest unwritten).
// None when it names another version, or is missing, unreadable or a link.
std::optional<qint64> vouched_bytes(const QString& info_path, const file_info& f, const QString& boot) {
    if (!regular_file_identity(info_path)) return std::nullopt;
    const std::optional<ordered_json> read = read_part_description_json(info_path);
    if (!read) return std::nullopt;
    const ordered_json& d = *read;
    const ordered_json version = version_of(f);
    for (const auto& [key, value] : version.items())
        if (auto it = d.find(key); it == d.end() || *it != value) return std::nullopt;
    const auto flushed = json_whole_member(d, "flushed", 0, FILE_SIZE_MAX);
    if (!flushed) return std::nullopt;  // written by a version that did not say
    const auto written_in = d.find("boot");
    if (!boot.isEmpty() && written_in != d.end() && written_in->is_string() &&
        written_in->get<std::string>() == boot.toStdString())
        return FILE_SIZE_MAX;
    return *flushed;
}

// Writes a description; a link (or anything but a file) at its place is removed
// first, so that the write cannot go where the link leads.
bool write_description(const QString& info_path, const ordered_json& d) {
    if (QFileInfo(info_path).isSymLink() || (QFileInfo::exists(info_path) && !regular_file_identity(info_path)))
        remove_quietly(info_path);
    try {
        write_file_atomic(info_path, dump_one_line(d));
        return true;
    } catch (const FileError&) {
        return false;
    }
}

// The entity tag as If-Range sends it: quoted; none for a weak or empty tag
// (If-Range compares strong tags only).
std::optional<std::string> strong_tag(const QString& etag) {
    const QString t = etag.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1String("W/"), Qt::CaseInsensitive)) return std::nullopt;
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"'))) {
        if (t.size() == 2) return std::nullopt;
        return t.toStdString();
    }
    return "\"" + t.toStdString() + "\"";
}

// "bytes a-b/total" of a 206; false when it does not have that form.
bool parse_content_range(const std::string& value, long long& first, long long& last, long long& total) {
    char tail = 0;
    return std::sscanf(value.c_str(), " bytes %lld-%lld/%lld%c", &first, &last, &total, &tail) == 3;
}

// Adds the file's first `bytes` bytes to the writer's digest, leaving the file at
// that position; false when they cannot be read or the caller stops.
bool hash_kept(QFile& file, qint64 bytes, BodyWriter& writer, const std::atomic<bool>* cancel) {
    if (!file.seek(0)) return false;
    std::vector<char> buf(size_t(4 * 1024 * 1024));
    qint64 left = bytes;
    while (left > 0) {
        if (cancel && cancel->load()) return false;
        const qint64 got = file.read(buf.data(), std::min<qint64>(left, qint64(buf.size())));
        if (got <= 0) return false;
        writer.add_kept(buf.data(), size_t(got));
        left -= got;
    }
    return file.pos() == bytes;
}

// Status of a refusal after which the kept beginning is still good for the next
// attempt: the link expired (a new one comes with the next listing), the store
// was busy or failing.
bool refusal_keeps_part(long status) { return status == 403 || status == 408 || status == 429 || status >= 500; }

// Bytes of an error answer's body that are read (its text goes nowhere but a
// diagnostic); the rest is not waited for.
constexpr size_t ERROR_BODY_LIMIT = 4096;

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
    return _session.perform(req);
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
                                         const std::atomic<bool>* cancel, const QString& event_id,
                                         const QString& sync_folder) {
    _part_owner = event_id;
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

    // A link anywhere below the sync folder (the target's own folder when none is
    // given), the target included, would lead the download's files elsewhere:
    // such a target is left alone, and nothing beside it is touched either.
    const QString folder = sync_folder.isEmpty() ? QFileInfo(local_path).path() : sync_folder;
    auto path_has_link = [&] { return !link_on_path(folder, local_path).isEmpty(); };
    if (path_has_link()) {
        print_line("  Download error (" + name + "): the path holds a link");
        return {DownloadOutcome::failed, DownloadFailure::other};
    }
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

    // A kept beginning of this very version is continued, as far as its
    // description vouches for it; anything else left behind (another version, no
    // description, a killed run of a small file) is discarded. Only a strong
    // entity tag names one version: without it nothing is resumed.
    const bool resumable = f.size >= RESUME_MIN_SIZE && strong_tag(f.etag).has_value();
    const QString boot = boot_session();
    qint64 from = 0;
    if (resumable) {
        if (const auto vouched = vouched_bytes(info_path, f, boot); vouched && regular_file_identity(part_path)) {
            const qint64 kept = std::min(QFileInfo(part_path).size(), *vouched);
            if (kept > 0 && kept < f.size) from = kept;
        }
    }
    if (from == 0) discard();

    Fetch fetched = fetch_part(f, part_path, info_path, from, resumable, boot, progress_callback, cancel);
    if (fetched.start_over) {
        print_line("  Download (" + name + "): Fortsetzung nicht möglich, lade von vorn");
        discard();
        fetched = fetch_part(f, part_path, info_path, 0, resumable, boot, progress_callback, cancel);
        if (fetched.start_over) return fail("the store answered a whole request with a part");
    }
    if (!fetched.result.ok()) return fetched.result;

    // What goes into place is the file this download wrote, never a link or
    // another file put at its place meanwhile.
    if (regular_file_identity(part_path) != std::optional<FileIdentity>(fetched.written) || path_has_link())
        return fail("the temporary file was replaced");
    std::error_code ec;
    std::filesystem::rename(fs_path(part_path), fs_path(local_path), ec);
    if (ec) return fail("cannot replace the file: " + ec.message());
    remove_quietly(info_path);
    return {DownloadOutcome::done, DownloadFailure::none};
}

SyncClient::Fetch SyncClient::fetch_part(const file_info& f, const QString& part_path, const QString& info_path,
                                         qint64 from, bool resumable, const QString& boot,
                                         const ProgressCallback& progress_callback, const std::atomic<bool>* cancel) {
    const std::string name = display_name(f);
    auto discard = [&] { discard_part(part_path, info_path); };
    auto fail = [&](const std::string& why, DownloadFailure kind = DownloadFailure::other) {
        return Fetch{download_failed(name, why, kind, part_path, info_path)};
    };

    // Opened without following a link; a fresh file is made anew (nothing may be
    // at its place: discard() removed what was there, a link included).
    QFile out;
    FileIdentity written;
    QString refused;
    if (!open_part_file(out, part_path, from == 0, written, refused)) {
        if (from > 0) return {{}, true};  // the kept beginning cannot be continued
        const DownloadFailure kind = disk_failure(out);
        return fail("cannot write the temporary file: " + refused.toStdString(), kind);
    }

    // What the listing promises about the content: its size and, when the etag is
    // a plain MD5 (single-part upload), the digest, computed while writing; a
    // resumed file's digest starts with its kept beginning.
    const std::optional<QByteArray> expected_md5 = plain_md5_etag(f.etag);
    BodyWriter writer(out, !expected_md5               ? BodyWriter::Check::none
                           : f.size >= RESUME_MIN_SIZE ? BodyWriter::Check::pipe
                                                       : BodyWriter::Check::in_place);
    if (from > 0) {
        // Bytes beyond what the description vouches for are not trusted.
        bool read = out.size() == from || out.resize(from);
        writer.start_at(from);
        // The digest of a beginning this client kept itself, from a file nobody has
        // written to since (its modification time is still the mark set then), is
        // continued; any other beginning is read back and hashed.
        const bool continued = writer.checks() && _kept_digest && _kept_digest->part_path == part_path &&
                               _kept_digest->version == version_of(f) && _kept_digest->file == written &&
                               _kept_digest->bytes == from && out.size() == from &&
                               out.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch() ==
                                   _kept_digest->marked_ms;
        if (continued) writer.continue_digest(*_kept_digest->md5);
        _kept_digest.reset();
        read = read && (writer.checks() && !continued ? hash_kept(out, from, writer, cancel) : out.seek(from));
        if (!read) {
            out.close();
            if (cancel && cancel->load()) return {{DownloadOutcome::stopped, DownloadFailure::none}};
            return fail("cannot read the kept beginning");
        }
        // From now on the description names this boot: what is kept is on the
        // disk before it says so.
        if (!flush_to_disk(out) || !write_description(info_path, description_of(f, _part_owner, boot, from))) resumable = false;
        print_line("  Download (" + name + "): wird fortgesetzt ab Byte " + std::to_string(from));
    } else if (resumable) {
        // Described before its first byte, so that even a killed process leaves
        // a beginning the next attempt can continue. Without the description the
        // download simply cannot be resumed.
        if (!write_description(info_path, description_of(f, _part_owner, boot, 0))) resumable = false;
    }
    // What is kept when the transfer ends early: a described beginning, forced to
    // the disk before its description vouches for it (when that fails, the
    // description keeps vouching for what it did before).
    auto keep_or_discard = [&] {
        if (resumable && writer.finish()) {
            if (flush_to_disk(out)) write_description(info_path, description_of(f, _part_owner, boot, writer.written()));
            // The digest so far goes with it, for this client's next attempt. The
            // file's modification time is set to a mark in the past: any later
            // write sets it to the present, which tells a beginning changed since.
            if (auto state = writer.digest_state()) {
                const qint64 mark = QDateTime::currentMSecsSinceEpoch() - 24LL * 3600 * 1000 - writer.written() % 1000;
                if (out.setFileTime(QDateTime::fromMSecsSinceEpoch(mark), QFileDevice::FileModificationTime))
                    _kept_digest = KeptDigest{part_path, version_of(f), written, writer.written(), mark, std::move(state)};
            }
            out.close();
            return;
        }
        out.close();
        discard();
    };

    long long announced = -1;  // Content-Length of the answer; -1 when none came
    long status = 0;
    qint64 total = 0;
    qint64 reported = from;  // bytes of the chunks reported so far
    qint64 base = from;      // bytes in the file before this answer's body
    bool start_over = false;
    std::string error_body;
    bool error_body_cut = false;  // the error answer's body was not read to its end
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
    // Never more than the listing promises (a size of 0 means no byte at all),
    // and no more of an error answer than ERROR_BODY_LIMIT: both are held to that
    // by the check of each piece below, since the wrapper's own limit can neither
    // be 0 nor tell a file from an error text, and would count a kept beginning.
    req.max_body = 0;
    if (from > 0) {
        // Range is not one of the signed headers of a pre-signed URL.
        req.headers.push_back("Range: bytes=" + std::to_string(from) + "-");
        req.headers.push_back("If-Range: " + *strong_tag(f.etag));
    }

    // The answer decides where its body goes: after the kept beginning (a 206 of
    // the kept version that continues exactly there), from the file's start (a
    // whole answer), or nowhere (any other 206 or a 416: a fresh request follows).
    auto on_start = [&](long st, long long content_length) {
        status = st;
        announced = content_length;
        const auto& headers = _session.last_headers();
        const auto etag_it = headers.find("etag");
        const std::optional<std::string> answer_tag =
            etag_it == headers.end() ? std::nullopt : strong_tag(QString::fromStdString(etag_it->second));
        if (from > 0 && st == 206) {
            // A part of another version (a store that ignores If-Range, a changed
            // object) must not be appended to this one's beginning.
            long long first = -1, last = -1, whole = -1;
            const auto it = headers.find("content-range");
            const bool continues = answer_tag && answer_tag == strong_tag(f.etag) && it != headers.end() &&
                                   parse_content_range(it->second, first, last, whole) && first == from &&
                                   whole == f.size && last == whole - 1 &&
                                   (content_length < 0 || content_length == whole - from);
            if (!continues) start_over = true;
        } else if (from > 0 && st == 416) {
            start_over = true;
        } else if (from > 0 && is_success(st)) {
            // The whole file (the store ignored Range, or the version changed).
            base = 0;
            reported = 0;
            writer.start_at(0);
            if (!out.resize(0) || !out.seek(0)) write_failed();
            if (etag_it != headers.end() && answer_tag != strong_tag(f.etag)) {
                // Another version than the described one: not to be continued.
                resumable = false;
                remove_quietly(info_path);
            }
        }
        if (base > 0) total = f.size;
        else if (content_length > 0) total = content_length;
        else if (f.size > 0) total = f.size;
        else total = 0;
        if (base > 0 && !start_over && progress_callback) report(base);
    };

    try {
        _session.stream(
            req,
            [&](const char* data, size_t n) {
                if (start_over || local_error) return false;
                if (!is_success(status)) {
                    error_body.append(data, std::min(n, ERROR_BODY_LIMIT - error_body.size()));
                    error_body_cut = error_body.size() >= ERROR_BODY_LIMIT;
                    return !error_body_cut;
                }
                if (writer.taken() + qint64(n) > f.size) {
                    local_error = "more bytes than the listing names";
                    local_kind = DownloadFailure::size_mismatch;
                    return false;
                }
                if (!writer.add(data, n)) return write_failed();
                return report_chunks();
            },
            on_start);
    } catch (const TransportError&) {
        // What arrived is a correct beginning: it goes to the file and is kept.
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
            keep_or_discard();
            return {{DownloadOutcome::stopped, DownloadFailure::none}};
        }
        if (!error_body_cut) {
            out.close();
            return fail(local_error.value_or("transfer stopped"), local_kind);
        }
        // An error answer whose body was cut short: handled as a refusal below.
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
        const HttpStatusError refused_by(status, error_body);
        if (from > 0 && resumable && refusal_keeps_part(status)) {
            // Nothing was written: the kept beginning waits for a new link.
            print_line("  Download error (" + name + "): " + refused_by.what());
            return {{DownloadOutcome::failed, kind}};
        }
        return fail(refused_by.what(), kind);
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
        if (!resumable) discard();
        return {{DownloadOutcome::stopped, DownloadFailure::none}};
    }
    // Nothing goes into place that is not what was announced and listed.
    const qint64 got = writer.written();
    if (announced >= 0 && got - base != announced)
        return fail("received " + std::to_string(got - base) + " of " + std::to_string(announced) + " announced bytes",
                    DownloadFailure::size_mismatch);
    if (got != f.size)
        return fail("received " + std::to_string(got) + " bytes, the listing names " + std::to_string(f.size),
                    DownloadFailure::size_mismatch);
    if (expected_md5 && writer.md5_hex() != *expected_md5)
        return fail("content does not match its MD5 entity tag", DownloadFailure::checksum);
    return {{DownloadOutcome::done, DownloadFailure::none}, false, written};
}
