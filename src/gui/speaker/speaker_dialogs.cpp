/*
 * Each function runs its dialog as a local object, where exec blocks until it closes, and copies
 * the result out before the dialog is destroyed.
 */
#include "gui/speaker/speaker_dialogs.h"

#include "backend/bubble_client.h"
#include "gui/account/account_key_dialog.h"
#include "gui/account/event_selection_dialog.h"

std::optional<std::shared_ptr<BubbleClient>> run_account_key_dialog(QWidget* parent, const QString& proxy_url) {
    AccountKeyDialog dlg(proxy_url, parent);
    // Accepted without a client counts as cancelled, so a returned client is never null.
    if (dlg.exec() != QDialog::Accepted || !dlg.bubble_client) return std::nullopt;
    return dlg.bubble_client;
}

std::optional<EventChoice> run_event_dialog(QWidget* parent, std::shared_ptr<BubbleClient> bubble) {
    EventSelectionDialog dlg(std::move(bubble), parent);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    EventChoice c;
    c.event_id = dlg.selected_event_id;
    c.event_name = dlg.selected_event_name;
    c.stage_id = dlg.selected_stage_id;
    c.stage_name = dlg.selected_stage_name;
    return c;
}
