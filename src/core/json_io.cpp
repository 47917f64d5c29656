/*
 * Turns JSON into text in two layouts and moves it to and from files. The writers build the whole
 * text before the file is touched, so a dump that throws, as on invalid UTF-8, leaves the old file
 * alone. Parse errors are rethrown as FileError, so callers of read_json_file need not know
 * JsonInputError.
 */
#include "core/json_io.h"

#include "core/json_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

std::string dump_indented(const ordered_json& j) { return j.dump(2, ' ', true); }

// Done by hand because dump() without indent sets no blanks and with indent breaks lines.
// {"a":[1,2]} becomes {"a": [1, 2]}. Recurses once per level.
static void dump_one_line_into(const ordered_json& j, std::string& out) {
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            // Dumped as a JSON string, so quotes and non-ASCII characters in a key are escaped as
            // in a value.
            out += ordered_json(it.key()).dump(-1, ' ', true);
            out += ": ";
            dump_one_line_into(it.value(), out);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& v : j) {
            if (!first) out += ", ";
            first = false;
            dump_one_line_into(v, out);
        }
        out += ']';
    } else {
        out += j.dump(-1, ' ', true);
    }
}

std::string dump_one_line(const ordered_json& j) {
    std::string out;
    dump_one_line_into(j, out);
    return out;
}

ordered_json read_json_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
    const QByteArray data = f.readAll();
    try {
        return parse_json_input(std::string_view(data.constData(), size_t(data.size())));
    } catch (const JsonInputError& e) {
        throw FileError(path.toStdString() + ": " + e.what());
    }
}

void write_file_atomic(const QString& path, const std::string& bytes) {
    // A folder that cannot be made shows up as a failed open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw FileError("cannot write " + path.toStdString() + ": " + f.errorString().toStdString());
    // A short write skips commit(), and the destructor then discards the temporary file.
    if (f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !f.commit())
        throw FileError("cannot write " + path.toStdString() + ": " + f.errorString().toStdString());
}

void write_json_indented(const QString& path, const ordered_json& j) {
    write_file_atomic(path, dump_indented(j));
}

void write_json_one_line(const QString& path, const ordered_json& j) {
    write_file_atomic(path, dump_one_line(j));
}

std::string json_str(const ordered_json& obj, const char* key, const std::string& fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}
