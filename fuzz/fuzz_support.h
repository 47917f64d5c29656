#pragma once
// What every fuzz target shares: a private HOME below $TMPDIR for the files the
// code under test reads and writes, and the input written to a file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// A folder of its own per fuzzing process ($TMPDIR/orvi-fuzz-XXXXXX), made the
// process's HOME on first use. scripts/fuzz removes $TMPDIR after each target.
inline const QString& home() {
    static const QString dir = [] {
        // QDir::tempPath(): $TMPDIR (on Windows %TMP%).
        QTemporaryDir made(QDir::tempPath() + "/orvi-fuzz-XXXXXX");
        if (!made.isValid()) {
            std::fprintf(stderr, "cannot make a folder below %s\n", qPrintable(QDir::tempPath()));
            std::abort();
        }
        made.setAutoRemove(false);
        qputenv("HOME", QFile::encodeName(made.path()));
#ifdef _WIN32
        qputenv("USERPROFILE", QDir::toNativeSeparators(made.path()).toUtf8());
#endif
        return made.path();
    }();
    return dir;
}

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Replaces `path` with the input's bytes (folders made as needed).
inline void write_input(const QString& path, const uint8_t* data, size_t size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    f.write(reinterpret_cast<const char*>(data), qint64(size));
}

// Stops the run with a message: an invariant of the code under test failed.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "INVARIANT FAILED: %s\n", what);
    std::abort();
}

}  // namespace fuzz
