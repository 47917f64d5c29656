/*
 * Derives what a card shows from plain strings: a type word from the file name, a short glyph from
 * that type word, and a German date label with its theme colour from an ISO time. The functions
 * keep no state besides constant tables.
 */
#include "gui/datasync/file_types.h"

#include "gui/shell/theme.h"

#include <QStringList>
#include <QTimeZone>

QString detect_file_type(const QString& filename) {
    static const QList<QPair<QString, QStringList>> table = {
        {"video", {".mp4", ".mov", ".avi", ".mkv", ".webm"}},
        {"image", {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"}},
        {"pdf", {".pdf"}},
        {"pptx", {".pptx", ".ppt", ".key"}},
        {"doc", {".docx", ".doc"}},
    };
    // Lower-casing first lets "IMG.JPG" match ".jpg"; only the end of the name counts, so
    // "a.pdf.zip" is "other".
    const QString lower = filename.toLower();
    for (const auto& [type, extensions] : table)
        for (const QString& ext : extensions)
            if (lower.endsWith(ext)) return type;
    return "other";
}

QString type_placeholder_text(const QString& type) {
    if (type == "video") return QStringLiteral("▶");
    if (type == "image") return QStringLiteral("🖼");
    if (type == "pdf") return QStringLiteral("PDF");
    if (type == "pptx") return QStringLiteral("PPT");
    if (type == "doc") return QStringLiteral("DOC");
    return QStringLiteral("···");
}

UploadDateLabel _format_upload_date(const QString& iso, const QDateTime& now_in) {
    if (iso.isEmpty()) return {};
    QString text = iso.trimmed();
    // Writes the UTC mark as an offset: "09:30:00Z" becomes "09:30:00+00:00".
    text.replace("Z", "+00:00");
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid()) return {};
    // A value with a zone is converted; one without counts as local time already.
    const QDateTime local = dt.toLocalTime();
    const QDateTime now = now_in.isValid() ? now_in.toLocalTime() : QDateTime::currentDateTime();
    const QString hhmm = local.toString("HH:mm");
    // Calendar days are compared, not elapsed hours: 23:50 seen at 00:10 is already "Gestern".
    if (local.date() == now.date()) return {QString("Heute | %1 Uhr").arg(hhmm), SUCCESS};
    if (local.date() == now.date().addDays(-1)) return {QString("Gestern | %1 Uhr").arg(hhmm), WARNING};
    static const QStringList months = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                       "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    const QDate d = local.date();
    // Months count from 1 and the list from 0, so April (4) reads index 3. Dates after today also
    // get this form.
    return {QString("%1. %2 %3").arg(d.day()).arg(months[d.month() - 1]).arg(d.year()), ORVI_MUTED};
}
