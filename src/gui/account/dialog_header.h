#pragma once
// The light header band shared by the sign-in and event dialogs: logo row with
// "· Speaker Detection" and a title, on a diagonal pastel gradient.
#include <QString>

class QWidget;
class QLabel;

enum class LogoFallback {
    None,      // missing logo file: no logo at all
    TextOrvi,  // the text "orvi" instead
};

// The band, 110 px high. `title` is shown in 22 px, weight 800.
QWidget* make_dialog_header(const QString& title, LogoFallback missing_file, QWidget* parent);

// The dark body under the header band, rounded at its two bottom corners.
QWidget* make_dialog_body(QWidget* parent);

// The stylesheet of a dialog of the two tools, including the application sheet so
// the dialog looks the same whether or not it has a styled parent window.
QString account_dialog_style_sheet(const QString& object_name);
