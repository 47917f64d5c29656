/*
 * Paints one file of the gallery and carries it from waiting through download to thumbnail or
 * failure. The public setters change _progress and _failed_reason and request a repaint;
 * paintEvent reads both to choose between picture, ring and failed mark, with a failure taking
 * precedence. On completion the card asks ThumbnailPool for a picture, shows the type placeholder
 * meanwhile, and keeps its hold on the delivered pool entry until that is replaced or the card is
 * destroyed.
 */
#include "gui/datasync/gallery_card.h"

#include "core/print.h"
#include "gui/datasync/file_reveal.h"
#include "gui/datasync/file_types.h"
#include "thumbnails/thumbnail_pool.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"
#include "sync/format_size.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QUrl>

#include <cmath>

namespace {

// Both counters only go up: destroying a card neither frees its number nor lowers the created
// count.
int g_next_uid = 1;
int g_created = 0;

// The card's frame: background and border, normal and VIP, each with its hover look.
const QColor BLUE_FAINT(59, 133, 245, 13);      // rgba(59,133,245,0.05): placeholder picture area
const QColor BORDER(255, 255, 255, 20);         // white at alpha 0.08
const QColor BORDER_HOVER(255, 255, 255, 41);   // white at alpha 0.16
const QColor VIP_BG(226, 205, 146, 26);         // gold at alpha 0.1
const QColor VIP_BORDER(226, 205, 146, 128);    // gold at alpha 0.5
const QColor VIP_BORDER_HOVER(226, 205, 146, 204);  // gold at alpha 0.8
// A failed download's picture area: the error red, faint, with a border.
const QColor FAILED_BG(239, 68, 68, 20);        // rgba(239,68,68,0.08)
const QColor FAILED_BORDER(239, 68, 68, 85);    // rgba(239,68,68,0.33)

// The failed mark (a ring as large as the progress ring) and the gap to the reason below it.
constexpr int MARK_SIZE = 36;
constexpr int MARK_GAP = 6;
constexpr int REASON_PX = 11;

// A colour written as "#RRGGBB" or "rgba(r,g,b,a)" with a between 0 and 1.
QColor css_colour(const QString& text) {
    if (!text.startsWith("rgba(")) return QColor(text);
    // Cuts off "rgba(" and the closing bracket, 6 characters in all. "rgba(59,133,245,0.05)"
    // leaves four parts, and alpha 0.05 becomes 12.75, rounded to 13. Another number of parts
    // gives an invalid colour.
    const QStringList parts = text.mid(5, text.size() - 6).split(',');
    if (parts.size() != 4) return {};
    return QColor(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt(),
                  qRound(parts[3].trimmed().toDouble() * 255));
}

QFont sized_font(const QFont& base, int px, int weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// A rounded rectangle whose outer edge is `r`, filled, with a border of width `bw` inside it.
void rounded_box(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& border, double bw) {
    if (bw > 0 && border.alpha() > 0) {
        p.setPen(QPen(border, bw));
        // A pen is centred on its path, so the path moves in by half the border width. With a
        // width of 1.5 and radius 12 it is inset by 0.75 and gets radius 11.25, which keeps the
        // outer edge on `r`.
        const double h = bw / 2;
        p.setBrush(fill);
        p.drawRoundedRect(r.adjusted(h, h, -h, -h), radius - h, radius - h);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
    }
}

}  // namespace

int GalleryCard::created_count() { return g_created; }

QString GalleryCard::_detect_type(const QString& filename) { return detect_file_type(filename); }

QString GalleryCard::shown_name(const file_info& info) {
    // The card opens the file at relative_path, so it names (and types) that file;
    // a listing whose `filename` says something else cannot dress one file up as another.
    const QString on_disk = info.relative_path.section(QLatin1Char('/'), -1);
    // "a/b/photo.jpg" gives "photo.jpg"; an empty path or one ending in a slash has no last part
    // and falls back to `filename`.
    return on_disk.isEmpty() ? info.filename : on_disk;
}

// Type, texts and date label are worked out once here, so painting does no parsing. "Heute" and
// "Gestern" are therefore relative to the moment the card was made.
GalleryCard::GalleryCard(const file_info& info, const QString& status, const QString& sync_folder, int card_width,
                         QWidget* parent)
    : QFrame(parent), _info(info), _sync_folder(sync_folder), _type(detect_file_type(shown_name(info))) {
    ++g_created;
    _is_vip = info._vip;
    _uid = g_next_uid++;
    setObjectName(QString("gc%1").arg(_uid));
    setCursor(Qt::PointingHandCursor);

    // A card width of 220 gives a picture of 200 by 112, as 112.5 is cut by the integer division.
    // The minimums apply to narrow cards: a width of 90 gives 80 by 60 instead of 70 by 39.
    _thumb_w = std::max(80, card_width - 20);
    _thumb_h = std::max(60, _thumb_w * 9 / 16);

    const QString icon = TYPE_ICONS.value(_type);
    const QString name = shown_name(info);
    _name_text = icon.isEmpty() ? name : icon + "  " + name;
    _size_text = format_size(info.size);
    const UploadDateLabel date = _format_upload_date(info.last_modified);
    if (!date.text.isEmpty()) {
        _date_text = date.text;
        _date_colour = QColor(date.colour);
        // Today's and yesterday's labels are set bolder than older dates.
        _date_weight = (date.colour == SUCCESS || date.colour == WARNING) ? 600 : 500;
    }

    // 40 ms make 25 steps a second; with 0.06 a step in _tick, one pulse takes a little over four
    // seconds.
    _anim_timer.setInterval(40);
    connect(&_anim_timer, &QTimer::timeout, this, &GalleryCard::_tick);

    // Every status other than "synced" starts in the waiting look.
    if (status == "synced") {
        _show_thumbnail();
    } else {
        _show_skeleton();
        _anim_timer.start();
    }
}

// Gives back the hold on the pool entry, which would otherwise outlast the card.
GalleryCard::~GalleryCard() { _release_thumb(); }

QString GalleryCard::file_path() const {
    if (_sync_folder.isEmpty()) return {};
    return QDir(_sync_folder).filePath(_info.relative_path);
}

// Adds back the 20 px the constructor took off the width, so a card made with 220 asks for 220 by
// 216. Below a card width of 100 the picture's minimum makes the hint wider than the width given.
QSize GalleryCard::sizeHint() const { return {_thumb_w + 20, _thumb_h + 104}; }

QRect GalleryCard::detail_rect() const {
    // The height comes from the same 12 px font _paint_texts uses, and the line is anchored to the
    // bottom edge.
    const int h = QFontMetrics(sized_font(font(), 12, 400)).height();
    return {MARGIN, height() - MARGIN - h, width() - 2 * MARGIN, h};
}

QRect GalleryCard::name_rect() const {
    const int top = MARGIN + _thumb_h + 6;
    // The name gets what is left between picture and detail line, with 6 px of air on both sides.
    // On a card too low for that the height becomes 0 rather than negative.
    return {MARGIN, top, width() - 2 * MARGIN, std::max(0, detail_rect().top() - 6 - top)};
}

QRect GalleryCard::failed_reason_rect() const {
    // Mark and reason together are centred in the picture; the reason wraps rather
    // than being cut off on a narrow card.
    const QRect t = thumb_rect();
    const QRect text_box = t.adjusted(6, 0, -6, 0);
    const QFontMetrics fm(sized_font(font(), REASON_PX, 600));
    // Measured with the font, width and word wrap that _paint_failed draws with; a change to one
    // of them must be made in both places or the reason no longer fits its rectangle.
    const int text_h = fm.boundingRect(QRect(0, 0, text_box.width(), t.height()), Qt::AlignHCenter | Qt::TextWordWrap,
                                       _failed_reason)
                           .height();
    // In a picture 112 high with a text 14 high, the block takes 36 + 6 + 14 = 56, so the mark
    // starts 28 below the picture's top and the reason 70 below it. A reason too long for the
    // picture pins the mark to the top edge.
    const int top = t.top() + std::max(0, (t.height() - (MARK_SIZE + MARK_GAP + text_h)) / 2);
    return {text_box.left(), top + MARK_SIZE + MARK_GAP, text_box.width(), text_h};
}

QString GalleryCard::failed_tool_tip() const {
    if (!failed()) return {};
    const QString what = QStringLiteral("Download fehlgeschlagen");
    // The default reason is the same phrase as the heading, so it is not written twice.
    return _failed_reason == what ? what : what + QStringLiteral(": ") + _failed_reason;
}

QString GalleryCard::detail_text() const {
    return _date_text.isEmpty() ? _size_text : _size_text + " · " + _date_text;
}

QString GalleryCard::placeholder_text() const {
    // Uses the same condition as the last branch of _paint_picture, so it reports the glyph
    // exactly when that branch draws it. A failed card has _progress at -1 and returns empty.
    return _progress > 100 && _thumb.isNull() ? type_placeholder_text(_type) : QString();
}

// Sets the fields only; the callers start the timer themselves.
void GalleryCard::_show_skeleton() {
    _progress = -1;
    _thumb_state = "waiting";
    _name_normal = false;
}

void GalleryCard::_tick() {
    // 6.28 is about one full turn in radians, so the wrap leaves no visible jump in the sine or
    // the arc.
    _pulse = std::fmod(_pulse + 0.06, 6.28);
    _request_repaint();
}

void GalleryCard::_request_repaint() {
    // Counts requests, not paints: Qt may merge several update() calls into one paint event. Hover
    // and VIP changes call update() directly and are not counted.
    ++_repaints;
    update();
}

void GalleryCard::set_progress(int pct) {
    pct = std::clamp(pct, 0, 100);
    // A finished card is at 101 and ignores late progress reports; set_failed or mark_waiting must
    // take it back to -1 before a new download can show.
    if (_progress > 100 || (pct == _progress && !failed())) return;
    _failed_reason.clear();  // a new attempt is under way
    _progress = pct;
    // The percentage ring moves only when a new value arrives, so it needs no timer.
    _anim_timer.stop();
    // Switches the name to its normal look on the first progress value; mark_waiting clears the
    // flag so that the next attempt switches it again.
    if (!_name_styled_dark) {
        _name_styled_dark = true;
        _name_normal = true;
    }
    _request_repaint();
}

void GalleryCard::mark_complete() {
    // The reason has to go first, since a non-empty one hides the picture in _paint_picture.
    _failed_reason.clear();
    _show_thumbnail();
}

void GalleryCard::set_failed(const QString& reason) {
    // The reason itself is the failed state, because failed() only tests whether it is empty. An
    // empty reason is therefore replaced by a default text.
    _failed_reason = reason.isEmpty() ? QStringLiteral("Download fehlgeschlagen") : reason;
    _progress = -1;  // whatever comes next starts from the beginning
    _thumb_state = QStringLiteral("waiting");
    _anim_timer.stop();
    _name_normal = true;
    _request_repaint();
}

void GalleryCard::mark_waiting() {
    _failed_reason.clear();
    _show_skeleton();
    // Without this reset the next set_progress would leave the name in the small waiting look.
    _name_styled_dark = false;
    _anim_timer.start();
    _request_repaint();
}

void GalleryCard::_show_thumbnail() {
    // A value above 100 marks the card as finished: set_progress then returns early and the paint
    // methods leave out the ring.
    _progress = 101;
    _anim_timer.stop();
    _name_normal = true;
    // The type placeholder is shown at once; a thumbnail replaces it when the pool
    // delivers one, so building many cards never waits for decoding.
    const QString path = file_path();
    // With no sync folder, or no file on disk yet, the pool is not asked and the type placeholder
    // is the final result.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        _thumb_state = "loading";
        ThumbRequest req;
        req.file_path = path;
        req.cache_path = _thumb_cache_path(_sync_folder, _info);
        req.type = _type;
        req.width = _thumb_w;
        req.height = _thumb_h;
        // The callback captures the key, so the delivered picture is later held and released under
        // the same entry it was requested with.
        const QString key = ThumbnailPool::key_for(req);
        ThumbnailPool::instance().request(req, this, [this, key](const ThumbResult& r) {
            _on_thumb_result(key, r.image, r.background, r.from_cache);
        });
    } else {
        _thumb_state = "placeholder";
        // When called from the constructor, no slot can be connected to this card yet;
        // thumb_state() then tells the outcome.
        emit thumbnail_done();
    }
    _request_repaint();
}

void GalleryCard::_release_thumb() {
    // An empty key means nothing is held. Clearing it after the release makes a second call do
    // nothing, so each hold is given back once.
    if (_thumb_key.isEmpty()) return;
    ThumbnailPool::instance().release(_thumb_key);
    _thumb_key.clear();
}

void GalleryCard::_on_thumb_result(const QString& key, const QImage& image, const QColor& background, bool from_cache) {
    // A null image means there is no thumbnail to show; no pool entry is held for it.
    if (image.isNull()) {
        _thumb_state = "placeholder";
    } else {
        // The old entry must be released before _thumb_key is overwritten, or its key would be
        // lost and its hold never given back.
        _release_thumb();
        _thumb = image;
        _thumb_bg = background;
        _thumb_from_cache = from_cache;
        _thumb_state = "thumbnail";
        _thumb_key = key;
        ThumbnailPool::instance().hold(key, {image, background, from_cache});
    }
    // Sent for both outcomes, so a listener waiting for the card to settle is not left hanging
    // when no thumbnail exists.
    emit thumbnail_done();
    _request_repaint();
}

bool GalleryCard::event(QEvent* e) {
    // The file name's tool tip belongs to the name line alone; a failed download's
    // reason is told on the name line and on the picture.
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        // The rectangle is also handed to showText, which makes Qt hide the tip once the cursor
        // leaves it.
        const QRect r = name_rect();
        if (r.contains(he->pos()))
            QToolTip::showText(he->globalPos(),
                               plain_tooltip(failed() ? shown_name(_info) + QLatin1Char('\n') + failed_tool_tip()
                                                      : shown_name(_info)),
                               this, r);
        else if (failed() && thumb_rect().contains(he->pos()))
            QToolTip::showText(he->globalPos(), plain_tooltip(failed_tool_tip()), this, thumb_rect());
        else
            QToolTip::hideText();
        // Reports the event as handled, so QFrame's own tool tip handling does not run as well.
        return true;
    }
    return QFrame::event(e);
}

void GalleryCard::enterEvent(QEnterEvent* e) {
    _hovered = true;
    update();
    QFrame::enterEvent(e);
}

void GalleryCard::leaveEvent(QEvent* e) {
    _hovered = false;
    update();
    QFrame::leaveEvent(e);
}

void GalleryCard::_paint_frame(QPainter& p) const {
    const QRectF r = rect();
    // A VIP card keeps its gold fill on hover and only its border grows stronger, from 1.5 to 2
    // px; a normal card changes fill and border colour.
    if (_is_vip)
        rounded_box(p, r, 12, VIP_BG, _hovered ? VIP_BORDER_HOVER : VIP_BORDER, _hovered ? 2.0 : 1.5);
    else
        rounded_box(p, r, 12, QColor(_hovered ? ORVI_SURFACE2 : ORVI_SURFACE), _hovered ? BORDER_HOVER : BORDER, 1.0);
}

void GalleryCard::_paint_picture(QPainter& p) const {
    const QRectF r = thumb_rect();
    // Must be tested before the progress: a failed card also has _progress at -1 and would
    // otherwise look like a waiting one.
    if (failed()) {
        rounded_box(p, r, 6, FAILED_BG, FAILED_BORDER, 1.0);
        return;
    }
    if (_progress <= 100) {  // waiting for the file
        rounded_box(p, r, 6, BLUE_FAINT, {}, 0);
        return;
    }
    if (!_thumb.isNull()) {
        // The background fills the whole picture area first and stays visible wherever the image
        // does not cover it.
        rounded_box(p, r, 6, _thumb_bg, {}, 0);
        p.drawImage(thumb_rect().topLeft(), _thumb);
        return;
    }
    // A type without colours of its own takes those of "other".
    const TypeColor colours = TYPE_COLORS.contains(_type) ? TYPE_COLORS.value(_type) : TYPE_COLORS.value("other");
    QColor border(colours.accent);
    // 0x33 is 51 of 255, a border at 20 percent opacity.
    border.setAlpha(0x33);
    rounded_box(p, r, 8, css_colour(colours.tint), border, 1.0);
    // Single symbols are drawn large at normal weight, the three-letter marks smaller and extra
    // bold.
    const bool big_glyph = (_type == "video" || _type == "image" || _type == "other");
    p.setFont(sized_font(font(), big_glyph ? 26 : 16, big_glyph ? 400 : 800));
    p.setPen(QColor(colours.accent));
    p.drawText(r.adjusted(1, 1, -1, -1), Qt::AlignCenter, type_placeholder_text(_type));
}

void GalleryCard::_paint_texts(QPainter& p) const {
    p.setFont(_name_normal ? sized_font(font(), 13, 600) : sized_font(font(), 9, 600));
    p.setPen(QColor(_name_normal ? ORVI_DARK : ORVI_MUTED));
    p.drawText(name_rect(), Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, _name_text);

    // Size in the muted colour, then " · " and the upload date in its own colour.
    const QRect d = detail_rect();
    const QFont plain = sized_font(font(), 12, 400);
    const QFontMetricsF fm(plain);
    // drawText with a point takes the baseline, not the top, so the font's ascent is added to the
    // line's top edge.
    const double baseline = d.top() + fm.ascent();
    double x = d.left();
    p.setFont(plain);
    p.setPen(QColor(ORVI_MUTED));
    p.drawText(QPointF(x, baseline), _size_text);
    if (_date_text.isEmpty()) return;
    x += fm.horizontalAdvance(_size_text);
    p.drawText(QPointF(x, baseline), " · ");
    x += fm.horizontalAdvance(" · ");
    const QFont date_font = sized_font(font(), 12, _date_weight);
    p.setFont(date_font);
    p.setPen(_date_colour);
    // QRect::right() is one less than left plus width, hence the + 1. If the size text already
    // fills the line, the width left for the date is 0 instead of negative.
    p.drawText(QRectF(x, d.top(), std::max(0.0, d.right() + 1 - x), d.height()), Qt::AlignLeft | Qt::AlignTop,
               _date_text);
}

void GalleryCard::_paint_progress(QPainter& p) const {
    const QPointF c = QRectF(thumb_rect()).center();
    const QRectF circle(c.x() - 18, c.y() - 18, 36, 36);
    p.setBrush(Qt::NoBrush);
    if (_progress < 0) {
        // The sine runs from -1 to 1, so the ring's alpha swings between 15 and 65 and the arc's
        // between 20 and 140, both within the valid range.
        const double s = std::sin(_pulse);
        p.setPen(QPen(QColor(59, 133, 245, int(40 + 25 * s)), 2.5));
        p.drawEllipse(circle);
        p.setPen(QPen(QColor(59, 133, 245, int(80 + 60 * s)), 2.5));
        // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock. The
        // pulse in radians becomes the start angle, so the quarter arc turns as the timer ticks.
        p.drawArc(circle, int(_pulse * 180 / 3.14159) * 16, 90 * 16);
    } else {
        p.setPen(QPen(QColor(59, 133, 245, 30), 2.5));
        p.drawEllipse(circle);
        p.setPen(QPen(QColor(ORVI_BLUE), 3));
        // Starts at twelve o'clock and runs clockwise because of the minus sign: 25 percent spans
        // -90 degrees, passed as -1440.
        p.drawArc(circle, 90 * 16, -int(_progress * 360 / 100) * 16);
        QFont f("Manrope", 10);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(c.x() - 20, c.y() - 10, 40, 20), Qt::AlignCenter, QString("%1%").arg(_progress));
    }
}

void GalleryCard::_paint_failed(QPainter& p) const {
    // A red ring with "!" where the progress ring would be, the reason below it.
    const QRect reason = failed_reason_rect();
    const double cx = QRectF(thumb_rect()).center().x();
    // Steps back up from the reason by the same gap and mark size that failed_reason_rect added,
    // so both stay one centred block.
    const QRectF circle(cx - MARK_SIZE / 2.0, reason.top() - MARK_GAP - MARK_SIZE, MARK_SIZE, MARK_SIZE);
    const QColor red(ERROR);
    QColor fill = red;
    fill.setAlpha(40);
    p.setBrush(fill);
    p.setPen(QPen(red, 2.5));
    // Inset by half the 2.5 px pen, which keeps the ring's outer edge within MARK_SIZE.
    p.drawEllipse(circle.adjusted(1.25, 1.25, -1.25, -1.25));
    p.setFont(sized_font(font(), 18, 800));
    p.drawText(circle, Qt::AlignCenter, QStringLiteral("!"));
    // Painted text is never read as markup.
    p.setFont(sized_font(font(), REASON_PX, 600));
    p.drawText(reason, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, _failed_reason);
}

void GalleryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    _paint_frame(p);
    _paint_picture(p);
    _paint_texts(p);
    // Drawn last to lie on top of the picture area. Failure and ring exclude each other, and a
    // finished card gets neither.
    if (failed()) _paint_failed(p);
    else if (_progress <= 100) _paint_progress(p);
}

void GalleryCard::mousePressEvent(QMouseEvent* e) {
    // The file opens on the press, not on the release; other buttons pass through to QFrame alone.
    if (e->button() == Qt::LeftButton) _open_file();
    QFrame::mousePressEvent(e);
}

QMenu* GalleryCard::_build_context_menu() {
    // The card is the menu's parent, so a menu that is built but never shown is deleted with the
    // card.
    auto* menu = new QMenu(this);
    menu->setStyleSheet(QString("QMenu { background: #1a2029; border: 1px solid rgba(255,255,255,0.1); "
                                "border-radius: 8px; padding: 4px; }"
                                "QMenu::item { font-size: 12px; padding: 6px 16px; color: %1; }"
                                "QMenu::item:selected { background: rgba(59,133,245,0.15); color: %2; }")
                            .arg(ORVI_DARK, ORVI_BLUE));
    menu->addAction("Datei öffnen", this, &GalleryCard::_open_file);
    menu->addAction("Im Finder anzeigen", this, &GalleryCard::_show_in_finder);
    menu->addSeparator();
    menu->addAction(_is_vip ? "★ VIP entfernen" : "☆ VIP markieren", this, &GalleryCard::_toggle_vip);
    return menu;
}

void GalleryCard::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = _build_context_menu();
    // popup() returns at once, so the menu has to outlive this method. Deleting it on close keeps
    // menus from piling up on the card with each right click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void GalleryCard::_open_file() {
    const QString path = file_path();
    // The file is checked at the moment of the click, since a card can be clicked before its
    // download has arrived.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        print_line(QString("  _open_file: Datei nicht gefunden: %1").arg(path));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) print_line(QString("  openUrl failed for %1").arg(path));
}

void GalleryCard::_show_in_finder() {
    const QString path = file_path();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        print_line(QString("  _show_in_finder: Datei nicht gefunden: %1").arg(path));
        return;
    }
    reveal_in_file_manager(path);
}

void GalleryCard::_toggle_vip() {
    _is_vip = !_is_vip;
    // The flag is kept twice, in _is_vip for painting and the menu and in the record that info()
    // returns. Both are changed before the signal, so a slot that reads the card sees the new
    // state.
    _info._vip = _is_vip;
    update();
    emit vip_changed(_info.relative_path, _is_vip);
}
