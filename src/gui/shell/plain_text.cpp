/*
 * Labels and message boxes are switched to the plain text format; tool tips have no such setting,
 * so their text is escaped instead.
 */
#include "gui/shell/plain_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

// Returns the same pointer, null included, so calls can be nested.
QLabel* show_plain(QLabel* label) {
    if (label) label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* plain_label(const QString& text, QWidget* parent) { return show_plain(new QLabel(text, parent)); }

QMessageBox* show_plain(QMessageBox* box) {
    if (box) box->setTextFormat(Qt::PlainText);
    return box;
}

QString plain_tooltip(const QString& text) {
    if (text.isEmpty()) return text;
    // Always rich (so nothing is guessed), with every character escaped.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
