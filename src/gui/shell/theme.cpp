/*
 * Supplies the colours and stylesheets that give the windows a common look, plus two helpers for
 * styled widgets. The general sheet is assembled once at program start from a template whose
 * colour markers are replaced by the theme constants. The colour and icon tables are keyed by the
 * same file type names. make_card and _style_combo_popup set sheets directly on the widgets they
 * handle, adding to the general one.
 */
#include "gui/shell/theme.h"
#include "gui/shell/drop_shadow.h"

#include <QColor>
#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

// The alpha is a fraction from 0 to 1 and is written unchanged: "#3B85F5" with 0.14 gives
// "rgba(59,133,245,0.14)". A text that is no colour gives black.
QString rgba(const QString& hex, double alpha) {
    const QColor c(hex);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// Widgets are transparent by default here, so one that needs a surface must set its own
// background. The rules for root and headerCombo apply only to widgets with exactly those object
// names.
static QString build_qss() {
    QString s = QStringLiteral(R"(
* { font-family: "Manrope", Verdana, sans-serif; color: @DARK; }
QWidget { background: transparent; }
QMainWindow, QWidget#root { background: transparent; }
QDialog { background: @SURFACE; border-radius: 12px; color: @DARK; }
QMenu { background: @SURFACE2; color: @DARK; border: 1px solid rgba(255,255,255,0.1); }
QMenu::item:selected { background: rgba(59,133,245,0.20); color: @BLUE; }
QScrollArea { border: none; background: transparent; }
QScrollBar:vertical { width: 6px; background: rgba(255,255,255,0.03); border-radius: 3px; margin: 0; }
QScrollBar::handle:vertical { background: rgba(59,133,245,0.35); border-radius: 3px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: rgba(59,133,245,0.55); }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QComboBox { background: @SURFACE2; border: 1px solid rgba(255,255,255,0.08); border-radius: 8px;
  padding: 8px 32px 8px 14px; font-size: 13px; font-weight: 500; min-height: 36px; }
QComboBox:focus { border: 1px solid @BLUE; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 28px; border: none; }
QComboBox::down-arrow { width: 12px; height: 12px; }
QComboBox#headerCombo { background: rgba(255,255,255,0.05); border: none; padding: 0 28px 0 10px;
  min-height: 30px; max-height: 30px; border-radius: 8px; font-size: 11px; }
QComboBox#headerCombo:hover { background: rgba(255,255,255,0.10); }
QComboBox#headerCombo:focus { background: rgba(255,255,255,0.14); }
QComboBox QAbstractItemView { background: @SURFACE2; border: 1px solid rgba(255,255,255,0.08); border-radius: 8px;
  selection-background-color: rgba(59,133,245,0.25); color: @DARK; }
QComboBox QAbstractItemView::item { padding: 8px 14px; }
QLineEdit { background: @SURFACE2; border: 1px solid rgba(255,255,255,0.08); border-radius: 8px;
  padding: 10px 14px; font-size: 13px; font-weight: 500; min-height: 38px; }
QLineEdit:focus { border: 1px solid @BLUE; }
QToolTip { background: @SURFACE2; color: @DARK; padding: 6px 10px; border-radius: 6px; font-size: 12px;
  border: 1px solid rgba(255,255,255,0.1); }
)");
    // @SURFACE2 must be replaced before @SURFACE. In the other order the shorter marker would
    // match inside the longer one and leave the wrong colour followed by a stray 2.
    s.replace("@DARK", ORVI_DARK)
        .replace("@SURFACE2", ORVI_SURFACE2)
        .replace("@SURFACE", ORVI_SURFACE)
        .replace("@BLUE", ORVI_BLUE);
    return s;
}

// Filled during static initialisation. The order between source files is not defined, so a static
// object elsewhere must not read it while it is being initialised.
const QString QSS = build_qss();

// The selector limits the background and radius to the dialog itself, while the font rule reaches
// its children too.
QString dialog_style_sheet(const QString& selector) {
    return selector + QStringLiteral(" { background: #1a2029; border-radius: 20px; }\n") +
           QStringLiteral("* { font-family: \"Manrope\", \"SF Pro Display\", sans-serif; }\n");
}

// The second colour of each pair is the first at alpha 0.14: "#EF4444" is 239, 68, 68. A change to
// one needs the same change to the other.
const QMap<QString, TypeColor> TYPE_COLORS = {
    {"video", {"#EF4444", "rgba(239,68,68,0.14)"}},  {"image", {"#22C55E", "rgba(34,197,94,0.14)"}},
    {"pdf", {"#A855F7", "rgba(168,85,247,0.14)"}},   {"pptx", {"#F59E0B", "rgba(245,158,11,0.14)"}},
    {"doc", {"#3B85F5", "rgba(59,133,245,0.14)"}},   {"other", {"#8A929A", "rgba(138,146,154,0.14)"}},
};

// Has the keys of TYPE_COLORS plus "all", which has no colour entry, so a colour look-up for "all"
// needs its own handling.
const QMap<QString, QString> TYPE_ICONS = {
    {"video", "🎬"}, {"image", "🖼"}, {"pdf", "📄"}, {"pptx", "📊"},
    {"doc", "📝"},   {"other", "📎"}, {"all", "◎"},
};

QWidget* make_card(int radius, double alpha, QWidget* parent) {
    auto* card = new QWidget(parent);
    // The name ties the sheet to the card. A rule for plain QWidget would also draw the background
    // and border on the widgets inside it.
    card->setObjectName("card");
    card->setAttribute(Qt::WA_StyledBackground, true);
    // An alpha of 0.5 and a radius of 12 give rgba(30,37,46,0.5) and 12px; the alpha is again a
    // fraction, not 0 to 255.
    card->setStyleSheet(QStringLiteral("QWidget#card { background: rgba(30,37,46,%1); border-radius: %2px; "
                                       "border: 1px solid rgba(255,255,255,0.06); }")
                            .arg(alpha)
                            .arg(radius));
    add_drop_shadow(card, 18, 3, 80);
    return card;
}

void _style_combo_popup(QComboBox* combo) {
    if (!combo) return;
    auto* view = new QListView(combo);
    view->setStyleSheet(QStringLiteral(
                            "QListView { background: %1; border: 1px solid rgba(255,255,255,0.1); border-radius: 8px;"
                            " padding: 4px; color: %2; font-size: 13px; outline: none; }"
                            "QListView::item { padding: 8px 14px; border-radius: 6px; }"
                            "QListView::item:hover { background: rgba(255,255,255,0.06); }"
                            "QListView::item:selected { background: rgba(59,133,245,0.25); color: %3; }")
                            .arg(ORVI_SURFACE2, ORVI_DARK, ORVI_BLUE));
    // The view is replaced before the delegate is set, because the combo box hands a delegate to
    // the view it has at that moment. The items stay, as the new view is given the combo's model.
    combo->setView(view);
    // The styled delegate lets the sheet's item rules (padding, radius) apply.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
}
