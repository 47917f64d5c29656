#pragma once
// The modal dialogs the Speaker Detection window runs, seen from the window: each
// call runs its dialog and gives back what the window needs from it.
#include "core/json_io.h"

#include <QString>
#include <memory>
#include <optional>

class BubbleClient;
class QWidget;

// The account key dialog with the configured proxy URL. Accepted: the client it
// signed in with (the key is stored by then). Cancelled: none.
std::optional<std::shared_ptr<BubbleClient>> run_account_key_dialog(QWidget* parent, const QString& proxy_url);

struct EventChoice {
    QString event_id;
    QString event_name;
    QString stage_id;
    QString stage_name;
};
// The event and stage selection with the client (or none). Cancelled: none.
std::optional<EventChoice> run_event_dialog(QWidget* parent, std::shared_ptr<BubbleClient> bubble);
