#pragma once
// Captures what this process writes to standard output or standard error (the
// code under test's diagnostics, also those of libraries that print for
// themselves) while the object lives. When capturing stops, the text is passed on
// to the real stream (so a failing test still shows it) unless `echo` is false.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

class OutputCapture {
public:
    enum Stream { Stdout = 1, Stderr = 2 };

    explicit OutputCapture(Stream stream = Stdout, bool echo = true) : _fd(stream), _echo(echo) {
        const QByteArray path = QString(_dir.path() + "/captured.txt").toLocal8Bit();
        std::fflush(c_stream());
#ifdef _WIN32
        const int file = ::_open(path.constData(), _O_CREAT | _O_TRUNC | _O_RDWR | _O_BINARY, 0600);
        _saved = ::_dup(_fd);
        ::_dup2(file, _fd);
        ::_close(file);
#else
        const int file = ::open(path.constData(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        _saved = ::dup(_fd);
        ::dup2(file, _fd);
        ::close(file);
#endif
    }
    ~OutputCapture() { text(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Stops capturing (the first time) and returns everything written meanwhile.
    QString text() {
        if (_saved >= 0) {
            std::FILE* s = c_stream();
            std::fflush(s);
#ifdef _WIN32
            ::_dup2(_saved, _fd);
            ::_close(_saved);
#else
            ::dup2(_saved, _fd);
            ::close(_saved);
#endif
            _saved = -1;
            QByteArray all;
            if (std::FILE* f = std::fopen(QString(_dir.path() + "/captured.txt").toLocal8Bit().constData(), "rb")) {
                char buf[4096];
                for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, qsizetype(n));
                std::fclose(f);
            }
            _text = QString::fromUtf8(all);
            if (_echo) {
                std::fwrite(all.constData(), 1, size_t(all.size()), s);
                std::fflush(s);
            }
        }
        return _text;
    }
    QStringList lines() { return text().split('\n'); }

private:
    std::FILE* c_stream() const { return _fd == Stderr ? stderr : stdout; }

    QTemporaryDir _dir;
    int _fd;
    bool _echo;
    int _saved = -1;
    QString _text;
};
