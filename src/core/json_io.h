#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

using ordered_json = nlohmann::ordered_json;

// Reading or writing a file failed (missing, unreadable, not JSON, disk full...).
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The indented form: two blanks per level, ", " never at line ends, ": " between
// key and value, every non-ASCII character as a \u escape. Member order is kept.
std::string dump_indented(const ordered_json& j);

// The one-line form: ", " between items, ": " between key and value, \u escapes.
std::string dump_one_line(const ordered_json& j);

// Parses a whole file through the bounded JSON entry point (core/json_input.h);
// throws FileError when it cannot be read or parsed.
ordered_json read_json_file(const QString& path);

// Replaces the file whole through a temporary file in the same folder and an
// atomic rename, so a crash never leaves a half-written file. Creates the folder.
// Throws FileError on failure; the previous content is then unchanged.
void write_file_atomic(const QString& path, const std::string& bytes);

void write_json_indented(const QString& path, const ordered_json& j);
void write_json_one_line(const QString& path, const ordered_json& j);

inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString to_q(const std::string& s) { return QString::fromStdString(s); }

// The value of a string member, or `fallback` when it is missing or not a string.
std::string json_str(const ordered_json& obj, const char* key, const std::string& fallback = "");

#ifdef Q_OS_WIN
// Qt asks whether QDebug can print a value (meta types, QtTest's messages). On Windows
// QtCore declares a QDebug operator for MSG, a type it leaves incomplete, and asking
// whether a json value converts to it fails to compile inside the json library. Json
// values are not printed through QDebug: said here once, so the question is never asked.
#include <QtCore/qtypeinfo.h>
class QDebug;
template <>
struct QTypeTraits::has_ostream_operator<QDebug, nlohmann::ordered_json, void> : std::false_type {};
#endif
