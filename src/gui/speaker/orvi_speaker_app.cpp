/*
 * Builds the Speaker Detection main window and connects it to a StageSession, which carries the
 * stage and detection state. The constructor loads the configuration, builds header, side panel
 * and camera column, and then creates the session, since its connections need widgets from those
 * builders, camera_view among them. Buttons and combo boxes call methods of the window, while the
 * session's signals come back to handlers here or, for detections, go straight to the camera view.
 * Messages from the session and the update scheduler meet in _log. The overlay lies outside the
 * layouts, so its geometry is kept in step by hand.
 */
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/shell/drop_shadow.h"

#include "backend/bubble_client.h"
#include "core/config.h"
#include "core/i18n.h"
#include "core/print.h"
#include "core/retired_threads.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/backgrounds.h"
#include "gui/shell/collapsible_log.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/loading_overlay.h"
#include "gui/shell/orvi_application.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/resources.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "speaker/detection_worker.h"
#include "speaker/program_poller.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "speaker/speaker_loader.h"
#include "speaker/stage_session.h"
#include "camera/camera_detect_worker.h"
#include "camera/camera_preview_worker.h"
#include "gui/update/update_banner.h"
#include "gui/update/update_dialog.h"
#include "updater/update_scheduler.h"

#include <QComboBox>
#include <QDateTime>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTime>
#include <QVBoxLayout>

namespace {

// Small bold heading in the muted colour. `spacing` is the letter spacing in pixels; arg() writes
// numbers with a dot whatever the system locale, so 1.2 becomes "1.2px", which the stylesheet
// parser needs.
QLabel* caption(const QString& text, int px, double spacing, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 700; letter-spacing: %3px; "
                                    "background: transparent;")
                         .arg(ORVI_MUTED)
                         .arg(px)
                         .arg(spacing));
    return l;
}

// For labels that differ just in size, weight and colour. The transparent background lets the card
// or header behind the text show through.
QString label_style(int px, int weight, const QString& colour) {
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
        .arg(colour)
        .arg(px)
        .arg(weight);
}

}  // namespace

// Seconds since the first call, taken from a monotonic clock: 2,500,000,000 ns give 2.5. The
// static timer starts once and is shared by later calls, so a change of the system time does not
// disturb it. The value is not a time of day; use it for differences.
double OrviSpeakerApp::_now_s() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed() / 1e9;
}

// The order of the numbered steps matters. The builders need root_bg, the session's connections
// need the widgets, and the start-up flow needs both, which is why it is queued near the end
// instead of being called directly.
OrviSpeakerApp::OrviSpeakerApp(QWidget* parent) : FramelessWindow(parent) {
    // Done before the session and the workers exist, because signals queued between threads can
    // carry only types that Qt's meta-type system knows.
    register_speaker_meta_types();
    // 1. configuration and state
    try {
        // A configuration that cannot be loaded does not stop the window: the defaults take its
        // place. The message goes to print_line because log_widget, which _log writes to, is not
        // built yet.
        config = load_config();
    } catch (const std::exception& e) {
        print_line(QStringLiteral("  Config error: %1").arg(QString::fromUtf8(e.what())));
        config = DEFAULT_CONFIG();
    }
    _last_fps = _now_s();

    // 2. window
    setWindowTitle(QStringLiteral("orvi · Speaker Detection"));
    setMinimumSize(1060, 680);
    resize(1200, 760);
    set_chrome_follows_state(true);

    // 3. background, header, update banner, body
    root_bg = new RoundedGradientBackground;
    // root_bg has to exist from here on, since the builders below use it as the parent of their
    // widgets.
    setup_frameless(root_bg);
    auto* root_layout = new QVBoxLayout(root_bg);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);
    _build_header(root_layout);
    // Added between the header and the body because the vertical layout stacks widgets in the
    // order they are added.
    update_banner = new UpdateBanner(root_bg);
    connect(update_banner, &UpdateBanner::install_clicked, this, [this] { _show_update_dialog(); });
    root_layout->addWidget(update_banner);
    _build_body(root_layout);

    // The stage session: its state is shown here, its log lines go to the log.
    session = new StageSession(this);
    // The session gets the configuration and the detection settings before the start-up flow can
    // run, so it does not begin with empty values.
    session->set_config(config);
    session->set_detection_settings(_detection_settings());
    connect(session, &StageSession::log_msg, this, [this](const QString& m, const QString& l) { _log(m, l); });
    // The counter goes up with each stage change, before the header text is refreshed. Code that
    // noted an earlier value can compare it and learn that the stage has changed in the meantime.
    connect(session, &StageSession::stage_changed, this, [this] {
        ++_stage_epoch;
        _set_event_header();
    });
    connect(session, &StageSession::load_started, this, [this](bool shown) { _on_load_started(shown); });
    connect(session, &StageSession::speakers_loaded, this,
            [this](const SpeakerRecords& records, int count, const QString& pid) {
                _on_speakers_loaded(records, count, pid);
            });
    connect(session, &StageSession::load_failed, this, [this](const QString& m) { _on_speakers_error(m); });
    connect(session, &StageSession::program_reset, this, [this] { _on_program_reset(); });
    connect(session, &StageSession::program_changed, this, [this](const QString& id) { _on_program_changed(id); });
    connect(session, &StageSession::no_program, this, [this] { _on_no_program(); });
    connect(session, &StageSession::detection_state_changed, this, [this] { _show_detection_state(); });
    connect(session, &StageSession::speaker_found, this,
            [this](const QString& uid, const QString& name, double c) { _on_speaker(uid, name, c); });
    // Goes to the view directly, without a handler in this window. camera_view must exist by now,
    // so _build_body has to run before the session is wired.
    connect(session, &StageSession::detections_ready, camera_view, &CameraView::set_detections);
    connect(session, &StageSession::unknown_detected, this, [this](int n) { _on_unknown_detected(n); });
    // Same entry as the assign button, but with the face that was clicked. A uid in it makes
    // ManualAssignDialog remap that speaker instead of binding the unidentified faces.
    connect(camera_view, &CameraView::face_clicked, this, [this](const ClickedFace& f) { _open_manual_assign(f); });

    // 4. loading overlay over the background
    overlay = new LoadingOverlay(root_bg);
    // Created after the header and body, so it is stacked above them. No layout manages it:
    // _show_loading and resizeEvent set its geometry again.
    overlay->setGeometry(root_bg->rect());
    overlay->hide();

    // 5. mode label of the camera view
    camera_view->set_detection_mode(_mode_label(config_bool(config, "lip_detection", false)));

    // 6. cameras; 7. start-up flow
    _detect_cameras();
    // The delay lets the constructor return and the window appear before the start-up flow takes
    // over. With `this` as context the call is dropped if the window is destroyed within the 350
    // ms.
    QTimer::singleShot(350, this, [this] { _startup_flow(); });

    // 8. update schedule: clean-up now, a check after 3000 ms, then hourly (only with the core units)
    _update_scheduler = new UpdateScheduler(MODULES_OK, this);
    // Both connections are made before start(), so a signal sent while the scheduler starts is not
    // lost.
    connect(_update_scheduler, &UpdateScheduler::update_available, this,
            [this](const UpdateInfo& info) { _on_update_available(info); });
    connect(_update_scheduler, &UpdateScheduler::log_msg, this,
            [this](const QString& m, const QString& l) { _log(m, l); });
    _update_scheduler->start();
}

void OrviSpeakerApp::_check_for_updates() { _update_scheduler->_check_for_updates(); }

// Stores the update and shows its version in the banner without opening a dialog, so a running
// show is not interrupted. A later announcement replaces the stored one.
void OrviSpeakerApp::_on_update_available(const UpdateInfo& info) {
    _pending_update = info;
    update_banner->show_update(QString::fromStdString(info.version));
}

void OrviSpeakerApp::_show_update_dialog() {
    // Nothing to show until the scheduler has announced an update; this also keeps the optional
    // from being dereferenced while empty.
    if (!_pending_update) return;
    UpdateDialog dlg(*_pending_update, this);
    // exec() blocks this method but runs its own event loop, so session signals and timers are
    // still handled while the dialog is open.
    dlg.exec();
}

// Qt aborts the process when a QThread object is destroyed while its thread runs, so the two
// camera workers are handed over before the window's members and children go.
OrviSpeakerApp::~OrviSpeakerApp() {
    // Threads that are still running are kept alive until they end (the session
    // retires its own when it is destroyed with the window).
    retire_thread(preview_worker);
    retire_thread(_cam_detect_worker);
}

// Fills the bar from left to right: window buttons, logo, event name, then after the stretch the
// combo boxes, the API pill and two icon buttons. It creates widgets that other methods use later,
// such as header_event, so it must run before the session is connected.
void OrviSpeakerApp::_build_header(QVBoxLayout* root_layout) {
    header = new QWidget(root_bg);
    // The sheet below selects by this name, which keeps the gradient and the bottom line off the
    // labels and buttons inside the header.
    header->setObjectName(QStringLiteral("glassHeader"));
    // Tells Qt to paint the stylesheet's background and border for this bare QWidget.
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(60);
    header->setStyleSheet(QStringLiteral(
        "QWidget#glassHeader { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255,255,255,0.07), "
        "stop:1 rgba(255,255,255,0.03)); border: none; border-bottom: 1px solid rgba(255,255,255,0.10); }"));
    add_drop_shadow(header, 24, 4, 70);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(20, 0, 20, 0);
    h->setSpacing(16);

    auto* lights = make_traffic_lights(this);
    auto* left = new QHBoxLayout;
    left->setSpacing(0);
    left->addWidget(lights);
    left->addSpacing(10);
    h->addLayout(left);

    auto* logo_row = new QHBoxLayout;
    logo_row->setSpacing(8);
    auto* logo = new QLabel(header);
    const QPixmap pm = logo_pixmap(88, 24);
    // If the logo image cannot be provided, the word "orvi" in the accent colour takes its place,
    // so the header does not show a gap.
    if (!pm.isNull()) {
        logo->setPixmap(pm);
        logo->setStyleSheet(QStringLiteral("background: transparent;"));
    } else {
        logo->setText(QStringLiteral("orvi"));
        logo->setStyleSheet(label_style(19, 800, ORVI_BLUE));
    }
    logo_row->addWidget(logo);
    auto* title = new QLabel(QStringLiteral("· Speaker Detection"), header);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; background: transparent;").arg(ORVI_MUTED));
    logo_row->addWidget(title);
    h->addLayout(logo_row);

    header_event = new QLabel(QStringLiteral("—"), header);
    header_event->setStyleSheet(label_style(13, 700, ORVI_DARK));
    header_event->setMaximumWidth(360);
    // By default a QLabel guesses the format and would render a name such as "<b>Expo</b>" as
    // markup; here it appears literally.
    header_event->setTextFormat(Qt::PlainText);
    h->addWidget(header_event);
    h->addStretch(1);

    camera_combo = new QComboBox(header);
    camera_combo->setObjectName(QStringLiteral("headerCombo"));
    camera_combo->setMinimumWidth(200);
    camera_combo->setMaximumWidth(300);
    camera_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    camera_combo->setToolTip(QStringLiteral("Kamera"));
    _style_combo_popup(camera_combo);
    h->addWidget(camera_combo);

    res_combo = new QComboBox(header);
    res_combo->setObjectName(QStringLiteral("headerCombo"));
    res_combo->setMinimumWidth(70);
    res_combo->setMaximumWidth(100);
    res_combo->setToolTip(QStringLiteral("Auflösung"));
    _style_combo_popup(res_combo);
    h->addWidget(res_combo);

    auto* pill = new QWidget(header);
    pill->setObjectName(QStringLiteral("apiPill"));
    pill->setAttribute(Qt::WA_StyledBackground);
    pill->setFixedHeight(30);
    pill->setStyleSheet(QStringLiteral("QWidget#apiPill { background: rgba(255,255,255,0.05); border-radius: 8px; }"));
    auto* pl = new QHBoxLayout(pill);
    pl->setContentsMargins(10, 0, 10, 0);
    pl->setSpacing(5);
    bubble_dot = new StatusDot(pill);
    pl->addWidget(bubble_dot);
    auto* api = new QLabel(QStringLiteral("orvi API"), pill);
    api->setStyleSheet(label_style(11, 500, ORVI_MUTED));
    pl->addWidget(api);
    h->addWidget(pill);

    gear_btn = new GradientButton(QStringLiteral("⚙"), QStringLiteral("icon"), header);
    gear_btn->setFixedSize(30, 30);
    gear_btn->setMinimumHeight(30);
    gear_btn->setToolTip(QStringLiteral("Einstellungen"));
    connect(gear_btn, &QPushButton::clicked, this, [this] { _open_settings(); });
    h->addWidget(gear_btn);

    event_btn = new GradientButton(QStringLiteral("⇄"), QStringLiteral("icon"), header);
    event_btn->setFixedSize(30, 30);
    event_btn->setMinimumHeight(30);
    event_btn->setToolTip(QStringLiteral("Event wechseln"));
    connect(event_btn, &QPushButton::clicked, this, [this] { _show_event_dialog(); });
    h->addWidget(event_btn);

    // This signal also fires for changes made in code: the first item added to an empty combo box
    // emits 0, and clear() emits -1. Unless signals are blocked, the handlers therefore run while
    // the lists are being filled, not just when the operator picks an entry.
    connect(camera_combo, &QComboBox::currentIndexChanged, this, [this](int i) { _on_cam_changed(i); });
    connect(res_combo, &QComboBox::currentIndexChanged, this, [this](int i) { _on_res_changed(i); });

    root_layout->addWidget(header);
    // A frameless window has no title bar of the system, so the header serves as the area to drag
    // it by.
    set_drag_header(header);
}

// The left panel has a fixed width, so with its stretch of 1 the centre column receives the extra
// width. The body itself takes the height that header and banner leave.
void OrviSpeakerApp::_build_body(QVBoxLayout* root_layout) {
    auto* body = new QWidget(root_bg);
    auto* b = new QHBoxLayout(body);
    b->setContentsMargins(16, 12, 16, 12);
    b->setSpacing(12);
    b->addWidget(_build_left_panel());
    b->addWidget(_build_centre_column(), 1);
    root_layout->addWidget(body, 1);
}

QWidget* OrviSpeakerApp::_build_left_panel() {
    // Built without a parent; _build_body adds the panel to its layout, and that gives it one.
    QWidget* panel = make_card(16, 0.8);
    panel->setFixedWidth(264);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(14, 16, 14, 14);
    v->setSpacing(12);

    auto* box = new QWidget(panel);
    box->setObjectName(QStringLiteral("programBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("QWidget#programBox { background: %1; border-radius: 10px; border: 1px solid %2; }")
                           .arg(rgba(ORVI_BLUE, 0.06), rgba(ORVI_BLUE, 0.12)));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(12, 10, 12, 10);
    bl->setSpacing(4);
    bl->addWidget(caption(QStringLiteral("PROGRAMM"), 9, 1.2, box));
    program_label = plain_label(QStringLiteral("—"), box);  // the programme's name
    program_label->setWordWrap(true);
    program_label->setStyleSheet(label_style(12, 600, ORVI_DARK));
    bl->addWidget(program_label);
    v->addWidget(box);

    auto* row = new QHBoxLayout;
    row->addWidget(caption(QStringLiteral("SPEAKER"), 10, 1, panel));
    row->addStretch(1);
    speaker_count_label = new QLabel(QString(), panel);
    speaker_count_label->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; background: transparent;").arg(ORVI_MUTED));
    row->addWidget(speaker_count_label);
    v->addLayout(row);

    auto* scroll = new QScrollArea(panel);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list widget follows the width of the viewport, which suits the disabled horizontal
    // scroll bar; a long list still scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    speaker_list_widget = new QWidget;
    speaker_list_widget->setStyleSheet(QStringLiteral("background: transparent;"));
    speaker_list_layout = new QVBoxLayout(speaker_list_widget);
    speaker_list_layout->setContentsMargins(0, 0, 0, 0);
    speaker_list_layout->setSpacing(2);
    // The stretch keeps the speaker rows at the top. It must stay the last item, so a row has to
    // be inserted before it, at count() - 1; a row appended after it would sink to the bottom.
    speaker_list_layout->addStretch(1);
    scroll->setWidget(speaker_list_widget);
    // The viewport paints a background of its own. It and the list widget both have to be
    // transparent for the card to show through.
    scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    v->addWidget(scroll, 1);

    speakers_status = plain_label(QStringLiteral("Warte auf Event..."), panel);
    speakers_status->setWordWrap(true);
    speakers_status->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(ORVI_MUTED));
    v->addWidget(speakers_status);

    load_btn = new GradientButton(QStringLiteral("Sprecher laden"), QStringLiteral("secondary"), panel);
    load_btn->setMinimumHeight(36);
    connect(load_btn, &QPushButton::clicked, this, [this] { _load_speakers(); });
    v->addWidget(load_btn);
    return panel;
}

// Stacks the camera card, the row of status cards and buttons, and the log. The camera card has
// the only stretch in this column, so extra height goes to the picture.
QWidget* OrviSpeakerApp::_build_centre_column() {
    auto* col = new QWidget(root_bg);
    auto* v = new QVBoxLayout(col);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);

    QWidget* cam_card = make_card(16, 0.78, col);
    auto* cl = new QVBoxLayout(cam_card);
    cl->setContentsMargins(12, 12, 12, 12);
    // The constructor connects the session to this view afterwards, and the overlay is created
    // later still to lie above it.
    camera_view = new CameraView(cam_card);
    cl->addWidget(camera_view, 1);
    v->addWidget(cam_card, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);

    // The two cards are 220 and 160 px wide; when the assignment buttons are shown
    // in a window near its minimum width they give up some width instead of being
    // drawn over one another.
    QWidget* cur = make_card(14, 0.82, col);
    cur->setMinimumWidth(150);
    cur->setMaximumWidth(220);
    auto* cv = new QVBoxLayout(cur);
    cv->setContentsMargins(16, 12, 16, 12);
    cv->setSpacing(4);
    cv->addWidget(caption(QStringLiteral("AKTUELLER SPRECHER"), 9, 0, cur));
    current_speaker_label = plain_label(QStringLiteral("—"), cur);  // the speaker's name
    current_speaker_label->setStyleSheet(label_style(14, 800, ORVI_BLUE));
    current_speaker_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long name is cut, not widening the card
    cv->addWidget(current_speaker_label);
    conf_label = new QLabel(QString(), cur);
    conf_label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(ORVI_MUTED));
    cv->addWidget(conf_label);
    bottom->addWidget(cur);

    QWidget* st = make_card(14, 0.82, col);
    st->setMinimumWidth(120);
    st->setMaximumWidth(160);
    auto* sv = new QVBoxLayout(st);
    sv->setContentsMargins(16, 12, 16, 12);
    sv->setSpacing(6);
    sv->addWidget(caption(QStringLiteral("STATUS"), 9, 0, st));
    auto* srow = new QHBoxLayout;
    srow->setSpacing(8);
    status_dot = new StatusDot(st);
    srow->addWidget(status_dot);
    status_label = new QLabel(t(QStringLiteral("status_inactive")), st);
    status_label->setStyleSheet(label_style(13, 600, ORVI_BODY));
    srow->addWidget(status_label, 1);
    sv->addLayout(srow);
    fps_label = new QLabel(QStringLiteral("— FPS"), st);
    fps_label->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; background: transparent;").arg(ORVI_MUTED));
    sv->addWidget(fps_label);
    start_reason_label = new QLabel(st);
    // The reason is shown as literal text and may wrap. The label starts hidden and then takes no
    // room in the card.
    start_reason_label->setTextFormat(Qt::PlainText);
    start_reason_label->setWordWrap(true);
    start_reason_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 10px; background: transparent;").arg(WARNING));
    start_reason_label->hide();
    sv->addWidget(start_reason_label);
    bottom->addWidget(st);

    start_btn = new GradientButton(QStringLiteral("Detection starten"), QStringLiteral("primary"), col);
    // Starts disabled; the same button later both starts and stops, since its click goes to
    // _toggle_detection.
    start_btn->setEnabled(false);
    start_btn->setMinimumSize(180, 52);
    connect(start_btn, &QPushButton::clicked, this, [this] { _toggle_detection(); });
    bottom->addWidget(start_btn);

    clear_btn = new GradientButton(QStringLiteral("✕ Clear"), QStringLiteral("ghost"), col);
    clear_btn->setEnabled(false);
    clear_btn->setFixedHeight(52);
    connect(clear_btn, &QPushButton::clicked, this, [this] { _clear_speaker(); });
    bottom->addWidget(clear_btn);

    assign_btn = new GradientButton(QStringLiteral("⊕ Zuordnen"), QStringLiteral("warning"), col);
    assign_btn->setFixedHeight(52);
    assign_btn->setMinimumWidth(128);
    assign_btn->setToolTip(QStringLiteral("Nicht erkanntes Gesicht manuell einem Speaker zuordnen"));
    assign_btn->setEnabled(false);
    // A hidden widget takes no space in the row, so the other buttons close up until manual
    // assignment is offered. The reset button below is treated the same way.
    assign_btn->hide();
    // An empty ClickedFace carries no uid, which makes the dialog work on the unidentified faces
    // of the current pass.
    connect(assign_btn, &QPushButton::clicked, this, [this] { _open_manual_assign(ClickedFace{}); });
    bottom->addWidget(assign_btn);

    reset_assign_btn = new GradientButton(QStringLiteral("↺ Reset"), QStringLiteral("ghost"), col);
    reset_assign_btn->setFixedHeight(52);
    reset_assign_btn->setMinimumWidth(100);
    reset_assign_btn->setToolTip(QStringLiteral("Manuelle Zuordnungen zurücksetzen"));
    reset_assign_btn->setEnabled(false);
    reset_assign_btn->hide();
    connect(reset_assign_btn, &QPushButton::clicked, this, [this] { _reset_assignments(); });
    bottom->addWidget(reset_assign_btn);
    // Takes the leftover width, so cards and buttons stay together on the left.
    bottom->addStretch(1);
    v->addLayout(bottom);

    // _log writes to this widget without testing it, so nothing may be logged before this line has
    // run.
    log_widget = new CollapsibleLog(col);
    v->addWidget(log_widget);

    // The timer is created and connected but not started here, so no frame rate is computed yet.
    _fps_timer = new QTimer(this);
    connect(_fps_timer, &QTimer::timeout, this, [this] { _update_fps(); });
    return col;
}

// --- log and overlay -----------------------------------------------------------

void OrviSpeakerApp::_log(const QString& message, const QString& level) {
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // INFO and the body colour are the fallback: a level other than "success", "error" or
    // "warning" keeps them, including an empty or misspelt one.
    QString tag = QStringLiteral("INFO");
    QString colour = ORVI_BODY;
    if (level == QLatin1String("success")) {
        tag = QStringLiteral("OK");
        colour = SUCCESS;
    } else if (level == QLatin1String("error")) {
        tag = QStringLiteral("ERROR");
        colour = ERROR;
    } else if (level == QLatin1String("warning")) {
        tag = QStringLiteral("WARN");
        colour = WARNING;
    }
    // Messages carry names from the backend: escaped before they enter rich text.
    _log_lines.append(QStringLiteral("<span style=\"color:%1\">%2</span> <span style=\"color:%3\">%4</span>")
                          .arg(ORVI_MUTED, time, colour, message.toHtmlEscaped()));
    while (_log_lines.size() > 8) _log_lines.removeFirst();
    // The arg() overload with several strings replaces the markers in one pass, so a "%1" inside
    // the message is left alone. This line is not escaped: "a<b" stays as it is here, while the
    // rich text above holds "a&lt;b".
    const QString plain = QStringLiteral("%1 [%2] %3").arg(time, tag, message);
    // Hands over three forms: the rich text of up to eight recent lines, the bare message, and the
    // plain line with time and tag. With a ninth message the oldest rich line has already been
    // dropped.
    log_widget->set_log(_log_lines.join(QStringLiteral("<br>")), message, plain);
}

void OrviSpeakerApp::_show_loading(const QString& message) {
    // Sized again just before showing, because the size set in the constructor dates from before
    // the window was laid out. The origin is (0, 0), as the overlay's coordinates are relative to
    // root_bg.
    overlay->setGeometry(QRect(QPoint(0, 0), centralWidget()->size()));
    overlay->show_loading(message);
}

void OrviSpeakerApp::_hide_loading() { overlay->hide_loading(); }

void OrviSpeakerApp::resizeEvent(QResizeEvent* e) {
    FramelessWindow::resizeEvent(e);
    // A resize can arrive before the constructor has created these two, hence the test. The
    // overlay is not in a layout and would otherwise keep its old size and leave part of the
    // window uncovered.
    if (overlay && root_bg) overlay->setGeometry(QRect(QPoint(0, 0), centralWidget()->size()));
}

// The text for the camera view: true selects the speech label, false the face label. The
// constructor passes the "lip_detection" setting, with false as its fallback.
QString OrviSpeakerApp::_mode_label(bool lip) const {
    return lip ? QStringLiteral("Spracherkennung") : QStringLiteral("Gesichtserkennung");
}

void OrviSpeakerApp::_set_event_header() {
    const QString text = session->header_text();
    header_event->setText(text);
    // The label is at most 360 px wide and can cut a long text, so the tool tip repeats it in
    // full. Tool tips also detect markup on their own, hence the conversion by plain_tooltip.
    header_event->setToolTip(plain_tooltip(text));
}

// Asks the session each time instead of keeping a copy that could go stale. It can be called only
// once the constructor has created the session.
bool OrviSpeakerApp::detection_running() const { return session->detection_running(); }
