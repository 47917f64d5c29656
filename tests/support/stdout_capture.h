#pragma once
// Captures what the code under test prints on standard output (its diagnostics)
// while the object lives; the text is also passed on to the real output.
#include <QByteArray>
#include <QTemporaryFile>
#include <QString>

#include <cstdio>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture() {
        file_.open();
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { finish(); }
    // Stops capturing and returns the text.
    QString finish() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
            file_.seek(0);
            text_ = QString::fromUtf8(file_.readAll());
            std::fputs(text_.toUtf8().constData(), stdout);
            std::fflush(stdout);
        }
        return text_;
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};
