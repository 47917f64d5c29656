// Data Sync window: construction of header, sidebar, footer and log; VIP marks.
#include "gui/datasync/sync_app.h"
#include "gui/shell/drop_shadow.h"

#include "core/config.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/print.h"
#include "gui/datasync/gallery_card.h"
#include "datasync/vip_marks.h"
#include "gui/shell/backgrounds.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/resources.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"

#include <QDir>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTime>
#include <QVBoxLayout>

namespace {

// Builds the fixed parts of the Data Sync window and runs its log, loading spinner and VIP marks.
// The constructor connects the session's signals, fills _config, loads the marks and then stacks
// header, sidebar with gallery, and footer; _config comes before the widgets because the header
// reads the event name from it. The build methods leave their widgets in members, which the
// handlers use without a null check in most places, so a handler must not run before its part is
// built. Session messages become coloured markup in _log_lines, shown by a single label.
QLabel* styled_label(const QString& text, const QString& style, QWidget* parent = nullptr) {
    // Event and file names, errors: every label here shows its text as written.
    auto* l = plain_label(text, parent);
    l->setStyleSheet(style);
    return l;
}

}  // namespace

// Leaves the window built but idle: no worker is started here, and _build_timer is set up without
// being started. The raw list of excluded ids is kept as given for excluded_event_ids().
SyncApp::SyncApp(bool isolated, const QStringList& excluded_event_ids, QWidget* parent)
    : FramelessWindow(parent), _isolated(isolated), _excluded_ids_list(excluded_event_ids) {
    // Signal to signal: the session's report is passed on as the window's own, so outside
    // listeners need not know the session. The handlers connected below use labels and cards that
    // do not exist yet, so the session must not start reporting before the constructor has
    // finished.
    connect(&_sync, &DataSyncSession::worker_started, this, &SyncApp::sync_worker_started);
    connect(&_sync, &DataSyncSession::status_changed, this, &SyncApp::_on_status);
    connect(&_sync, &DataSyncSession::sync_file_started, this, &SyncApp::_on_file_started);
    connect(&_sync, &DataSyncSession::file_progress, this, &SyncApp::_on_file_progress);
    connect(&_sync, &DataSyncSession::sync_file_finished, this, &SyncApp::_on_file_finished);
    connect(&_sync, &DataSyncSession::sync_file_failed, this, &SyncApp::_on_file_failed);
    connect(&_sync, &DataSyncSession::sync_file_skipped, this, &SyncApp::_on_file_skipped);
    connect(&_sync, &DataSyncSession::sync_finished, this, &SyncApp::_on_finished);
    connect(&_sync, &DataSyncSession::files_listed, this, &SyncApp::_on_file_list);
    connect(&_sync, &DataSyncSession::log_msg, this, &SyncApp::_append_log);
    connect(&_sync, &DataSyncSession::sync_error, this, &SyncApp::_on_sync_error);
    // An exception from the configuration must not keep the window from opening: it is printed and
    // the defaults take over, so _config is filled either way before the header is built.
    try {
        _config = load_config();
    } catch (const std::exception& e) {
        print_line(QString("  Konfiguration konnte nicht geladen werden: %1").arg(QString::fromUtf8(e.what())));
        _config = DEFAULT_CONFIG();
    }
    // An isolated window starts without an event or stage, whatever the loaded configuration
    // names. Only the copy in memory is blanked here; nothing is written back. As a result the
    // header shows "—" at first.
    if (_isolated) {
        _config["event_id"] = "";
        _config["event_name"] = "";
        _config["stage_id"] = "";
        _config["stage_name"] = "";
    }
    // The same ids as a set, for lookup; duplicates in the list collapse into one entry.
    for (const QString& id : excluded_event_ids) _excluded_event_ids.insert(id);
    _load_vip();

    setWindowTitle(QString("orvi · Dateisynchronisierung") + (_isolated ? " (2. Instanz)" : ""));
    setMinimumSize(700, 560);
    resize(820, 680);
    set_chrome_follows_state(true);
    setup_frameless(new RoundedGradientBackground());

    auto* col = new QVBoxLayout(root());
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(_build_header());
    auto* content = new QWidget(root());
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_build_sidebar());
    // Stretch 1 here and for content below gives the gallery all the width and height left over by
    // the fixed-width sidebar, the header and the footer.
    row->addWidget(_build_gallery(), 1);
    col->addWidget(content, 1);
    col->addWidget(_build_footer());
    // Needs _header, which is null until _build_header has run.
    set_drag_header(_header);

    // With interval 0 the timer fires once as soon as the event loop is free again, so input and
    // painting get their turn between slices of cards. Being single-shot, it has to be started
    // again for each further slice.
    _build_timer.setSingleShot(true);
    _build_timer.setInterval(0);
    connect(&_build_timer, &QTimer::timeout, this, &SyncApp::_build_next_cards);
}

// A window deleted without being closed still lets go of its worker safely.
SyncApp::~SyncApp() { _stop_worker(); }

// Sets _header, _event_label and the two icon buttons, and returns the header for the caller to
// place. The event name is read once from _config, so a later change of event has to update
// _event_label itself.
QWidget* SyncApp::_build_header() {
    _header = new QWidget(root());
    // The style sheet selects by this object name, so the gradient and borders stay on the header
    // and are not inherited by the labels and buttons inside it. Renaming one without the other
    // loses the look.
    _header->setObjectName("glassHeader");
    _header->setFixedHeight(60);
    // Lets a plain QWidget paint the background and borders its style sheet describes.
    _header->setAttribute(Qt::WA_StyledBackground, true);
    _header->setStyleSheet(
        "QWidget#glassHeader { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
        "stop:0 rgba(255,255,255,0.16), stop:0.5 rgba(255,255,255,0.08), stop:1 rgba(255,255,255,0.04)); "
        "border-top: 1px solid rgba(255,255,255,0.22); border-bottom: 1px solid rgba(255,255,255,0.14); }");
    add_drop_shadow(_header, 30, 6, 110);

    auto* lay = new QHBoxLayout(_header);
    lay->setContentsMargins(20, 0, 20, 0);
    lay->setSpacing(12);
    lay->addWidget(make_traffic_lights(this));
    lay->addSpacing(10);

    auto* logo_row = new QHBoxLayout();
    logo_row->setSpacing(8);
    auto* logo = new QLabel(_header);
    const QPixmap pm = logo_pixmap(88, 24);
    // Without a usable logo image the name is written as text in the same place, so the row is
    // never left blank.
    if (!pm.isNull()) {
        logo->setPixmap(pm);
        logo->setFixedSize(88, 24);
        logo->setStyleSheet("background: transparent;");
    } else {
        logo->setText("orvi");
        logo->setStyleSheet(QString("font-size: 19px; font-weight: 800; color: %1; background: transparent;").arg(ORVI_BLUE));
    }
    logo_row->addWidget(logo);
    logo_row->addWidget(styled_label("· Data Sync",
                                     QString("font-size: 14px; font-weight: 400; color: %1; background: transparent;").arg(ORVI_MUTED),
                                     _header));
    lay->addLayout(logo_row);

    const QString event_name = QString::fromStdString(json_str(_config, "event_name"));
    _event_label = styled_label(event_name.isEmpty() ? "—" : event_name,
                                QString("font-size: 15px; font-weight: 700; color: %1; background: transparent;").arg(ORVI_DARK),
                                _header);
    // Caps the width so that a long event name cannot crowd out the buttons at the right end.
    _event_label->setMaximumWidth(250);
    lay->addWidget(_event_label);
    lay->addStretch(1);

    _settings_btn = new GradientButton("⚙", "icon", _header);
    _settings_btn->setFixedSize(40, 40);
    _settings_btn->setToolTip(t("settings"));
    connect(_settings_btn, &QPushButton::clicked, this, [this] { _open_settings(); });
    lay->addWidget(_settings_btn);
    _home_btn = new GradientButton("⌂", "icon", _header);
    _home_btn->setFixedSize(40, 40);
    _home_btn->setToolTip(t("back_to_launcher"));
    connect(_home_btn, &QPushButton::clicked, this, &SyncApp::_back_to_launcher);
    lay->addWidget(_home_btn);
    return _header;
}

// Creates the widgets for both sidebar states, wide and collapsed, in one go; collapsing can then
// show, hide and relabel them instead of building new ones. The state made here is the wide one,
// matching _sidebar_collapsed = false.
QWidget* SyncApp::_build_sidebar() {
    _sidebar = new QWidget(root());
    _sidebar->setObjectName("syncSidebar");
    _sidebar->setAttribute(Qt::WA_StyledBackground, true);
    _sidebar->setStyleSheet("QWidget#syncSidebar { background: #12161d; border-right: 1px solid rgba(255,255,255,0.05); }");
    _sidebar->setFixedWidth(220);
    _sidebar_layout = new QVBoxLayout(_sidebar);
    _sidebar_layout->setContentsMargins(14, 16, 14, 16);
    _sidebar_layout->setSpacing(8);

    const QString title_style = QString("font-size: 11px; font-weight: 800; letter-spacing: 1.2px; color: %1; "
                                        "background: transparent;").arg(ORVI_MUTED);
    auto* title_row = new QHBoxLayout();
    _filter_title = styled_label(t("filters"), title_style, _sidebar);
    title_row->addWidget(_filter_title);
    title_row->addStretch(1);
    _sidebar_toggle = new QPushButton("«", _sidebar);
    _sidebar_toggle->setFixedSize(24, 24);
    _sidebar_toggle->setCursor(Qt::PointingHandCursor);
    _sidebar_toggle->setStyleSheet(QString("QPushButton { background: rgba(255,255,255,0.04); border: none; border-radius: 6px; "
                                           "color: %1; font-size: 14px; font-weight: 700; }"
                                           "QPushButton:hover { background: rgba(255,255,255,0.08); color: %2; }")
                                       .arg(ORVI_MUTED, ORVI_BLUE));
    connect(_sidebar_toggle, &QPushButton::clicked, this, &SyncApp::_toggle_sidebar);
    title_row->addWidget(_sidebar_toggle);
    _sidebar_layout->addLayout(title_row);

    _search_edit = new QLineEdit(_sidebar);
    _search_edit->setPlaceholderText(t("search_placeholder"));
    _search_edit->setClearButtonEnabled(true);
    // textChanged also fires when the clear button empties the field, so clearing runs the same
    // handler as typing.
    connect(_search_edit, &QLineEdit::textChanged, this, &SyncApp::_on_search_changed);
    connect(_search_edit, &QLineEdit::returnPressed, this, &SyncApp::_jump_to_first_match);
    _sidebar_layout->addWidget(_search_edit);

    _search_icon_btn = new QPushButton("🔍", _sidebar);
    _search_icon_btn->setFixedHeight(32);
    _search_icon_btn->setToolTip(t("search_placeholder"));
    _search_icon_btn->setCursor(Qt::PointingHandCursor);
    _search_icon_btn->setStyleSheet("QPushButton { background: rgba(255,255,255,0.04); border: 1px solid rgba(255,255,255,0.08); "
                                    "border-radius: 8px; font-size: 13px; }"
                                    "QPushButton:hover { background: rgba(255,255,255,0.08); }");
    _search_icon_btn->hide();
    connect(_search_icon_btn, &QPushButton::clicked, this, &SyncApp::_expand_and_focus_search);
    _sidebar_layout->addWidget(_search_icon_btn);

    _sidebar_layout->addSpacing(6);
    // Each key serves three purposes: entry in the chip maps, lookup in TYPE_ICONS and the end of
    // the translation key, so "pdf" takes its text from t("filter_pdf"). A new type needs all of
    // them. The order here is the order on screen.
    const QStringList keys = {"all", "video", "image", "pdf", "pptx", "doc", "other"};
    for (const QString& key : keys) {
        const QString icon = TYPE_ICONS.value(key);
        // The pair holds the wide label (icon, three spaces, text) and the collapsed one (icon
        // alone). A key without an icon yields an empty string from value(), and its collapsed
        // chip falls back to "·" so that it does not appear blank.
        _chip_labels[key] = {icon + "   " + t("filter_" + key), icon.isEmpty() ? QString("·") : icon};
        QPushButton* chip = _make_chip(key, false);
        _filter_chips[key] = chip;
        _sidebar_layout->addWidget(chip);
    }
    // Must agree with the initial _active_filter, "all". setChecked does not emit clicked, so no
    // click handler runs during construction.
    _filter_chips["all"]->setChecked(true);

    // Empty holder for the programme-type chips, hidden so that it takes no space until there are
    // some. It is added before the stretch, which keeps those chips directly below the file types.
    _prog_type_section = new QWidget(_sidebar);
    _prog_type_layout = new QVBoxLayout(_prog_type_section);
    _prog_type_layout->setContentsMargins(0, 12, 0, 0);
    _prog_type_layout->setSpacing(8);
    _prog_type_section->hide();
    _sidebar_layout->addWidget(_prog_type_section);
    _sidebar_layout->addStretch(1);
    return _sidebar;
}

// Stacks the status row, 48 px high, above the log area, 140 px high and hidden at first. Opening
// the log therefore takes 140 px from the gallery, the part of the window with stretch.
QWidget* SyncApp::_build_footer() {
    auto* footer = new QWidget(root());
    footer->setObjectName("syncFooter");
    footer->setAttribute(Qt::WA_StyledBackground, true);
    footer->setStyleSheet("QWidget#syncFooter { background: #1a2029; border-top: 1px solid rgba(255,255,255,0.06); }");
    auto* col = new QVBoxLayout(footer);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* status_row = new QWidget(footer);
    status_row->setFixedHeight(48);
    auto* lay = new QHBoxLayout(status_row);
    lay->setContentsMargins(20, 0, 20, 0);
    lay->setSpacing(12);
    const QString muted13 = QString("font-size: 13px; font-weight: 500; color: %1; background: transparent;").arg(ORVI_MUTED);
    _file_count_label = styled_label("", muted13, status_row);
    lay->addWidget(_file_count_label);
    _status_dot = new StatusDot(status_row);
    lay->addWidget(_status_dot);
    _status_label = styled_label(t("status_inactive"), muted13, status_row);
    lay->addWidget(_status_label);
    lay->addWidget(styled_label("·", QString("font-size: 11px; color: %1; background: transparent;").arg(ORVI_MUTED), status_row));
    _overall_label = styled_label(t("waiting_for_sync"),
                                  QString("font-size: 13px; font-weight: 500; color: %1; background: transparent;").arg(ORVI_BODY),
                                  status_row);
    lay->addWidget(_overall_label);
    _overall_progress = new QProgressBar(status_row);
    // Progress is set as a percentage, 0 to 100.
    _overall_progress->setRange(0, 100);
    _overall_progress->setValue(0);
    _overall_progress->setFixedSize(160, 8);
    _overall_progress->setTextVisible(false);
    _overall_progress->setStyleSheet(QString("QProgressBar { background: rgba(255,255,255,0.06); border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { background: %1; border-radius: 3px; }").arg(ORVI_BLUE));
    lay->addWidget(_overall_progress);
    lay->addStretch(1);
    _last_sync_label = styled_label("", QString("font-size: 14px; font-weight: 400; color: %1; background: transparent;").arg(ORVI_MUTED),
                                    status_row);
    lay->addWidget(_last_sync_label);
    _sync_btn = new GradientButton(t("sync_now"), "primary", status_row);
    _sync_btn->setFixedHeight(30);
    _sync_btn->setMinimumHeight(30);
    _sync_btn->setMinimumWidth(80);
    connect(_sync_btn, &QPushButton::clicked, this, [this] { _trigger_sync(); });
    lay->addWidget(_sync_btn);
    _log_btn = new QPushButton(t("log"), status_row);
    _log_btn->setFlat(true);
    _log_btn->setCursor(Qt::PointingHandCursor);
    _log_btn->setStyleSheet(QString("QPushButton { background: transparent; border: none; font-size: 12px; font-weight: 600; "
                                    "color: %1; } QPushButton:hover { color: %2; }").arg(ORVI_MUTED, ORVI_BLUE));
    connect(_log_btn, &QPushButton::clicked, this, &SyncApp::_toggle_log);
    lay->addWidget(_log_btn);
    col->addWidget(status_row);

    _log_area = new QWidget(footer);
    _log_area->setFixedHeight(140);
    auto* log_lay = new QVBoxLayout(_log_area);
    log_lay->setContentsMargins(12, 0, 12, 8);
    _log_scroll = new QScrollArea(_log_area);
    _log_scroll->setObjectName("syncLogScroll");
    // Makes the log label follow the width of the viewport. Word wrap depends on this, and with
    // the horizontal scroll bar switched off long lines could not be reached otherwise.
    _log_scroll->setWidgetResizable(true);
    _log_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _log_scroll->setStyleSheet("QScrollArea#syncLogScroll { background: rgba(255,255,255,0.03); border-radius: 6px; }");
    _log_label = new QLabel(_log_scroll);
    // The log lines are span markup joined with line breaks, so the label must interpret rich
    // text. In return, whatever is put into it has to be escaped first, as _append_log does.
    _log_label->setTextFormat(Qt::RichText);
    _log_label->setWordWrap(true);
    _log_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _log_label->setStyleSheet(QString("font-family: monospace; font-size: 10px; color: %1; padding: 8px; background: transparent;")
                                  .arg(ORVI_BODY));
    _log_scroll->setWidget(_log_label);
    log_lay->addWidget(_log_scroll);
    _log_area->hide();
    col->addWidget(_log_area);
    return footer;
}

// The panel is made without a parent, so the caller has to place it in a layout or otherwise own
// it. Call this once per window: a second call would connect the spinner timer again, and each
// tick would then advance two glyphs.
QWidget* SyncApp::_build_loading_panel() {
    _loading_panel = new QWidget();
    auto* lay = new QVBoxLayout(_loading_panel);
    lay->setContentsMargins(0, 80, 0, 80);
    lay->setSpacing(16);
    lay->setAlignment(Qt::AlignCenter);
    _spinner_label = styled_label("", QString("font-size: 28px; color: %1; background: transparent;").arg(ORVI_BLUE), _loading_panel);
    _spinner_label->setFixedSize(48, 48);
    _spinner_label->setAlignment(Qt::AlignCenter);
    lay->addWidget(_spinner_label, 0, Qt::AlignHCenter);
    _loading_title = styled_label("Verbindung wird hergestellt...",
                                  QString("font-size: 14px; font-weight: 700; color: %1; background: transparent;").arg(ORVI_DARK),
                                  _loading_panel);
    _loading_title->setAlignment(Qt::AlignCenter);
    lay->addWidget(_loading_title);
    _loading_sub = styled_label("Account-Schlüssel wird geprüft und Event-Daten werden geladen",
                                QString("font-size: 11px; font-weight: 400; color: %1; background: transparent;").arg(ORVI_MUTED),
                                _loading_panel);
    _loading_sub->setWordWrap(true);
    _loading_sub->setAlignment(Qt::AlignCenter);
    lay->addWidget(_loading_sub);
    // Four glyphs at 80 ms each give one full turn in 320 ms. The label stays empty until the
    // first tick.
    _spinner_timer.setInterval(80);
    connect(&_spinner_timer, &QTimer::timeout, this, &SyncApp::_animate_spinner);
    _spinner_timer.start();
    return _loading_panel;
}

void SyncApp::_animate_spinner() {
    static const QStringList glyphs = {"◐", "◓", "◑", "◒"};
    // Steps before showing, so the first tick displays glyph 1; after index 3, (3 + 1) % 4 leads
    // back to 0.
    _spinner_idx = (_spinner_idx + 1) % glyphs.size();
    _spinner_label->setText(glyphs[_spinner_idx]);
}

// Replaces both lines; with sub left at its default the second line is emptied, not kept. The
// panel must have been built.
void SyncApp::_set_loading_status(const QString& title, const QString& sub) {
    _loading_title->setText(title);
    _loading_sub->setText(sub);
}

void SyncApp::_hide_loading() {
    _loading_panel->hide();
    // A hidden panel needs no ticks. Whoever shows it again has to start the timer too, or the
    // spinner stands still.
    _spinner_timer.stop();
}

void SyncApp::_toggle_log() {
    // isVisible is also false while the window itself is hidden, so a call at such a time takes
    // the branch that opens the log.
    if (_log_area->isVisible()) {
        _log_area->hide();
        _log_btn->setText("▲ Log");
    } else {
        _log_area->show();
        _log_btn->setText("▼ Log");
    }
}

// A level other than the three tested below, "info" included, gets the normal text colour. The
// four values are filled in by a single arg() call, which does not search inserted text again: a
// message containing "%1" is shown as it is.
void SyncApp::_append_log(const QString& msg, const QString& level) {
    QString colour = ORVI_BODY;
    if (level == "success") colour = SUCCESS;
    else if (level == "warning") colour = WARNING;
    else if (level == "error") colour = ERROR;
    // Messages carry names from the backend: escaped, they can never become markup.
    const QString line = QString("<span style='color:%1'>%2</span> <span style='color:%3'>%4</span>")
                             .arg(ORVI_MUTED, QTime::currentTime().toString("HH:mm:ss"), colour, msg.toHtmlEscaped());
    // Once a 51st line is added the oldest one goes, which also bounds the text that is joined and
    // laid out anew for each message.
    _log_lines.append(line);
    while (_log_lines.size() > 50) _log_lines.removeFirst();
    _log_label->setText(_log_lines.join("<br>"));
    // The scroll bar's maximum still belongs to the old text at this point. Waiting for the next
    // pass of the event loop lets the label be laid out first, so the newest line is reached. With
    // this as context, the call is dropped if the window is destroyed before then.
    QTimer::singleShot(0, this, [this] {
        if (_log_scroll) _log_scroll->verticalScrollBar()->setValue(_log_scroll->verticalScrollBar()->maximum());
    });
}

// --- VIP marks ---------------------------------------------------------------

void SyncApp::_load_vip() { _sync.load_vip_marks(); }

void SyncApp::_save_vip() {
    // The window's whole set, merged into the file mark by mark: marks that another
    // window set meanwhile stay.
    const QSet<QString> in_file = load_vip_marks();
    // Only additions are written: with a in the file and a and b in the window, just b is stored.
    // A mark that the file has and the window lacks is left alone, so removing a mark has to go
    // through _on_vip_changed.
    for (const QString& p : _sync.files().vip_marks())
        if (!in_file.contains(p)) update_vip_mark(p, true);
}

// Handles both setting and removing a mark. An exception stops here, since one must not travel out
// of a slot through Qt's signal delivery; the user sees no dialog, only the printed line.
void SyncApp::_on_vip_changed(const QString& rel_path, bool is_vip) {
    try {
        // Only this mark is changed in the file; the window takes over the marks that
        // other windows set meanwhile.
        _sync.mark_vip(rel_path, is_vip);
    } catch (const std::exception& e) {
        print_line(QString("  VIP-Datei konnte nicht gespeichert werden: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Uses close() rather than deleting the window, so that closeEvent runs as it does for any other
// way of closing.
void SyncApp::_back_to_launcher() { close(); }
