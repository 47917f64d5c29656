// Construction of the launcher: layout, tiles, language and key buttons.
#include "gui/launcher/launcher_window.h"
#include "gui/shell/drop_shadow.h"

#include "core/config.h"
#include "core/i18n.h"
#include "gui/shell/backgrounds.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/resources.h"
#include "gui/shell/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A tile runs its action on press (any button) and starts no window drag.
class ToolTile : public QWidget {
public:
    ToolTile(std::function<void()> action, QWidget* parent) : QWidget(parent), _action(std::move(action)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Accepting stops the event from travelling on to the parent widget. Presses on the icon
        // or the title arrive here too, since a QLabel with plain text passes them up to the tile.
        e->accept();
        // The action runs inside the press handler and may take long, as the sync tile can open a
        // question box. Calling an empty std::function would throw, hence the test.
        if (_action) _action();
    }

private:
    std::function<void()> _action;
};
}  // namespace

LauncherWindow::LauncherWindow(QWidget* parent) : FramelessWindow(parent) {
    setWindowTitle(QStringLiteral("orvi Tools"));
    setFixedSize(720, 560);
    setup_frameless(new GlassyBackground);

    auto* lay = new QVBoxLayout(root());
    lay->setContentsMargins(40, 32, 40, 40);
    lay->setSpacing(28);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(make_traffic_lights(this));
    top->addSpacing(10);
    _logo_lbl = new QLabel(root());
    _logo_lbl->setObjectName("logo");
    const QPixmap logo = logo_pixmap(130, 36);
    // Without a usable logo image the name is shown as styled text, so the top row does not start
    // with a gap.
    if (!logo.isNull()) {
        _logo_lbl->setPixmap(logo);
    } else {
        _logo_lbl->setText(QStringLiteral("orvi"));
        _logo_lbl->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 800; color: %1;").arg(ORVI_BLUE));
    }
    top->addWidget(_logo_lbl);
    top->addStretch();

    // Starts from the defaults and is replaced only if the load succeeds: when load_config throws,
    // the assignment does not happen and the defaults remain.
    ordered_json config = DEFAULT_CONFIG();
    try {
        config = load_config();
    } catch (const std::exception&) {
        // An unreadable configuration: the launcher works with the defaults.
    }
    _lang_btn = new QPushButton(root());
    _lang_btn->setObjectName("langButton");
    _lang_btn->setFixedSize(48, 36);
    _lang_btn->setCursor(Qt::PointingHandCursor);
    _lang_btn->setToolTip(t("language"));
    _lang_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: rgba(255,255,255,0.05); border: 1px solid rgba(255,255,255,0.08);"
                       " border-radius: 14px; font-size: 18px; padding: 0; }"
                       "QPushButton:hover { background: rgba(255,255,255,0.10); border: 1px solid %1; }")
            .arg(ORVI_BLUE));
    _set_lang_button(QString::fromStdString(json_str(config, "language", "de")));
    connect(_lang_btn, &QPushButton::clicked, this, &LauncherWindow::_show_language_popup);
    top->addWidget(_lang_btn);

    // Gets no text or style here; _refresh_key_button at the end of the constructor supplies both,
    // along with the minimum width.
    _key_btn = new QPushButton(root());
    _key_btn->setObjectName("keyButton");
    _key_btn->setFixedHeight(36);
    _key_btn->setCursor(Qt::PointingHandCursor);
    connect(_key_btn, &QPushButton::clicked, this, &LauncherWindow::_open_key_dialog);
    top->addWidget(_key_btn);
    lay->addLayout(top);

    // One part of the spare height goes above the title and two parts go below the tiles, which
    // sets the block above the middle: of 90 spare pixels about 30 are above and 60 below.
    lay->addStretch(1);
    _title_lbl = new QLabel(t("welcome_to_orvi_tools"), root());
    _title_lbl->setObjectName("title");
    _title_lbl->setAlignment(Qt::AlignCenter);
    _title_lbl->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 800; color: %1;").arg(ORVI_DARK));
    lay->addWidget(_title_lbl);
    lay->addSpacing(24);

    auto* tiles = new QHBoxLayout;
    // Two tiles of 260 and this gap make 536 px. The window's 720 less the side margins of 40 each
    // leaves 640, so both fit, and the stretches on either side centre them.
    tiles->setSpacing(16);
    tiles->addStretch();
    // Both tiles are kept as members because _on_lang_changed goes through them to translate their
    // titles.
    _tool_speaker_tile = _tool_tile("speaker_detection", QStringLiteral("🎤"), [this] { _open_speaker_detection(); });
    _tool_sync_tile = _tool_tile("file_sync", QStringLiteral("↻"), [this] { _open_sync(); });
    tiles->addWidget(_tool_speaker_tile);
    tiles->addWidget(_tool_sync_tile);
    tiles->addStretch();
    lay->addLayout(tiles);
    lay->addStretch(2);

    // app_version_text() is not called when MODULES_OK is false; the label then stays in the
    // layout with no text.
    _version_lbl = new QLabel(MODULES_OK ? QStringLiteral("v") + app_version_text() : QString(), root());
    _version_lbl->setObjectName("version");
    _version_lbl->setAlignment(Qt::AlignCenter);
    _version_lbl->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 500; color: %1;").arg(ORVI_MUTED));
    lay->addWidget(_version_lbl);

    // Needs _key_btn to exist, and sets its text in the language in use at this point.
    _refresh_key_button();
}

void LauncherWindow::_set_lang_button(const QString& code) {
    const QString flag = LANGUAGE_FLAGS(code);
    // A code with no flag shows the globe, so the button does not end up blank.
    _lang_btn->setText(flag.isEmpty() ? QStringLiteral("🌐") : flag);
}

QWidget* LauncherWindow::_tool_tile(const QString& key, const QString& icon, std::function<void()> action) {
    auto* tile = new ToolTile(std::move(action), root());
    tile->setObjectName("toolTile");
    // _on_lang_changed reads this property to find the tile's title. The title has to start out as
    // a translation of the same key, as t(key) below provides, or it would not be recognised.
    tile->setProperty("translation_key", key);
    tile->setFixedSize(260, 140);
    tile->setCursor(Qt::PointingHandCursor);
    // A QWidget subclass does not paint its style sheet background without this attribute.
    // WA_Hover below makes it repaint when the pointer enters or leaves, which the :hover rule
    // depends on.
    tile->setAttribute(Qt::WA_StyledBackground, true);
    tile->setAttribute(Qt::WA_Hover, true);
    // Selecting by object name keeps the tile's border and background off the labels inside it.
    tile->setStyleSheet(QStringLiteral("QWidget#toolTile { background: %1; border-radius: 14px;"
                                       " border: 1px solid rgba(255,255,255,0.06); }"
                                       "QWidget#toolTile:hover { background: %2; border: 1px solid rgba(59,133,245,0.5); }")
                            .arg(ORVI_SURFACE, ORVI_SURFACE2));
    add_drop_shadow(tile, 24, 6, 120);

    auto* v = new QVBoxLayout(tile);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(12);
    v->setAlignment(Qt::AlignCenter);
    auto* icon_lbl = new QLabel(icon, tile);
    icon_lbl->setObjectName("tileIcon");
    icon_lbl->setFixedSize(60, 60);
    icon_lbl->setAlignment(Qt::AlignCenter);
    icon_lbl->setStyleSheet(
        QStringLiteral("font-size: 30px; color: %1; background: rgba(59,133,245,0.12); border-radius: 14px;")
            .arg(ORVI_BLUE));
    auto* title = new QLabel(t(key), tile);
    title->setObjectName("tileTitle");
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(
        QStringLiteral("font-size: 14px; font-weight: 700; color: %1; background: transparent;").arg(ORVI_DARK));
    // Centring each label in its row keeps it at its own width and does not stretch it across the
    // tile.
    v->addWidget(icon_lbl, 0, Qt::AlignHCenter);
    v->addWidget(title, 0, Qt::AlignHCenter);
    return tile;
}
