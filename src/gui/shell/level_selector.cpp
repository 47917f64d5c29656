/*
 * Shows a row of buttons of which one is lit, and translates between a number and a button
 * position. Both constructors end in _build, which picks the starting position, creates the
 * buttons and paints them. From then on _selected is the single source of truth: a click changes
 * it through _select, _refresh copies it to the buttons, and value() reads the level at that
 * position.
 */
#include "gui/shell/level_selector.h"

#include "gui/shell/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

LevelSelector::LevelSelector(const QString& title, const Levels& levels, double current, QWidget* parent)
    : QWidget(parent), _levels(levels) {
    _build(title, current);
}

// Integers and floats both count as numbers; a text such as "0.5" does not and is passed on as
// nullopt.
LevelSelector::LevelSelector(const QString& title, const Levels& levels, const ordered_json& current, QWidget* parent)
    : QWidget(parent), _levels(levels) {
    std::optional<double> v;
    if (current.is_number()) v = current.get<double>();
    _build(title, v);
}

int LevelSelector::nearest_level(const Levels& levels, std::optional<double> current) {
    if (levels.empty()) return 0;
    // The limit keeps the position inside short lists: with two levels the result is 1, not 2.
    if (!current || std::isnan(*current)) return std::min<int>(2, int(levels.size()) - 1);
    int best = 0;
    // With values 1, 2 and 4, a current value of 3.5 gives position 2, while 1.5 stays at 0
    // because an equal distance does not replace the best.
    for (int i = 1; i < int(levels.size()); ++i)
        if (std::abs(levels[i].second - *current) < std::abs(levels[best].second - *current)) best = i;
    return best;
}

void LevelSelector::_build(const QString& title, std::optional<double> current) {
    _selected = nearest_level(_levels, current);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    auto* title_lbl = new QLabel(title, this);
    title_lbl->setStyleSheet(
        QStringLiteral("font-size: 11px; font-weight: 600; color: %1; background: transparent;").arg(ORVI_BODY));
    lay->addWidget(title_lbl);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    for (int i = 0; i < int(_levels.size()); ++i) {
        auto* b = new QPushButton(_levels[i].first, this);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        // The signal is emitted after _select, so a receiver that calls value() sees the new
        // level. Calling _select directly emits nothing.
        connect(b, &QPushButton::clicked, this, [this, i] {
            _select(i);
            emit value_changed(value());
        });
        _buttons.append(b);
        row->addWidget(b);
    }
    lay->addLayout(row);
    _refresh();
}

double LevelSelector::value() const {
    if (_levels.empty()) return 0.0;
    return _levels[_selected].second;
}

void LevelSelector::_select(int index) {
    // Positions outside the list are ignored, which keeps the index used by value() valid.
    if (index < 0 || index >= int(_levels.size())) return;
    _selected = index;
    _refresh();
}

void LevelSelector::_refresh() {
    const QString on = QStringLiteral("QPushButton { background: %1; color: white; font-size: 11px; font-weight: 700;"
                                      " border: none; border-radius: 7px; padding: 6px 4px; }"
                                      "QPushButton:hover { background: %2; }")
                           .arg(ORVI_BLUE, ORVI_CYAN);
    const QString off = QStringLiteral("QPushButton { background: rgba(59,133,245,0.07); color: %1; font-size: 11px;"
                                       " font-weight: 600; border: 1.5px solid rgba(59,133,245,0.15); border-radius: 7px;"
                                       " padding: 6px 4px; }"
                                       "QPushButton:hover { background: rgba(59,133,245,0.14); color: %2; }")
                            .arg(ORVI_BODY, ORVI_DARK);
    for (int i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setStyleSheet(i == _selected ? on : off);
        // A click on the level already selected would toggle its checkable button off; setting the
        // state here switches it back on.
        _buttons[i]->setChecked(i == _selected);
    }
}
