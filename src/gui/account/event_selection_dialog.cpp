/*
 * Lets the user choose an event and one of its stages, with synchronous backend calls on the GUI
 * thread. The constructor copies the account's event ids, makes a button for each and queues
 * look-ups that later replace the shortened ids with names. A click, or a timer when there is a
 * single event, runs _load_by_id, which sets the selected event, the stages and the combo box
 * together. _confirm uses the combo index to read from stages, so both must keep the same order
 * and length.
 */
#include "gui/account/event_selection_dialog.h"

#include "backend/bubble_client.h"
#include "core/config.h"
#include "core/deployment.h"
#include "core/print.h"
#include "gui/account/dialog_header.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"

#include <algorithm>

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using json = nlohmann::ordered_json;

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 700;").arg(ORVI_DARK));
    return l;
}

QString event_button_sheet() {
    return QStringLiteral(
               "QPushButton { text-align: left; font-size: 13px; font-weight: 600; color: %1;"
               " background: rgba(59,133,245,0.04); border: 1.5px solid rgba(59,133,245,0.10);"
               " border-radius: 10px; padding: 0 16px; }"
               "QPushButton:hover { background: rgba(59,133,245,0.09); border-color: rgba(59,133,245,0.25);"
               " color: %2; }")
        .arg(ORVI_BODY, ORVI_BLUE);
}

}  // namespace

// Fields that are missing, not strings or blank are passed over, so {"Event_Title": " ", "Name":
// "Gala"} gives "Gala". Trimming serves the test alone: the name is returned with its own spaces.
// An event that is not a JSON object falls through to the id.
QString EventSelectionDialog::event_display_name(const json& event, const QString& event_id) {
    if (event.is_object()) {
        for (const char* field : {"Event name (public)", "Event_Title", "Name", "name"}) {
            if (event.contains(field) && event[field].is_string()) {
                const QString v = QString::fromStdString(event[field].get<std::string>());
                if (!v.trimmed().isEmpty()) return v;
            }
        }
    }
    return event_id.left(24);
}

EventSelectionDialog::EventSelectionDialog(std::shared_ptr<BubbleClient> client, QWidget* parent)
    : QDialog(parent), bubble(std::move(client)) {
    // Read through the member: the parameter has been moved from and is null by now. A null client
    // leaves the list empty, which leads to the message for no events below.
    if (bubble)
        for (const auto& e : bubble->allowed_events()) _account_events << QString::fromStdString(e);

    setObjectName("EventSelectionDialog");
    setWindowTitle(QStringLiteral("orvi · Event auswählen"));
    setFixedSize(500, 580);
    setStyleSheet(account_dialog_style_sheet(objectName()));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(make_dialog_header(QStringLiteral("Event auswählen"), LogoFallback::TextOrvi, this));

    auto* body = make_dialog_body(this);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(32, 24, 32, 28);
    col->setSpacing(16);

    if (!_account_events.isEmpty()) {
        col->addWidget(heading(QStringLiteral("Deine Events"), body));
        // Up to four buttons stand in the body as they are; with more events the
        // list scrolls (in the same room) so the stage choice stays in view.
        auto* list = new QWidget;
        list->setObjectName("eventList");
        auto* list_col = new QVBoxLayout(list);
        list_col->setContentsMargins(0, 0, 0, 0);
        list_col->setSpacing(col->spacing());
        auto* scroll = new QScrollArea(body);
        scroll->setObjectName("eventScroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea#eventScroll, QWidget#eventList { background: transparent; }"));
        const int n = int(_account_events.size());
        // With a spacing of 16, two events need 2 * 44 + 1 * 16 = 104 px and four need 224 px. n
        // is at least 1 here, so the gap count cannot go negative.
        int height = std::min(n, 4) * 44 + (std::min(n, 4) - 1) * col->spacing();
        // Gives 132 + 48 + 22 = 202 px: three buttons, their gaps and half of the fourth.
        if (n > 4) height = 3 * 44 + 3 * col->spacing() + 22;  // three and a half: more below
        scroll->setFixedHeight(height);
        for (const QString& id : _account_events) {
            // A provisional label, which stays if the name look-up fails. The ellipsis is added
            // even when the id has 20 characters or fewer.
            auto* btn = new QPushButton(QStringLiteral("  ") + id.left(20) + QStringLiteral("…"), list);
            btn->setCursor(Qt::PointingHandCursor);
            btn->setFixedHeight(44);
            btn->setAutoDefault(false);
            btn->setStyleSheet(event_button_sheet());
            // The id is captured by value because the click comes long after the loop and its
            // reference are gone.
            connect(btn, &QPushButton::clicked, this, [this, id] { _load_by_id(id); });
            // A zero timer fires from the event loop, so the constructor finishes without waiting
            // for the backend. Each look-up is a separate event, and btn as context object cancels
            // it if the button is destroyed first.
            QTimer::singleShot(0, btn, [this, btn, id] { _load_event_name(btn, id); });
            event_buttons << btn;
            list_col->addWidget(btn);
        }
        // The list was created without a parent; the scroll area takes ownership here. Its layout
        // has to be in place before this call for the list to show.
        scroll->setWidget(list);
        col->addWidget(scroll);
    } else {
        col->addWidget(heading(QStringLiteral("Keine Events verfügbar"), body));
        auto* msg = plain_label(QStringLiteral("Deinem Account sind noch keine Events zugeordnet.\n"
                                              "Bitte wende dich per E-Mail an den Support: %1")
                                   .arg(QString::fromStdString(support_email())),
                               body);
        msg->setObjectName("no_events_message");
        msg->setWordWrap(true);
        msg->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; padding: 12px 0;").arg(ORVI_MUTED));
        col->addWidget(msg);
    }

    event_name_label = plain_label(QString(), body);  // event names and errors as written
    event_name_label->setObjectName("event_name_label");
    event_name_label->setWordWrap(true);
    event_name_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px; font-weight: 700;").arg(SUCCESS));
    col->addWidget(event_name_label);

    col->addWidget(heading(QStringLiteral("Bühne"), body));
    stage_combo = new QComboBox(body);
    _style_combo_popup(stage_combo);
    // A placeholder with no entry in stages behind it. Should _confirm run now, index 0 would fail
    // its check against the empty vector.
    stage_combo->addItem(QStringLiteral("Erst Event laden..."));
    stage_combo->setEnabled(false);
    col->addWidget(stage_combo);

    col->addStretch();
    auto* buttons = new QHBoxLayout;
    auto* cancel = new GradientButton(QStringLiteral("Abbrechen"), QStringLiteral("ghost"), body);
    confirm_btn = new GradientButton(QStringLiteral("Starten →"), QStringLiteral("primary"), body);
    for (auto* b : {cancel, confirm_btn}) b->setAutoDefault(false);
    confirm_btn->setMinimumWidth(130);
    confirm_btn->setEnabled(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_btn, &QPushButton::clicked, this, &EventSelectionDialog::_confirm);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(confirm_btn);
    col->addLayout(buttons);
    root->addWidget(body, 1);

    // With one event there is nothing to choose, so its stages load without a click. The dialog as
    // context object drops the timer if it is destroyed within the 100 ms.
    if (_account_events.size() == 1) {
        const QString only = _account_events.first();
        QTimer::singleShot(100, this, [this, only] { _load_by_id(only); });
    }
}

void EventSelectionDialog::show_state(const QString& text, const QString& color, bool bold) {
    event_name_label->setText(text);
    event_name_label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: %2;")
                                        .arg(color, bold ? QStringLiteral("700") : QStringLiteral("400")));
}

// Improves a label and nothing else, so failures are not shown. Catching everything also keeps
// exceptions out of Qt's event loop, from which this is called, and lets the other buttons'
// look-ups go on.
void EventSelectionDialog::_load_event_name(QPushButton* button, const QString& event_id) {
    if (!bubble || !button) return;
    try {
        const auto event = bubble->get_event(event_id.toStdString());
        if (!event) return;
        // The cut applies to the name before the two leading spaces are added: at most 50
        // characters in total.
        button->setText(QStringLiteral("  ") + event_display_name(*event, event_id).left(48));
    } catch (...) {
        // the button keeps its shortened id
    }
}

// Gathers and checks the event and its stages in local variables before touching a member. If
// event A is loaded and B then fails, the label shows the error, while the selection, the combo
// box and the start button still stand for A.
void EventSelectionDialog::_load_by_id(const QString& event_id) {
    if (!bubble) {
        show_state(QStringLiteral("Keine Verbindung — bitte prüfe deinen Account-Key."), ERROR, false);
        return;
    }
    try {
        const auto event = bubble->get_event(event_id.toStdString());
        if (!event) {
            show_state(QStringLiteral("Event nicht gefunden."), ERROR, false);
            return;
        }
        const QString name = event_display_name(*event, event_id);
        const std::vector<json> loaded = bubble->get_stages_for_event(event_id.toStdString());
        QStringList names;
        for (const auto& stage : loaded) {
            // _confirm reads uid and name as strings outside its try block, so an entry without
            // them has to be turned away here. One bad stage rejects the whole event.
            if (!stage.is_object() || !stage.contains("uid") || !stage["uid"].is_string())
                throw std::runtime_error("Bühne ohne uid");
            if (!stage.contains("name") || !stage["name"].is_string())
                throw std::runtime_error("Bühne ohne Namen: " + stage["uid"].get<std::string>());
            // Names are appended in the order of loaded, which makes combo index i belong to
            // stages[i]. Sorting or filtering one of them alone would confirm the wrong stage.
            names << QString::fromStdString(stage["name"].get<std::string>());
        }
        // The new choice replaces the old one only as a whole.
        selected_event_id = event_id;
        selected_event_name = name;
        stages = loaded;
        show_state(QStringLiteral("✓  ") + name, SUCCESS, true);
        stage_combo->clear();
        stage_combo->addItems(names);
        // An event without stages still becomes the selected one, but the combo box and the start
        // button are disabled, so it cannot be confirmed.
        const bool any = !names.isEmpty();
        stage_combo->setEnabled(any);
        confirm_btn->setEnabled(any);
        if (any) stage_combo->setCurrentIndex(0);
    } catch (const std::exception& e) {
        show_state(QStringLiteral("Fehler: ") + QString::fromUtf8(e.what()).left(50), ERROR, false);
    }
}

void EventSelectionDialog::_confirm() {
    const int idx = stage_combo->currentIndex();
    // currentIndex is -1 for an empty combo box. The upper bound covers the placeholder item, and
    // the id check covers a dialog in which no event has loaded.
    if (idx < 0 || idx >= int(stages.size()) || selected_event_id.isEmpty()) return;
    selected_stage_id = QString::fromStdString(stages[size_t(idx)]["uid"].get<std::string>());
    selected_stage_name = QString::fromStdString(stages[size_t(idx)]["name"].get<std::string>());
    // The history is a side record: failing to write it prints a line, and the choice is still
    // accepted.
    try {
        add_to_history(selected_event_id.toStdString(), selected_event_name.toStdString());
    } catch (const std::exception& e) {
        print_line("  Event-Verlauf nicht gespeichert: " + std::string(e.what()));
    }
    accept();
}
