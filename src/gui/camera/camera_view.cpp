/*
 * Draws camera frames with face boxes into an image, shows it in a label and maps mouse positions
 * back to the boxes. update_frame passes the stored detections and mode to render_into, then keeps
 * the resulting rectangles and the centring offsets; paintEvent just draws the finished image.
 * box_at works from the same rectangles and offsets, so hover and click follow what is on screen.
 * _picture_style records whether the label shows text or a picture.
 */
#include "gui/camera/camera_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#if __has_include("gui/shell/theme.h")
#include "gui/shell/theme.h"
#define ORVI_VIEW_MUTED ORVI_MUTED
#else
// Taken when the theme header is not on the include path, so the view also builds without the
// shell.
#define ORVI_VIEW_MUTED QStringLiteral("#8a929a")
#endif

namespace {

const QColor RECOGNIZED_COLOR(59, 133, 245);
const QColor PASSIVE_COLOR(150, 162, 180);
const QColor UNKNOWN_COLOR(239, 68, 68);
const QColor BADGE_SPEECH(245, 158, 11, 215);
const QColor BADGE_FACE(100, 116, 139, 200);

QFont view_font(int point_size) {
    QFont f(QStringLiteral("Manrope"));
    f.setPointSize(point_size);
    f.setBold(true);
    return f;
}

}  // namespace

CameraView::CameraView(QWidget* parent) : QLabel(parent) {
    register_camera_meta_types();
    setAlignment(Qt::AlignCenter);
    setMinimumSize(580, 340);
    // The picture follows the widget's size, never the other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
    setTextFormat(Qt::PlainText);  // messages may name a camera or quote an error
    setText("Kamera wird gestartet...");
    apply_text_style();
}

void CameraView::apply_text_style() {
    setStyleSheet(QString("QLabel { color: %1; font-size: 14px; background: rgba(255, 255, 255, 0.04); "
                          "border-radius: 14px; }")
                      .arg(ORVI_VIEW_MUTED));
    _picture_style = false;
}

void CameraView::show_message(const QString& text) {
    // The boxes belong to the picture that is going away; if they stayed, clicks on the message
    // could still report a face.
    _pix_boxes.clear();
    setText(text);
    if (_picture_style) apply_text_style();
}

QColor CameraView::status_color(const QString& status) {
    if (status == "recognized") return RECOGNIZED_COLOR;
    if (status == "passive") return PASSIVE_COLOR;
    return UNKNOWN_COLOR;
}

// Centres the tag above the box with a gap of 5, or puts it inside when the top edge leaves no
// room. For a box at (100, 20), 80 wide, and a 60 x 24 tag, x is 100 + 40 - 30 = 110 and y is 20 -
// 24 - 5 = -9, so y becomes 25. The sides are not clamped.
QRect CameraView::name_tag_rect(const QRect& box, int tw, int th) {
    const int x = box.x() + box.width() / 2 - tw / 2;
    int y = box.y() - th - 5;
    if (y < 0) y = box.y() + 5;
    return QRect(x, y, tw, th);
}

QImage CameraView::render(const cv::Mat& frame, const QSize& area, const QList<FaceBox>& detections,
                          const QString& mode, QList<QRect>* pix_boxes) {
    QImage img;
    cv::Mat scaled;
    render_into(img, scaled, frame, area, detections, mode, pix_boxes);
    // A null image when render_into refuses the input.
    return img;
}

bool CameraView::render_into(QImage& img, cv::Mat& scaled, const cv::Mat& frame, const QSize& area,
                             const QList<FaceBox>& detections, const QString& mode, QList<QRect>* pix_boxes) {
    // Refused input returns before img, scaled or pix_boxes is touched, so the caller's previous
    // picture survives.
    if (frame.empty() || frame.type() != CV_8UC3 || area.isEmpty()) return false;
    const QSize target = QSize(frame.cols, frame.rows).scaled(area, Qt::KeepAspectRatio);
    // A 1920 x 1080 frame in a 580 x 340 area becomes 580 x 326. Very flat frames can round to
    // zero: 2000 x 1 gives a height of 0, which the lower bound raises to 1.
    const int pw = std::max(1, target.width());
    const int ph = std::max(1, target.height());

    // The picture's memory is drawn over while its size stays. A picture someone else
    // still holds (a copy of picture()) keeps its pixels: the new one gets memory of
    // its own rather than a copy of the old pixels to draw over.
    if (img.size() != QSize(pw, ph) || img.format() != QImage::Format_RGB32 || !img.isDetached())
        img = QImage(pw, ph, QImage::Format_RGB32);
    // Scale the three-byte pixels first, then widen the smaller result to 32-bit
    // pixels (B, G, R, 255 in memory: QImage::Format_RGB32 on little-endian machines)
    // straight into the picture's memory. The alpha byte is constant, so this is the
    // same picture as widening first, without a widened copy of the whole frame.
    const bool strong_shrink = pw * 2 < frame.cols;
    // INTER_AREA averages the source pixels and avoids the aliasing that linear sampling shows in
    // a strong reduction. From 1920 to 580 it is used, since 1160 < 1920; from 1920 to 1000 linear
    // is enough.
    cv::resize(frame, scaled, cv::Size(pw, ph), 0, 0, strong_shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    // dst is a view on the image's memory, not a buffer of its own. The row step has to come from
    // the image, as its rows may be padded.
    cv::Mat dst(ph, pw, CV_8UC4, img.bits(), size_t(img.bytesPerLine()));
    cv::cvtColor(scaled, dst, cv::COLOR_BGR2BGRA);
    // cvtColor would allocate new memory if size or type did not match, and the picture would stay
    // unfilled; this check catches that.
    CV_Assert(dst.data == img.constBits());

    // Width and height are rounded separately, so each axis has its own factor. Box values are cut
    // to whole pixels: at 580 / 1920, a left edge of 400 gives 120.8 and becomes 120.
    const double sx = double(pw) / frame.cols;
    const double sy = double(ph) / frame.rows;
    QList<QRect> boxes;
    boxes.reserve(detections.size());
    for (const FaceBox& f : detections)
        boxes.append(QRect(int(f.left * sx), int(f.top * sy), int((f.right - f.left) * sx), int((f.bottom - f.top) * sy)));

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont tag_font = view_font(11);
    const QFontMetrics tag_fm(tag_font, &img);
    // boxes[i] belongs to detections[i]. mousePressEvent relies on this pairing when it looks up
    // the face for a clicked box.
    for (qsizetype i = 0; i < detections.size(); ++i) {
        const FaceBox& f = detections[i];
        const QRect& b = boxes[i];
        const QColor c = status_color(f.status);
        p.setPen(QPen(c, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(b, 10, 10);
        if (!f.name.isEmpty() && (f.status == "recognized" || f.status == "passive")) {
            const QRect tag = name_tag_rect(b, tag_fm.horizontalAdvance(f.name) + 20, tag_fm.height() + 10);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(tag, 6, 6);
            p.setFont(tag_font);
            p.setPen(Qt::white);
            p.drawText(tag, Qt::AlignCenter, f.name);
        }
    }

    const bool speech = mode == "Spracherkennung";
    const QString badge_text = (speech ? QStringLiteral("◉  ") : QStringLiteral("◎  ")) + mode;
    const QFont badge_font = view_font(10);
    const QFontMetrics badge_fm(badge_font, &img);
    const int bw = badge_fm.horizontalAdvance(badge_text) + 20;
    const int bh = badge_fm.height() + 12;
    const QRect badge(pw - bw - 10, 10, bw, bh);
    p.setPen(Qt::NoPen);
    p.setBrush(speech ? BADGE_SPEECH : BADGE_FACE);
    p.drawRoundedRect(badge, 8, 8);
    p.setFont(badge_font);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, badge_text);
    p.end();

    if (pix_boxes) *pix_boxes = std::move(boxes);
    return true;
}

// A refused frame leaves the last picture, its boxes and its offsets in place.
void CameraView::update_frame(const cv::Mat& frame) {
    QList<QRect> boxes;
    if (!render_into(_picture, _scaled, frame, size(), _detections, _det_mode, &boxes)) return;
    _pix_boxes = std::move(boxes);
    // Half of the unused room on each axis: a 600 x 337 picture in a 600 x 340 widget gets offsets
    // 0 and 1.
    _pix_offset_x = (width() - _picture.width()) / 2;
    _pix_offset_y = (height() - _picture.height()) / 2;
    // The switch from text to picture happens once, not per frame, because setting a style sheet
    // makes Qt work out the widget's style again.
    if (!_picture_style) {
        clear();  // the picture replaces the text
        setStyleSheet("QLabel { background: transparent; border-radius: 14px; }");
        _picture_style = true;
    }
    update();
}

void CameraView::paintEvent(QPaintEvent* ev) {
    QLabel::paintEvent(ev);  // background, and the text when there is no picture
    if (!_picture_style || _picture.isNull()) return;
    QPainter p(this);
    p.drawImage(QPoint(_pix_offset_x, _pix_offset_y), _picture);
}

// Stores the list without repainting; the boxes change with the next accepted frame.
void CameraView::set_detections(const QList<FaceBox>& detections) { _detections = detections; }

void CameraView::set_detection_mode(const QString& mode) { _det_mode = mode; }

void CameraView::override_face_name(const QString& name, const QString& from_uid) {
    QList<FaceBox> relabelled;
    relabelled.reserve(_detections.size());
    for (const FaceBox& f : _detections) {
        // An empty from_uid renames every face whose status is "unknown"; otherwise the uid
        // decides, whatever the status. The uid itself is kept, and the next set_detections
        // replaces the result.
        const bool hit = from_uid.isEmpty() ? f.status == "unknown" : f.uid == from_uid;
        if (hit) {
            FaceBox g = f;
            g.status = "recognized";
            g.name = name;
            relabelled.append(g);
        } else {
            relabelled.append(f);
        }
    }
    _detections = relabelled;
}

int CameraView::box_at(const QPoint& widget_pos) const {
    const int px = widget_pos.x() - _pix_offset_x;
    const int py = widget_pos.y() - _pix_offset_y;
    for (qsizetype i = 0; i < _pix_boxes.size(); ++i) {
        const QRect& b = _pix_boxes[i];
        // Both edges count: a box at x 10 with width 20 is hit from 10 to 30. Where boxes overlap,
        // the one with the lowest index is returned.
        if (px >= b.x() && px <= b.x() + b.width() && py >= b.y() && py <= b.y() + b.height()) return int(i);
    }
    return -1;
}

void CameraView::mouseMoveEvent(QMouseEvent* ev) {
    setCursor(box_at(ev->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QLabel::mouseMoveEvent(ev);
}

void CameraView::mousePressEvent(QMouseEvent* ev) {
    if (ev->button() == Qt::LeftButton) {
        const int i = box_at(ev->position().toPoint());
        if (i >= 0) {
            ClickedFace face{"unknown", QString(), QString()};
            // The boxes date from the last drawn frame, while set_detections may since have stored
            // a shorter list. An index past its end is reported as an unknown face with no name or
            // uid.
            if (i < _detections.size()) {
                const FaceBox& f = _detections[i];
                face = {f.status, f.name, f.uid};
            }
            emit face_clicked(face);
        }
    }
    QLabel::mousePressEvent(ev);
}
