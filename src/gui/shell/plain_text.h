#pragma once
// Text from outside (event, programme, speaker, stage and file names, paths,
// error messages) is shown as the characters it holds, never as markup: a name
// "<img src=x>" must not load anything, "<b>" must not turn bold. QLabel, tool
// tips and message boxes guess "rich text" from the text itself unless told.
#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// The label shows its text as plain text from now on.
QLabel* show_plain(QLabel* label);
// A new label showing `text` as plain text.
QLabel* plain_label(const QString& text, QWidget* parent = nullptr);
// The message box shows its text as plain text from now on.
QMessageBox* show_plain(QMessageBox* box);
// A tool tip that shows `text` literally (escaped, line breaks kept); empty for
// empty text, so an empty tip still hides.
QString plain_tooltip(const QString& text);
