#pragma once
// The operator's choice in the event dialog: the event's button (the dialog loads
// it and its stages at once), then the confirmation with the first stage. An event
// the account does not list is left alone: the dialog stays open for the caller.
#include "support/screenshots.h"

#include "gui/account/event_selection_dialog.h"
#include "gui/shell/gradient_button.h"

#include <QPushButton>
#include <QTest>

inline void choose_event(EventSelectionDialog* dialog, const QString& event_id) {
    const int i = int(dialog->_account_events.indexOf(event_id));
    if (i < 0) return;
    QTest::mouseClick(dialog->event_buttons[i], Qt::LeftButton);
    if (dialog->confirm_btn->isEnabled()) QTest::mouseClick(dialog->confirm_btn, Qt::LeftButton);
}
