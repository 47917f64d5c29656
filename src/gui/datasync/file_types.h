#pragma once
// File types of the gallery and the German upload-date label of a card.
#include <QDateTime>
#include <QString>

// "video", "image", "pdf", "pptx", "doc" or "other", by the lower-cased extension.
QString detect_file_type(const QString& filename);

// The picture-less stand-in of a type: "▶", "🖼", "PDF", "PPT", "DOC", "···".
QString type_placeholder_text(const QString& type);

struct UploadDateLabel {
    QString text;    // empty: no label
    QString colour;  // SUCCESS (today), WARNING (yesterday), ORVI_MUTED (older); empty without label
};

// "Heute | HH:MM Uhr", "Gestern | HH:MM Uhr" or "14. Apr 2026" for an ISO 8601 time,
// compared in local time with `now` (the current local time when not given). An empty
// or unparsable text gives an empty label.
UploadDateLabel _format_upload_date(const QString& iso, const QDateTime& now = {});
