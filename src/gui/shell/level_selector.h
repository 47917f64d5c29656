#pragma once
#include "core/json_io.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

class QPushButton;

// A segmented selector of named levels with numeric values (a title over one
// checkable button per level). It preselects the level whose value is nearest to
// the current value (the earlier level on a tie); a current value that is not a
// number preselects the third level. Used by the settings dialogs of both tools.
class LevelSelector : public QWidget {
    Q_OBJECT
public:
    using Levels = std::vector<std::pair<QString, double>>;
    LevelSelector(const QString& title, const Levels& levels, double current, QWidget* parent = nullptr);
    // The current value as read from the configuration: a JSON number, or anything
    // else (missing, text, null), which counts as "not a number".
    LevelSelector(const QString& title, const Levels& levels, const ordered_json& current, QWidget* parent = nullptr);

    // The value of the selected level (0 when there are no levels).
    double value() const;
    int selected() const { return _selected; }
    void _select(int index);
    void _refresh();

    // Position of the level nearest to `current`; not a number (nullopt, NaN) gives 2.
    static int nearest_level(const Levels& levels, std::optional<double> current);

    Levels _levels;
    int _selected = 0;
    QList<QPushButton*> _buttons;

signals:
    // The user chose a level.
    void value_changed(double value);

private:
    void _build(const QString& title, std::optional<double> current);
};
