#pragma once
// The modal choice of event and stage. Offers exactly the events of the signed-in
// account, names them by asking the backend, loads the chosen event's stages and
// gives event id/name and stage uid/name to the caller (empty until accepted).
// A confirmed choice is recorded in the event history.
#include <QDialog>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

class BubbleClient;
class GradientButton;
class QComboBox;
class QLabel;
class QPushButton;

class EventSelectionDialog : public QDialog {
    Q_OBJECT
public:
    // `bubble` may be null (the caller failed to sign in).
    explicit EventSelectionDialog(std::shared_ptr<BubbleClient> bubble, QWidget* parent = nullptr);

    std::shared_ptr<BubbleClient> bubble;
    QStringList _account_events;
    std::vector<nlohmann::ordered_json> stages;  // of the event loaded last
    QString selected_event_id, selected_event_name;  // the event loaded last
    QString selected_stage_id, selected_stage_name;  // set on confirmation

    QLabel* event_name_label = nullptr;
    QComboBox* stage_combo = nullptr;
    GradientButton* confirm_btn = nullptr;
    QList<QPushButton*> event_buttons;  // one per account event, in the account's order

    void _load_event_name(QPushButton* button, const QString& event_id);
    void _load_by_id(const QString& event_id);
    void _confirm();

    // The event's display name: first non-empty of "Event name (public)",
    // "Event_Title", "Name", "name"; else the first 24 characters of the id.
    static QString event_display_name(const nlohmann::ordered_json& event, const QString& event_id);

private:
    void show_state(const QString& text, const QString& color, bool bold);
};
