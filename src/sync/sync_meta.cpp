/*
 * Turns the meta file's JSON text into a SyncMeta and back into text, and puts that text on disk.
 * Reading streams parser events through MetaSax, which hands over whole entries to SyncMeta::set;
 * writing joins the texts cached per entry in dump() and replaces the file by a rename. An entry
 * has the same position in _entries and _written, and _index maps its key to that position, so
 * additions must keep all three in step. Trouble while loading ends in an empty record, whereas a
 * failed write in replace_file throws FileError.
 */
#include "sync/sync_meta.h"

#include "core/json_input.h"
#include "sync/sync_paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace {

// Builds a SyncMeta straight from the parser's events: the top-level object is
// kept as a vector plus index (an ordered_json object would look up every key
// linearly while parsing, which is quadratic for large folders); the entries
// themselves are small and become ordinary ordered_json values.
class MetaSax {
public:
    using json = ordered_json;
    explicit MetaSax(SyncMeta& out) : _out(out) {}

    // Returning false from a handler stops the parse. All scalars take the same route through
    // value().
    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(json::number_integer_t v) { return value(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
    bool string(json::string_t& v) { return value(std::move(v)); }
    bool binary(json::binary_t& v) { return value(json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        // The top-level object is never pushed on the stack, so an empty stack means "directly
        // inside the top-level object" everywhere below.
        if (_state == State::before) {
            _state = State::top;
            return true;
        }
        if (_state != State::top) return false;
        return open(json::object());
    }
    bool end_object() {
        if (_stack.empty()) {
            _state = State::done;
            return true;
        }
        return close();
    }
    bool start_array(std::size_t) {
        if (_state != State::top) return false;  // a top level that is no object
        return open(json::array());
    }
    bool end_array() { return close(); }
    // Two names are needed because the entry's key is used again only when the entry closes, after
    // its own members have overwritten _member_key. One _member_key is enough for all depths:
    // open() attaches a nested container before its members arrive.
    bool key(json::string_t& k) {
        if (_stack.empty()) _entry_key = k;
        else _member_key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool complete() const { return _state == State::done; }

private:
    enum class State { before, top, done };

    template <class V>
    bool value(V&& v) {
        // Refuses a top level that is a bare scalar: it arrives while the state is still `before`.
        if (_state != State::top) return false;
        if (_stack.empty()) {
            _out.set(_entry_key, json(std::forward<V>(v)));
            return true;
        }
        json* parent = _stack.back();
        if (parent->is_array()) parent->push_back(json(std::forward<V>(v)));
        else (*parent)[_member_key] = json(std::forward<V>(v));
        return true;
    }
    bool open(json fresh) {
        // The file is outside input (anyone may edit it): nesting beyond what a
        // record ever has is refused instead of being built and walked recursively.
        if (_stack.size() + 2 > size_t(JSON_MAX_DEPTH)) return false;
        if (_stack.empty()) {
            _root = std::move(fresh);
            _stack.push_back(&_root);
            return true;
        }
        // The stack holds raw pointers into the parents' storage. They stay valid because values
        // are added only to the innermost container, so no ancestor can grow and move its children
        // while one is open.
        json* parent = _stack.back();
        if (parent->is_array()) {
            parent->push_back(std::move(fresh));
            _stack.push_back(&parent->back());
        } else {
            // A repeated member name finds the existing slot, so the last value wins in the first
            // one's place.
            json& slot = (*parent)[_member_key];
            slot = std::move(fresh);
            _stack.push_back(&slot);
        }
        return true;
    }
    bool close() {
        if (_stack.empty()) return false;
        _stack.pop_back();
        // Only a finished entry reaches the record. A repeated top-level key replaces the earlier
        // entry through set().
        if (_stack.empty()) _out.set(_entry_key, std::move(_root));
        return true;
    }

    SyncMeta& _out;
    State _state = State::before;
    std::string _entry_key;
    std::string _member_key;
    json _root;
    std::vector<json*> _stack;
};

[[noreturn]] void throw_write_error(const QString& path, const QString& why) {
    throw FileError("cannot write " + path.toStdString() + ": " + why.toStdString());
}

// Replaces the file at `path` with `bytes`: a new temporary file beside it (a
// name of its own, so two writers never share one), then a rename over the old
// file. Nothing waits for the disk. The file keeps its permissions.
void replace_file(const QString& path, const std::string& bytes) {
    QFile tmp;
    // NewOnly makes opening fail when the name is taken, and each attempt draws a new name. Other
    // causes, such as a missing folder, fail the same way and are reported after the eighth
    // attempt.
    for (int attempt = 0;; ++attempt) {
        tmp.setFileName(path + QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate64(), 36));
        if (tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) break;
        if (attempt == 7) throw_write_error(path, tmp.errorString());
    }
    // With no old file the permissions come back empty, and the new file keeps its defaults.
    if (const auto perms = QFile::permissions(path); perms != QFileDevice::Permissions()) tmp.setPermissions(perms);
    const bool written = tmp.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    tmp.close();
    // Checked before the rename, so a short write or a failing close costs only the temporary file
    // and the old meta file stays.
    if (!written || tmp.error() != QFileDevice::NoError) {
        const QString why = tmp.errorString();
        tmp.remove();
        throw_write_error(path, why);
    }
    std::error_code ec;
    // QFile::rename refuses an existing target; this one replaces it.
    std::filesystem::rename(fs_path(tmp.fileName()), fs_path(path), ec);
    if (ec) {
        tmp.remove();
        throw_write_error(path, QString::fromStdString(ec.message()));
    }
}

}  // namespace

const ordered_json* SyncMeta::find(const std::string& relative_path) const {
    auto it = _index.find(relative_path);
    return it == _index.end() ? nullptr : &_entries[it->second].second;
}

// The cached text is dropped at lookup, not at the change. Change the entry before the next
// dump(): a later change through a kept pointer would not be written. Appending with set() may
// move the entries and invalidate the pointer.
ordered_json* SyncMeta::find(const std::string& relative_path) {
    auto it = _index.find(relative_path);
    if (it == _index.end()) return nullptr;
    _written[it->second].clear();  // the caller may change it
    return &_entries[it->second].second;
}

void SyncMeta::set(const std::string& relative_path, ordered_json entry) {
    auto it = _index.find(relative_path);
    if (it != _index.end()) {
        _entries[it->second].second = std::move(entry);
        _written[it->second].clear();
        return;
    }
    // The size before the append is the new entry's position.
    _index.emplace(relative_path, _entries.size());
    _entries.emplace_back(relative_path, std::move(entry));
    _written.emplace_back();
}

// Fills the cache although it is const, so concurrent calls on one record need a lock.
std::string SyncMeta::dump() const {
    if (_entries.empty()) return "{}";
    // Four characters for the opening and closing lines; each entry adds two for its separator.
    size_t total = 4;
    for (size_t i = 0; i < _entries.size(); ++i) {
        std::string& text = _written[i];
        if (text.empty()) {
            const auto& [key, entry] = _entries[i];
            // Dumping the key as a JSON string escapes it. Key "a" with {"size": 5} gives a line
            // starting at two blanks, its member at four and the closing brace at two.
            text = "  " + ordered_json(key).dump(-1, ' ', true) + ": ";
            // The entry's own indented form, shifted one level in. Strings in a dump
            // never hold a raw line break, so every "\n" is a line start.
            for (char c : entry.dump(2, ' ', true)) {
                text += c;
                if (c == '\n') text += "  ";
            }
        }
        total += text.size() + 2;
    }
    std::string out;
    out.reserve(total);
    out += "{\n";
    for (size_t i = 0; i < _written.size(); ++i) {
        if (i) out += ",\n";
        out += _written[i];
    }
    out += "\n}";
    return out;
}

ordered_json SyncMeta::to_json() const {
    ordered_json j = ordered_json::object();
    // Each assignment searches the members added so far, so the cost grows quadratically with the
    // number of entries.
    for (const auto& [key, entry] : _entries) j[key] = entry;
    return j;
}

SyncMeta SyncMeta::parse(const std::string& text) {
    SyncMeta meta;
    MetaSax sax(meta);
    const bool ok = ordered_json::sax_parse(text, &sax);
    // The record may already hold entries read before the error; they are discarded, so a damaged
    // file never yields a partial record.
    if (!ok || !sax.complete()) return {};
    return meta;
}

QString sync_meta_path(const QString& sync_folder) {
    return QDir(sync_folder).filePath(SYNC_META_FILE);
}

SyncMeta _load_meta(const QString& sync_folder) {
    QFile f(sync_meta_path(sync_folder));
    // The caller cannot tell a missing file from an unreadable one by the result.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = f.readAll();
    try {
        return SyncMeta::parse(std::string(data.constData(), size_t(data.size())));
    } catch (const std::exception&) {
        return {};
    }
}

void _save_meta(const QString& sync_folder, const SyncMeta& meta, MetaWrite how) {
    save_meta_text(sync_folder, meta.dump(), how);
}

// Takes finished text so that a caller can keep exactly what it wrote and compare it with the file
// later.
void save_meta_text(const QString& sync_folder, const std::string& text, MetaWrite how) {
    const QString path = sync_meta_path(sync_folder);
    if (how == MetaWrite::durable) write_file_atomic(path, text);
    else replace_file(path, text);
}

ordered_json make_meta_entry(const file_info& f, const QString& synced_at) {
    // Created as an array explicitly, so a file without types gets [] and not null.
    ordered_json types = ordered_json::array();
    for (const auto& t : f.program_types) types.push_back(t.toStdString());
    // The list becomes an object only while each element is a pair starting with a string;
    // otherwise it would turn into an array.
    return ordered_json{
        {"etag", f.etag.toStdString()},
        {"size", f.size},
        {"synced_at", synced_at.toStdString()},
        {"filename", f.filename.toStdString()},
        {"program_folder", f.program_folder.toStdString()},
        {"program_title", f.program_title.toStdString()},
        {"program_type", f.program_type.toStdString()},
        {"program_types", types},
        {"last_modified", f.last_modified.toStdString()},
    };
}

QString synced_at_now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto us = duration_cast<microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1000000);
    long frac = static_cast<long>(us % 1000000);
    if (frac < 0) frac += 1000000;
    std::tm tm{};
#ifdef _WIN32
    // The two platforms' functions take their arguments in opposite order.
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    QString s = QString::fromLatin1(buf);
    // Padding to six digits keeps the value: 1234 microseconds become ".001234", where ".1234"
    // would read as 123400.
    if (frac != 0) s += QStringLiteral(".%1").arg(frac, 6, 10, QLatin1Char('0'));
    return s;
}
