#pragma once
#include "core/json_io.h"

#include <QMainWindow>
#include <QStringList>

// A Data Sync window. An isolated window works on a private copy of the
// configuration whose event and stage are cleared, and refuses the excluded events.
class SyncApp : public QMainWindow {
    Q_OBJECT
public:
    explicit SyncApp(bool isolated = false, const QStringList& excluded_event_ids = {}, QWidget* parent = nullptr);

    // The window's own in-memory configuration.
    const ordered_json& config() const { return _config; }
    bool isolated() const { return _isolated; }
    const QStringList& excluded_event_ids() const { return _excluded_event_ids; }

protected:
    ordered_json _config;
    bool _isolated = false;
    QStringList _excluded_event_ids;
};
