#pragma once
// The shared dark look: named colours, the application stylesheet, the file type
// tables of the Data Sync tool, cards and the combo pop-up styling.
#include <QMap>
#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

// Colour constants as stylesheet values; painting code converts them with QColor(...).
// ORVI_DARK is the light text colour and ORVI_LIGHT a near-black background: the
// names do not describe the shades.
inline const QString ORVI_BLUE = QStringLiteral("#3b85f5");      // accent
inline const QString ORVI_CYAN = QStringLiteral("#5b9dff");      // hover of blue buttons
inline const QString ORVI_DARK = QStringLiteral("#f2eeed");      // main text
inline const QString ORVI_BODY = QStringLiteral("#d8dde3");      // secondary text, log text
inline const QString ORVI_MUTED = QStringLiteral("#8a929a");     // muted text, idle dot
inline const QString ORVI_LIGHT = QStringLiteral("#0f1217");     // manual assignment dialog background
inline const QString ORVI_SURFACE = QStringLiteral("#1a2029");   // dialogs and panels
inline const QString ORVI_SURFACE2 = QStringLiteral("#242b34");  // inputs, combos, menus, tool tips
inline const QString SUCCESS = QStringLiteral("#22C55E");
inline const QString WARNING = QStringLiteral("#F59E0B");
inline const QString ERROR = QStringLiteral("#EF4444");

// The application stylesheet, set on each main window (launcher, Speaker Detection,
// Data Sync) and inherited by their children and dialogs.
extern const QString QSS;

// The look of the dialogs of both tools (event selection, key, sync folder,
// detection settings, sync settings): background "#1a2029", radius 20 px, Manrope.
// Apply with setStyleSheet on the dialog; `selector` names the dialog's own object.
QString dialog_style_sheet(const QString& selector = QStringLiteral("QDialog"));

// Accent and tint (accent at alpha 0.14) of a file type.
struct TypeColor {
    QString accent;
    QString tint;
};
// File types in the order of the Data Sync sidebar filters.
inline const QStringList TYPE_ORDER = {"video", "image", "pdf", "pptx", "doc", "other"};
// Keyed by "video", "image", "pdf", "pptx", "doc", "other".
extern const QMap<QString, TypeColor> TYPE_COLORS;
// Keyed by the six types plus "all" ("◎", the filter that shows every type).
extern const QMap<QString, QString> TYPE_ICONS;

// A widget named "card": background rgba(30,37,46,alpha), the corner radius, a 1 px
// hairline border and a soft drop shadow (blur 18, offset (0, 3), black at alpha 80).
QWidget* make_card(int radius = 12, double alpha = 0.95, QWidget* parent = nullptr);

// Gives the combo box a list view of its own for its pop-up, with the dark sheet set
// on that view directly (native pop-ups ignore the application stylesheet).
void _style_combo_popup(QComboBox* combo);

// "rgba(r,g,b,alpha)" of a "#rrggbb" colour, for stylesheet fragments.
QString rgba(const QString& hex, double alpha);
