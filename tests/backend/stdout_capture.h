#pragma once
// Captures what this process prints on standard output between start and stop
// (print_line writes there), so tests can check the exact diagnostic lines.
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture() {
        file_.open();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { stop(); }
    // Restores standard output and gives what was printed.
    QString stop() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
            QFile f(file_.fileName());
            f.open(QIODevice::ReadOnly);
            text_ = QString::fromUtf8(f.readAll());
        }
        return text_;
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};
