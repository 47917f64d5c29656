#pragma once
// What orvi-sync tells about a running sync, in one of three forms: a terminal
// (one line per cycle, a progress line for the current file redrawn in place),
// plain lines for logs and pipes (no control codes), or one JSON object per line
// for programs.
#include "cli/cli_options.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

enum class ReportForm { terminal, plain, json };

// The form for standard output `fd` and the options: JSON when asked, the
// terminal form when `fd` is a terminal (and TERM is not "dumb"), plain otherwise.
ReportForm choose_report_form(int fd, bool json);

// Bytes per second of a running download, smoothed over the samples; time left.
class TransferMeter {
public:
    void start(qint64 total);
    // Takes a sample of the bytes done so far.
    void sample(qint64 done);
    double bytes_per_second() const { return _speed; }
    // Seconds left at the smoothed speed, or -1 while unknown.
    qint64 seconds_left() const;
    qint64 done() const { return _done; }
    qint64 total() const { return _total; }

private:
    QElapsedTimer _clock;
    qint64 _total = 0;
    qint64 _done = 0;
    qint64 _last_ms = -1;
    qint64 _last_bytes = 0;
    double _speed = 0;
};

struct CycleCounts {
    int cycle = 0;
    int to_download = 0;
    int downloaded = 0;
    int up_to_date = 0;
    int failed = 0;
    int skipped = 0;  // written by another download at the time; next cycle again
    QString status;  // "current", "error", "offline"
    QString error;   // the cycle's failure, if any
};

class SyncReport {
public:
    SyncReport(FILE* out, ReportForm form, bool quiet);

    ReportForm form() const { return _form; }

    void run_started(const SyncSettings& s);
    void notice(const QString& text);
    void status(const QString& status);
    void cycle_started(int cycle);
    void file_list(int cycle, int to_download, int up_to_date);
    void file_started(int index, int count, const QString& filename, const QString& relative_path, qint64 size);
    void progress(qint64 done, qint64 total, const QString& relative_path);
    void file_finished(const QString& relative_path, const QString& filename);
    void file_failed(const QString& relative_path, const QString& filename, const QString& reason);
    void file_skipped(const QString& relative_path, const QString& filename);
    void cycle_finished(const CycleCounts& c, int pause_seconds);
    void stopping(const QString& signal_name);
    void stopped(int exit_code, const QString& why);
    // Configuration or sign-in failed: on standard error, and as JSON on `out`.
    void config_failed(const QStringList& problems);

private:
    void line(const QString& text);           // a whole line (clears the progress line first)
    // One line; each object also carries "t_ms", milliseconds since the first.
    // t_ms: the moment to stamp (the run's clock); the present one when negative.
    void emit_json(const ordered_json& event, qint64 t_ms = -1);
    qint64 run_ms();  // milliseconds on the run's clock, started by its first use
    void draw_progress();
    void clear_progress();
    // True at most once per `gap_ms` over the whole run (not per file, so many
    // small files do not add up to more).
    bool progress_due(qint64 gap_ms);
    QString file_label() const;

    FILE* _out;
    ReportForm _form;
    bool _quiet;
    bool _progress_shown = false;
    int _index = 0, _count = 0, _cycle = 0;
    QString _filename, _relative_path;
    TransferMeter _meter;
    QElapsedTimer _run_clock;
    qint64 _last_progress_ms = -1;
};

// "1.2 MB", "512 B" (decimal units, as file managers show them).
QString human_bytes(double bytes);
// "0:42", "1:02:03".
QString human_duration(qint64 seconds);
