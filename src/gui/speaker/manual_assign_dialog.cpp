/*
 * Lets the operator bind a person on the camera to a speaker picked from a grid of cards. A press
 * on a card emits `selected`, which _select turns into the single current choice, storing its uid
 * and name and enabling the assign button. _assign then asks changed_reason whether the cards
 * still apply, and writes to the face engine before closing accepted. Which correction is written
 * depends on _clicked_uid, fixed in the constructor: a set uid is remapped, an empty one binds the
 * stored unidentified faces.
 */
#include "gui/speaker/manual_assign_dialog.h"

#include "face/face_engine.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"
#include "speaker/detection_worker.h"
#include "gui/speaker/speaker_avatar_row.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Three cards and two gaps need 3 * 170 + 2 * 8 = 526 px; with the dialog's side margins of 24 px
// each that makes 574, which fits the minimum width of 590. Horizontal scrolling is switched off,
// so a wider card or another column needs a wider dialog too.
constexpr int CARD_W = 170;
constexpr int CARD_H = 80;
constexpr int GRID_SPACING = 8;
constexpr int COLUMNS = 3;
constexpr int AVATAR_SIDE = 50;
// Half of AVATAR_SIDE, which turns the square label into a circle; change both together.
constexpr int AVATAR_RADIUS = 25;

// The type selector keeps the border and background off the labels inside the card. The selected
// form has no hover rule, so a chosen card keeps its look under the pointer.
QString card_sheet(bool selected) {
    if (selected)
        return QStringLiteral("SpeakerAssignCard { background: %1; border-radius: 12px; border: 1.5px solid %2; }")
            .arg(rgba(ORVI_BLUE, 0.18), ORVI_BLUE);
    return QStringLiteral("SpeakerAssignCard { background: %1; border-radius: 12px;"
                          " border: 1px solid rgba(255,255,255,0.08); }"
                          "SpeakerAssignCard:hover { border: 1px solid %2; background: %3; }")
        .arg(ORVI_SURFACE, rgba(ORVI_BLUE, 0.55), rgba(ORVI_BLUE, 0.08));
}

}  // namespace

SpeakerAssignCard::SpeakerAssignCard(const QString& _uid, const QString& _name, const QString& photo_url,
                                     QWidget* parent)
    : QFrame(parent), uid(_uid), name(_name) {
    // The grid height in ManualAssignDialog is computed from CARD_H, so a card must not grow with
    // its text. Margins, avatar and spacing leave roughly 90 px for the name, hence the word wrap
    // there.
    setFixedSize(CARD_W, CARD_H);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the card when the pointer enters or leaves, so that the hover rule can
    // show.
    setAttribute(Qt::WA_Hover, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);

    avatar = plain_label(initials_of(name), this);
    avatar->setFixedSize(AVATAR_SIDE, AVATAR_SIDE);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 2px solid %2; border-radius: %3px;"
                                         " color: %4; font-size: 13px; font-weight: 700; }")
                              .arg(rgba(ORVI_BLUE, 0.12), rgba(ORVI_BLUE, 0.18))
                              .arg(AVATAR_RADIUS)
                              .arg(ORVI_BLUE));
    row->addWidget(avatar);

    name_label = plain_label(name, this);  // the speaker's name as the backend gives it
    name_label->setWordWrap(true);
    name_label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; font-weight: 600;"
                                             " background: transparent; border: none; }")
                                  .arg(ORVI_DARK));
    row->addWidget(name_label, 1);

    setStyleSheet(card_sheet(false));
    // Called last, when the label already has its initials, size and style. Side and radius are
    // the label's own, so the photo fills the same circle.
    fetch_avatar_async(avatar, photo_url, AVATAR_SIDE, AVATAR_RADIUS);
}

// Changes the look and the flag but emits nothing; keeping a single card selected is the job of
// ManualAssignDialog::_select.
void SpeakerAssignCard::set_selected(bool on) {
    _selected = on;
    setStyleSheet(card_sheet(_selected));
}

void SpeakerAssignCard::mousePressEvent(QMouseEvent* ev) {
    if (ev->button() == Qt::LeftButton) emit selected();
    QFrame::mousePressEvent(ev);
}

ManualAssignDialog::ManualAssignDialog(const SpeakerRecords& _speakers, DetectionWorker* worker,
                                       const ClickedFace& clicked, QWidget* parent)
    : QDialog(parent), speakers(_speakers), detection_worker(worker), _clicked_uid(clicked.uid) {
    // Without a worker the engine stays null and _assign just closes accepted. The unidentified
    // faces are fetched only when no uid was clicked, because the remapping branch does not use
    // them.
    if (worker) {
        _engine = worker->engine();
        if (_clicked_uid.isEmpty()) _unknown_faces = worker->get_unknown_faces();
    }
    setObjectName("ManualAssignDialog");
    setWindowTitle(QStringLiteral("orvi · Manuell zuordnen"));
    setMinimumWidth(590);
    // The last rule has the same selector as the dialog sheet before it, so it wins by its
    // position and replaces the background and corner radius. Moving it forward would bring the
    // rounded panel look back.
    setStyleSheet(QSS + "\n" + dialog_style_sheet(QStringLiteral("QDialog#ManualAssignDialog")) +
                  QStringLiteral("QDialog#ManualAssignDialog { background: %1; border-radius: 0px; }").arg(ORVI_LIGHT));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 22, 24, 22);
    col->setSpacing(14);

    title_label = new QLabel(_clicked_uid.isEmpty() ? QStringLiteral("Nicht erkannte Person zuordnen")
                                                    : QStringLiteral("Person neu zuordnen"),
                             this);
    title_label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 18px; font-weight: 800; background: transparent;").arg(ORVI_DARK));
    col->addWidget(title_label);

    auto* hint = new QLabel(QStringLiteral("Wähle den Speaker, der aktuell auf der Bühne steht. Die Zuordnung gilt "
                                           "für diese Session und wird nicht in Bubble gespeichert."),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; background: transparent;").arg(ORVI_BODY));
    col->addWidget(hint);

    auto* grid_host = new QWidget;
    grid_host->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* grid = new QGridLayout(grid_host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(GRID_SPACING);
    for (const auto& record : speakers) {
        // The number of cards so far is the index of the new one: the fifth card has i = 4 and
        // lands in row 1, column 1.
        const int i = int(_cards.size());
        auto* card = new SpeakerAssignCard(json_text(record, "uid"), json_text(record, "name"),
                                           json_text(record, "photo_url"), grid_host);
        connect(card, &SpeakerAssignCard::selected, this, [this, card] { _select(card->uid, card->name, card); });
        grid->addWidget(card, i / COLUMNS, i % COLUMNS);
        _cards.append(card);
    }
    // The stretch goes to the row below the last card and to the column right of the third, so
    // spare room collects there instead of spreading the cards apart.
    grid->setRowStretch(grid->rowCount(), 1);
    grid->setColumnStretch(COLUMNS, 1);

    scroll = new QScrollArea(this);
    // The scroll area takes ownership of grid_host, which was created without a parent.
    scroll->setWidget(grid_host);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // Rounds up to whole rows: 7 cards give (7 + 2) / 3 = 3 rows and 3 * 80 + 2 * 8 = 256 px. The
    // max() avoids a negative gap when there are no cards. After clamping, an empty grid or a
    // single row takes 120 px, while 5 rows (432 px) are held at 400 and scroll.
    const int rows = (int(_cards.size()) + COLUMNS - 1) / COLUMNS;
    const int content_h = rows * CARD_H + std::max(0, rows - 1) * GRID_SPACING;
    scroll->setFixedHeight(std::clamp(content_h, 120, 400));
    col->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    cancel_btn = new GradientButton(QStringLiteral("Abbrechen"), QStringLiteral("ghost"), this);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    assign_btn = new GradientButton(QStringLiteral("Zuordnen →"), QStringLiteral("primary"), this);
    assign_btn->setEnabled(false);
    connect(assign_btn, &QPushButton::clicked, this, &ManualAssignDialog::_assign);
    // Push buttons in a QDialog are auto-default, so Enter could otherwise trigger one of them.
    for (auto* b : {cancel_btn, assign_btn}) b->setAutoDefault(false);
    buttons->addWidget(cancel_btn);
    buttons->addStretch();
    buttons->addWidget(assign_btn);
    col->addLayout(buttons);
}

void ManualAssignDialog::_select(const QString& uid, const QString& name, SpeakerAssignCard* card) {
    // The old card is reset first; pressing the current card again skips this and just reapplies
    // the same choice.
    if (_selected_card && _selected_card != card) _selected_card->set_selected(false);
    card->set_selected(true);
    _selected_card = card;
    assigned_uid = uid;
    assigned_name = name;
    assign_btn->setEnabled(true);
}

void ManualAssignDialog::_assign() {
    // A record with an empty uid can still be selected and enable the button; the click then ends
    // here with the dialog open.
    if (assigned_uid.isEmpty()) return;
    // Asked before the engine is touched, so a changed programme leaves no partial correction. The
    // reason is stored before reject(), because the caller may read it as soon as the dialog
    // closes.
    if (changed_reason) {
        const QString reason = changed_reason();
        if (!reason.isEmpty()) {
            discarded_because = reason;  // the cards are another programme's speakers
            reject();
            return;
        }
    }
    // With three unidentified faces and no clicked uid, the loop adds three descriptors under the
    // same speaker. A clicked uid leads to one remapping instead.
    if (_engine) {
        const std::string to_uid = assigned_uid.toStdString();
        const std::string to_name = assigned_name.toStdString();
        if (!_clicked_uid.isEmpty()) {
            _engine->set_uid_override(_clicked_uid.toStdString(), to_uid, to_name);
        } else {
            // The unidentified faces of the pass the operator saw at the opening.
            for (const FaceDescriptor& d : _unknown_faces) _engine->add_session_encoding(to_uid, to_name, d);
        }
    }
    accept();
}
