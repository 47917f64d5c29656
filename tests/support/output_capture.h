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

    explicit OutputCapture(Stream stream = Stdout, bool echo = true) : fd_(stream), echo_(echo) {
        const QByteArray path = QString(dir_.path() + "/captured.txt").toLocal8Bit();
        std::fflush(c_stream());
#ifdef _WIN32
        const int file = ::_open(path.constData(), _O_CREAT | _O_TRUNC | _O_RDWR | _O_BINARY, 0600);
        saved_ = ::_dup(fd_);
        ::_dup2(file, fd_);
        ::_close(file);
#else
        const int file = ::open(path.constData(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        saved_ = ::dup(fd_);
        ::dup2(file, fd_);
        ::close(file);
#endif
    }
    ~OutputCapture() { text(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Stops capturing (the first time) and returns everything written meanwhile.
    QString text() {
        if (saved_ >= 0) {
            std::FILE* s = c_stream();
            std::fflush(s);
#ifdef _WIN32
            ::_dup2(saved_, fd_);
            ::_close(saved_);
#else
            ::dup2(saved_, fd_);
            ::close(saved_);
#endif
            saved_ = -1;
            QByteArray all;
            if (std::FILE* f = std::fopen(QString(dir_.path() + "/captured.txt").toLocal8Bit().constData(), "rb")) {
                char buf[4096];
                for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, qsizetype(n));
                std::fclose(f);
            }
            text_ = QString::fromUtf8(all);
            if (echo_) {
                std::fwrite(all.constData(), 1, size_t(all.size()), s);
                std::fflush(s);
            }
        }
        return text_;
    }
    QStringList lines() { return text().split('\n'); }

private:
    std::FILE* c_stream() const { return fd_ == Stderr ? stderr : stdout; }

    QTemporaryDir dir_;
    int fd_;
    bool echo_;
    int saved_ = -1;
    QString text_;
};
