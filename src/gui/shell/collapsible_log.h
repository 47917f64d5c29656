#pragma once
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

// A log panel that folds away: a header bar ("▸ LOG" and a one-line summary of the
// last message) and a body with the visible lines as rich text plus the buttons
// "Export" (save every line received as a text file) and "Log an orvi senden"
// (mail it to the support address). A press on the header toggles the body.
class CollapsibleLog : public QWidget {
    Q_OBJECT
public:
    explicit CollapsibleLog(QWidget* parent = nullptr);

    // Shows `rich` (the lines the caller wants visible), appends a non-empty
    // `plain_line` to the export buffer, and updates the summary while collapsed
    // (first 45 characters of `last_message`); while expanded it scrolls to the end.
    void set_log(const QString& rich, const QString& last_message = {}, const QString& plain_line = {});

    void toggle();
    bool expanded() const { return _expanded; }

    // The export: header lines, a rule of 60 "=", an empty line, then every plain line.
    QString _get_log_text() const;
    // Asks for a file name ("Log exportieren") and writes the export there in UTF-8.
    // A failing write throws (the failure hook prints it).
    void _export_log();
    // Writes the export to `path`, replacing it. Throws std::runtime_error on failure.
    void _write_log_file(const QString& path) const;
    // Opens "mailto:{support address}?subject=…&body=…" with the user's mail program.
    void _send_log();
    // The mailto address _send_log opens (body cut to 1500 characters plus a hint
    // when the encoded body exceeds 1800 characters).
    QString _mail_url() const;

    bool _expanded = false;
    QStringList _all_lines_plain;

    QWidget* header = nullptr;
    QLabel* icon = nullptr;
    QLabel* summary = nullptr;
    QWidget* body = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* log_label = nullptr;
    QPushButton* export_btn = nullptr;
    QPushButton* send_btn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
