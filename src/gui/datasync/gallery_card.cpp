#include "gui/datasync/gallery_card.h"

#include "core/print.h"
#include "gui/datasync/file_reveal.h"
#include "gui/datasync/file_types.h"
#include "gui/datasync/thumbnail_pool.h"
#include "gui/shell/theme.h"
#include "sync/format_size.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

int g_next_uid = 1;
int g_created = 0;

const char* NAME_NORMAL_STYLE = "font-size: 13px; font-weight: 600; color: %1; background: transparent;";
const char* NAME_PENDING_STYLE = "font-size: 9px; font-weight: 600; color: %1; background: transparent;";

}  // namespace

int GalleryCard::created_count() { return g_created; }

QString GalleryCard::_detect_type(const QString& filename) { return detect_file_type(filename); }

GalleryCard::GalleryCard(const file_info& info, const QString& status, const QString& sync_folder, int card_width,
                         QWidget* parent)
    : QFrame(parent), _info(info), _sync_folder(sync_folder), _type(detect_file_type(info.filename)) {
    ++g_created;
    _is_vip = info._vip;
    _uid = g_next_uid++;
    setObjectName(QString("gc%1").arg(_uid));
    setCursor(Qt::PointingHandCursor);
    _apply_style();

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 10, 10, 10);
    lay->setSpacing(6);

    _thumb_w = std::max(80, card_width - 20);
    _thumb_h = std::max(60, _thumb_w * 9 / 16);
    _thumb_label = new QLabel(this);
    _thumb_label->setFixedSize(_thumb_w, _thumb_h);
    _thumb_label->setAlignment(Qt::AlignCenter);
    lay->addWidget(_thumb_label);

    const QString icon = TYPE_ICONS.value(_type);
    _name_label = new QLabel(icon.isEmpty() ? info.filename : icon + "  " + info.filename, this);
    _name_label->setToolTip(info.filename);
    _name_label->setWordWrap(true);
    _name_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _name_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _name_label->setStyleSheet(QString(NAME_NORMAL_STYLE).arg(ORVI_DARK));
    lay->addWidget(_name_label, 1);

    QString detail = QString("<span style='color:%1'>%2</span>").arg(ORVI_MUTED, format_size(info.size).toHtmlEscaped());
    const UploadDateLabel date = _format_upload_date(info.last_modified);
    if (!date.text.isEmpty()) {
        const int weight = (date.colour == SUCCESS || date.colour == WARNING) ? 600 : 500;
        detail += QString("<span style='color:%1'> · </span><span style='color:%2; font-weight:%3'>%4</span>")
                      .arg(ORVI_MUTED, date.colour)
                      .arg(weight)
                      .arg(date.text.toHtmlEscaped());
    }
    _detail_label = new QLabel(this);
    _detail_label->setTextFormat(Qt::RichText);
    _detail_label->setText(detail);
    _detail_label->setStyleSheet("font-size: 12px; background: transparent;");
    lay->addWidget(_detail_label);

    _anim_timer.setInterval(40);
    connect(&_anim_timer, &QTimer::timeout, this, &GalleryCard::_tick);

    if (status == "synced") {
        _show_thumbnail();
    } else {
        _show_skeleton();
        _anim_timer.start();
    }
    if (_is_vip) _apply_vip_style();
}

GalleryCard::~GalleryCard() = default;

QString GalleryCard::file_path() const {
    if (_sync_folder.isEmpty()) return {};
    return QDir(_sync_folder).filePath(_info.relative_path);
}

void GalleryCard::_show_skeleton() {
    _progress = -1;
    _thumb_state = "waiting";
    _thumb_label->clear();
    _thumb_label->setStyleSheet("background: rgba(59,133,245,0.05); border-radius: 6px; border: none;");
    _set_name_style(false);
}

void GalleryCard::_set_name_style(bool normal) {
    _name_label->setStyleSheet(QString(normal ? NAME_NORMAL_STYLE : NAME_PENDING_STYLE).arg(normal ? ORVI_DARK : ORVI_MUTED));
}

void GalleryCard::_tick() {
    _pulse = std::fmod(_pulse + 0.06, 6.28);
    _request_repaint();
}

void GalleryCard::_request_repaint() {
    ++_repaints;
    update();
}

void GalleryCard::set_progress(int pct) {
    pct = std::clamp(pct, 0, 100);
    if (pct == _progress || _progress > 100) return;
    _progress = pct;
    _anim_timer.stop();
    if (!_name_styled_dark) {
        _name_styled_dark = true;
        _set_name_style(true);
    }
    _request_repaint();
}

void GalleryCard::mark_complete() { _show_thumbnail(); }

void GalleryCard::_show_thumbnail() {
    _progress = 101;
    _anim_timer.stop();
    _set_name_style(true);
    // The type placeholder is shown at once; a thumbnail replaces it when the pool
    // delivers one, so building many cards never waits for decoding.
    _show_type_placeholder();
    const QString path = file_path();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        _thumb_state = "loading";
        ThumbRequest req;
        req.file_path = path;
        req.cache_path = _thumb_cache_path(_sync_folder, _info);
        req.type = _type;
        req.width = _thumb_w;
        req.height = _thumb_h;
        ThumbnailPool::instance().request(req, this, [this](const ThumbResult& r) {
            _on_thumb_result(r.image, r.background, r.from_cache);
        });
    } else {
        _thumb_state = "placeholder";
        emit thumbnail_done();
    }
    _request_repaint();
}

void GalleryCard::_show_type_placeholder() {
    const TypeColor colours = TYPE_COLORS.contains(_type) ? TYPE_COLORS.value(_type) : TYPE_COLORS.value("other");
    const bool big_glyph = (_type == "video" || _type == "image" || _type == "other");
    _thumb_label->setPixmap(QPixmap());
    _thumb_label->setText(type_placeholder_text(_type));
    _thumb_label->setStyleSheet(QString("background: %1; color: %2; border-radius: 8px; border: 1px solid %3; "
                                        "font-size: %4px; font-weight: %5;")
                                    .arg(colours.tint, colours.accent, rgba(colours.accent, 0.2))
                                    .arg(big_glyph ? 26 : 16)
                                    .arg(big_glyph ? 400 : 800));
}

void GalleryCard::_on_thumb_result(const QImage& image, const QString& background, bool from_cache) {
    if (image.isNull()) {
        _thumb_state = "placeholder";
    } else {
        _thumb = image;
        _thumb_from_cache = from_cache;
        _thumb_state = "thumbnail";
        _thumb_label->setText({});
        _thumb_label->setStyleSheet(QString("border-radius: 6px; border: none; background: %1;").arg(background));
        _thumb_label->setPixmap(QPixmap::fromImage(image));
    }
    emit thumbnail_done();
    _request_repaint();
}

void GalleryCard::_apply_style() {
    setStyleSheet(QString("QFrame#%1 { background: %2; border-radius: 12px; border: 1px solid rgba(255,255,255,0.08); }"
                          "QFrame#%1:hover { background: %3; border: 1px solid rgba(255,255,255,0.16); }")
                      .arg(objectName(), ORVI_SURFACE, ORVI_SURFACE2));
}

void GalleryCard::_apply_vip_style() {
    setStyleSheet(QString("QFrame#%1 { background: rgba(226,205,146,0.1); border-radius: 12px; "
                          "border: 1.5px solid rgba(226,205,146,0.5); }"
                          "QFrame#%1:hover { border: 2px solid rgba(226,205,146,0.8); }")
                      .arg(objectName()));
}

void GalleryCard::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (_progress > 100) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(_thumb_label->geometry()).center();
    const QRectF circle(c.x() - 18, c.y() - 18, 36, 36);
    if (_progress < 0) {
        const double s = std::sin(_pulse);
        p.setPen(QPen(QColor(59, 133, 245, int(40 + 25 * s)), 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
        p.setPen(QPen(QColor(59, 133, 245, int(80 + 60 * s)), 2.5));
        p.drawArc(circle, int(_pulse * 180 / 3.14159) * 16, 90 * 16);
    } else {
        p.setPen(QPen(QColor(59, 133, 245, 30), 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
        p.setPen(QPen(QColor(ORVI_BLUE), 3));
        p.drawArc(circle, 90 * 16, -int(_progress * 360 / 100) * 16);
        QFont f("Manrope", 10);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(c.x() - 20, c.y() - 10, 40, 20), Qt::AlignCenter, QString("%1%").arg(_progress));
    }
}

void GalleryCard::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) _open_file();
    QFrame::mousePressEvent(e);
}

QMenu* GalleryCard::_build_context_menu() {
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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void GalleryCard::_open_file() {
    const QString path = file_path();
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
    _info._vip = _is_vip;
    if (_is_vip) _apply_vip_style();
    else _apply_style();
    emit vip_changed(_info.relative_path, _is_vip);
}
