#include "gui/datasync/sync_app.h"

#include "core/config.h"
#include "core/i18n.h"

#include <QLabel>

SyncApp::SyncApp(bool isolated, const QStringList& excluded_event_ids, QWidget* parent)
    : QMainWindow(parent), _isolated(isolated), _excluded_event_ids(excluded_event_ids) {
    try {
        _config = load_config();
    } catch (const std::exception&) {
        _config = DEFAULT_CONFIG();
    }
    if (_isolated) {
        _config["event_id"] = "";
        _config["event_name"] = "";
        _config["stage_id"] = "";
        _config["stage_name"] = "";
    }
    QString title = t("file_sync");
    if (_isolated) title += " (2. Instanz)";
    setWindowTitle(title);
    setMinimumSize(700, 560);
    resize(820, 680);
    auto* label = new QLabel(title, this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
}
