// Data Sync window: sidebar states, filter chips, search and the filter view.
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"

#include "core/i18n.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

// Makes the short text of a programme type chip for the collapsed sidebar. Hyphens count as
// spaces: "Side-Event" gives "SE", "Live Demo Show" gives "LD", the single word "Workshop" gives
// "WO", and a name with no letters left, such as "--", gives two dots.
QString SyncApp::_abbrev(const QString& name) {
    QString s = name;
    s.replace('-', ' ');
    const QStringList parts = s.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (parts.size() >= 2) return (parts[0].left(1) + parts[1].left(1)).toUpper();
    if (parts.size() == 1) return parts[0].left(2).toUpper();
    return QStringLiteral("··");
}

// The label pair for the key must be in its map before this call, since both texts are read from
// there. The new chip is styled for the expanded sidebar; callers restyle it if the sidebar is
// collapsed.
QPushButton* SyncApp::_make_chip(const QString& key, bool prog_type) {
    auto* chip = new QPushButton(prog_type ? _prog_chip_labels[key].first : _chip_labels[key].first);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    // _style_chip reads this property to find the chip's labels again whenever the sidebar
    // changes.
    chip->setProperty("chip_key", key);
    _style_chip(chip, false, prog_type);
    // The clicked signal is used because setChecked does not emit it, so the setters can update
    // all chips without calling themselves again.
    if (prog_type)
        connect(chip, &QPushButton::clicked, this, [this, key] { _set_prog_type(key); });
    else
        connect(chip, &QPushButton::clicked, this, [this, key] { _set_filter(key); });
    return chip;
}

void SyncApp::_style_chip(QPushButton* chip, bool collapsed, bool prog_type) {
    const QString key = chip->property("chip_key").toString();
    const auto& labels = prog_type ? _prog_chip_labels[key] : _chip_labels[key];
    chip->setText(collapsed ? labels.second : labels.first);
    QString base;
    if (!collapsed) {
        base = QString("background: rgba(255,255,255,0.04); border: 1px solid rgba(255,255,255,0.08); border-radius: 10px; "
                       "padding: 8px 14px; font-size: 12px; font-weight: 600; color: %1; text-align: left;").arg(ORVI_DARK);
    } else if (!prog_type) {
        base = QString("background: rgba(255,255,255,0.04); border: 1px solid rgba(255,255,255,0.08); border-radius: 8px; "
                       "padding: 6px 0px; font-size: 13px; font-weight: 700; color: %1; text-align: center;").arg(ORVI_DARK);
    } else {
        base = QString("background: rgba(255,255,255,0.04); border: 1px solid rgba(255,255,255,0.08); border-radius: 8px; "
                       "padding: 6px 0px; font-size: 11px; font-weight: 800; letter-spacing: 0.5px; color: %1; "
                       "text-align: center;").arg(ORVI_DARK);
    }
    chip->setStyleSheet(QString("QPushButton { %1 } QPushButton:hover { background: rgba(255,255,255,0.08); } "
                                "QPushButton:checked { background: %2; border: 1px solid %2; color: white; }")
                            .arg(base, ORVI_BLUE));
    // The full label is an icon, three spaces and the name, so the part after the first gap is the
    // name alone: "●   Workshop" gives "Workshop". Only the collapsed chip needs it as a tooltip.
    chip->setToolTip(collapsed ? plain_tooltip(labels.first.section("   ", 1)) : QString());
}

void SyncApp::_toggle_sidebar() { _set_sidebar_collapsed(!_sidebar_collapsed); }

void SyncApp::_expand_and_focus_search() {
    if (_sidebar_collapsed) _set_sidebar_collapsed(false);
    // Focus is set on the next pass of the event loop, once the field that may just have been
    // shown is in place.
    QTimer::singleShot(0, this, [this] { _search_edit->setFocus(Qt::OtherFocusReason); });
}

// Applies the whole state each time, so calling it with the current state is harmless. The margins
// shrink with the width, leaving 40 pixels for the chips when collapsed and 192 when expanded.
void SyncApp::_set_sidebar_collapsed(bool collapsed) {
    _sidebar_collapsed = collapsed;
    _sidebar->setFixedWidth(collapsed ? 56 : 220);
    if (collapsed) _sidebar_layout->setContentsMargins(8, 16, 8, 16);
    else _sidebar_layout->setContentsMargins(14, 16, 14, 16);
    _sidebar_toggle->setText(collapsed ? "»" : "«");
    _filter_title->setVisible(!collapsed);
    _search_edit->setVisible(!collapsed);
    _search_icon_btn->setVisible(collapsed);
    for (QPushButton* chip : std::as_const(_filter_chips)) _style_chip(chip, collapsed, false);
    for (QPushButton* chip : std::as_const(_prog_type_chips)) _style_chip(chip, collapsed, true);
    _prog_type_section->setVisible(!_prog_type_chips.isEmpty());
}

// Every chip is set, not just the clicked one, which makes the group exclusive. Clicking the
// active chip switches it off in Qt, and the loop switches it on again, so one filter stays
// selected.
void SyncApp::_set_filter(const QString& key) {
    _active_filter = key;
    for (auto it = _filter_chips.begin(); it != _filter_chips.end(); ++it) it.value()->setChecked(it.key() == key);
    _refresh_filter_view();
}

void SyncApp::_set_prog_type(const QString& key) {
    _active_prog_type = key;
    for (auto it = _prog_type_chips.begin(); it != _prog_type_chips.end(); ++it) it.value()->setChecked(it.key() == key);
    _refresh_filter_view();
}

void SyncApp::_rebuild_prog_type_chips(const QStringList& types_in) {
    // takeAt hands over the layout item but not its widget, so both are released here, the widget
    // later from the event loop.
    while (QLayoutItem* item = _prog_type_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // The map still points at the chips just given up, so it is emptied before anything can
    // restyle or check them.
    _prog_type_chips.clear();
    _prog_chip_labels.clear();

    QStringList types;
    for (const QString& t : types_in) {
        const QString low = t.trimmed().toLower();
        // "program" and "blocker" get no chip in any letter case. The type is stored untrimmed,
        // and duplicates are compared exactly, so "Talk" and "talk" get a chip each; that fits
        // _entry_matches, which compares exactly too.
        if (t.isEmpty() || low.isEmpty() || low == "program" || low == "blocker" || types.contains(t)) continue;
        types << t;
    }
    std::sort(types.begin(), types.end(), [](const QString& a, const QString& b) { return a < b; });
    if (types.isEmpty()) {
        _prog_type_section->hide();
        // A type chosen earlier would otherwise keep filtering with no chip left to switch it off.
        _active_prog_type = "all";
        return;
    }
    auto* title = new QLabel("PROGRAMMTYPEN", _prog_type_section);
    title->setStyleSheet(QString("font-size: 11px; font-weight: 800; letter-spacing: 1.2px; color: %1; background: transparent;")
                             .arg(ORVI_MUTED));
    title->setVisible(!_sidebar_collapsed);
    _prog_type_layout->addWidget(title);

    // The labels are entered before _make_chip, which reads them; the same order holds in the loop
    // below.
    _prog_chip_labels["all"] = {TYPE_ICONS.value("all", "◎") + "   " + t("filter_all"), "◎"};
    QPushButton* all = _make_chip("all", true);
    _prog_type_chips["all"] = all;
    _prog_type_layout->addWidget(all);
    for (const QString& type : types) {
        _prog_chip_labels[type] = {"●   " + type, _abbrev(type)};
        QPushButton* chip = _make_chip(type, true);
        _prog_type_chips[type] = chip;
        _prog_type_layout->addWidget(chip);
    }
    // The user's choice survives a new listing as long as its type is still present.
    if (_active_prog_type != "all" && !types.contains(_active_prog_type)) _active_prog_type = "all";
    for (auto it = _prog_type_chips.begin(); it != _prog_type_chips.end(); ++it)
        it.value()->setChecked(it.key() == _active_prog_type);
    if (_sidebar_collapsed)
        for (QPushButton* chip : std::as_const(_prog_type_chips)) _style_chip(chip, true, true);
    _prog_type_section->show();
}

// Trimmed and lowered once here, so _entry_matches only has to lower the texts it compares with.
// Blank input counts as no search.
void SyncApp::_on_search_changed(const QString& txt) {
    _search_text = txt.trimmed().toLower();
    _refresh_filter_view();
}

bool SyncApp::_filters_active() const {
    return _active_filter != "all" || _active_prog_type != "all" || !_search_text.isEmpty();
}

// The three filters must all agree, and one set to "all" or left empty does not take part. Both
// the card builder and _refresh_filter_view ask here, so new and existing cards follow the same
// rule.
bool SyncApp::_entry_matches(const file_info& f) const {
    if (_active_filter != "all" && GalleryCard::_detect_type(f.filename) != _active_filter) return false;
    if (_active_prog_type != "all") {
        // The single type counts only when the list is empty.
        QStringList types = f.program_types;
        if (types.isEmpty() && !f.program_type.isEmpty()) types << f.program_type;
        if (!types.contains(_active_prog_type)) return false;  // exact, case-sensitive
    }
    if (!_search_text.isEmpty()) {
        // The folder name is searched only for files without a programme title.
        const QString prog = f.program_title.isEmpty() ? f.program_folder : f.program_title;
        if (!f.filename.toLower().contains(_search_text) && !prog.toLower().contains(_search_text)) return false;
    }
    return true;
}

void SyncApp::_refresh_filter_view() {
    for (Group& g : _groups) {
        bool group_visible = false;
        for (Row& r : g.rows) {
            bool row_visible = false;
            for (Cell& c : r.cells) {
                // The cell holds an index into the session's entries, so the groups must come from
                // the same listing as that list. A negative index never matches.
                const bool match = c.entry >= 0 && _entry_matches(_sync.files().entries()[c.entry].file);
                if (c.card) c.card->setVisible(match);
                // A cell whose card is still to be made counts, so its row is in place.
                if (match && (c.card || _build_pos < _build_queue.size())) row_visible = true;
            }
            // Placed after the loop because _place_row skips hidden cards and closes the gaps:
            // with cards 180 wide, the two left visible stand at 0 and 192.
            _place_row(r);
            r.widget->setVisible(row_visible);
            group_visible = group_visible || row_visible;
        }
        g.frame->setVisible(group_visible);
    }
}

// _cards is kept in gallery order, so the first card that is not filtered out is the topmost
// match. With no match the scroll position stays.
void SyncApp::_jump_to_first_match() {
    for (GalleryCard* card : std::as_const(_cards)) {
        // Visibility is asked relative to the container, so a card scrolled out of view still
        // counts, while one in a hidden row or group does not.
        if (!card->isVisibleTo(gallery_container)) continue;
        const int y = card->mapTo(gallery_container, QPoint(0, 0)).y();
        // Leaves 40 pixels above the card; a card at 30 scrolls to 0 rather than to a negative
        // position.
        _gallery_scroll->verticalScrollBar()->setValue(std::max(0, y - 40));
        return;
    }
}
