#pragma once
// The sync engine prints its diagnostic lines on standard output. orvi-sync
// keeps standard output for its own report (a progress line, or JSON for
// programs), so the engine's lines are taken in through a pipe that stands in for
// standard output: they are shown on standard error when asked for, and the
// reason of a failed download is taken from them.
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>

class QSocketNotifier;

class EngineLines : public QObject {
    Q_OBJECT
public:
    // Moves standard output aside: out() writes where standard output went, file
    // descriptor 1 becomes the pipe's writing end. `forward`: each line is written
    // to standard error as well.
    explicit EngineLines(bool forward, QObject* parent = nullptr);
    ~EngineLines() override;

    // The program's real standard output.
    FILE* out() const { return out_; }
    int out_fd() const { return out_fd_; }

    // Reads every line the engine has written so far (never blocks).
    void drain();
    // The reason of the latest "Download error (<name>): <reason>" line for that
    // file name, removed from memory; empty when none.
    QString take_download_reason(const QString& filename);

private:
    void on_readable();
    void handle_line(const QByteArray& line);

    bool forward_;
    FILE* out_ = nullptr;
    int out_fd_ = -1;
    int read_fd_ = -1;
    QByteArray pending_;
    QHash<QString, QString> reasons_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Outside text made fit for one line of terminal output: control characters
// (which could move the cursor or change colours) become "?", and the query of
// any URL (where pre-signed URLs carry their signature) is cut off.
QString terminal_safe(const QString& text);
