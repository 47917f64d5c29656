#pragma once
// The sync engine prints its diagnostic lines with print_line. orvi-sync keeps
// standard output for its own report (a progress line, or JSON for programs), so
// the engine's lines are taken in instead: they are shown on standard error when
// asked for, and the reason of a failed download is taken from them.
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class EngineLines : public QObject {
    Q_OBJECT
public:
    // Takes print_line's lines from now on (until destroyed). `forward`: each line
    // is written to standard error as well.
    explicit EngineLines(bool forward, QObject* parent = nullptr);
    ~EngineLines() override;

    // The program's standard output, for the report.
    FILE* out() const { return stdout; }
    int out_fd() const;

    // Handles every line the engine has printed so far (never blocks for long).
    void drain();
    // The reason of the latest "Download error (<name>): <reason>" line for that
    // file name, removed from memory; empty when none.
    QString take_download_reason(const QString& filename);

private:
    void handle_line(const QString& line);

    bool _forward;
    // Lines printed by any thread, waiting for the main thread.
    std::mutex _mutex;
    std::vector<std::string> _arrived;
    bool _drain_queued = false;
    QHash<QString, QString> _reasons;
};

// Outside text made fit for one line of terminal output: control characters
// (which could move the cursor or change colours) become "?", and the query of
// any URL (where pre-signed URLs carry their signature) is cut off.
QString terminal_safe(const QString& text);
