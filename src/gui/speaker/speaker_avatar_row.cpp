/*
 * Shows a speaker at once with initials and brings in the photo later. The row's constructor
 * starts fetch_avatar_async, which moves from a timer on the GUI thread to the global thread pool
 * for download and decoding, then back through a queued call that sets the picture. The row may be
 * deleted meanwhile, so the label is held by a QPointer. Apart from that, set_detected passes the
 * recognition state on to the badge, and set_active switches the highlight.
 */
#include "gui/speaker/speaker_avatar_row.h"

#include "core/http.h"
#include "gui/shell/plain_text.h"
#include "gui/shell/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// Runs of white space count as one separator, so doubled blanks add nothing: "Anna Maria Berg"
// gives "AMB", cut to "AM". A blank name gives an empty text.
QString initials_of(const QString& name) {
    QString out;
    for (const QString& word : name.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        out += word.left(1).toUpper();
    return out.left(2);
}

QImage avatar_image_from_bytes(const std::string& bytes, int side, int radius) {
    if (bytes.empty()) return {};
    // Wraps the bytes without copying them. The cast only satisfies the constructor; decoding
    // reads the data and does not write to it.
    const cv::Mat raw(1, int(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    cv::Mat bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
    if (bgr.empty()) return {};
    cv::Mat rgb;
    // OpenCV decodes to blue-green-red order, while Format_RGB888 below expects red first.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The shorter side sets the square: 640 × 480 gives s = 480 and a cut starting at x = 80, y =
    // 0.
    const int s = std::min(rgb.cols, rgb.rows);
    const cv::Mat square = rgb(cv::Rect((rgb.cols - s) / 2, (rgb.rows - s) / 2, s, s));
    cv::Mat scaled;
    cv::resize(square, scaled, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    // Borrows the pixels of `scaled`, which must live until the drawing is done. The row length is
    // passed because QImage otherwise assumes rows padded to 4 bytes: a side of 45 has 135 bytes
    // per row, not 136.
    const QImage src(scaled.data, scaled.cols, scaled.rows, int(scaled.step), QImage::Format_RGB888);

    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the corners outside the clip are never painted.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    p.drawImage(0, 0, src);
    p.end();
    return out;
}

void fetch_avatar_async(QLabel* label, const QString& photo_url, int side, int radius) {
    if (photo_url.isEmpty()) return;
    QPointer<QLabel> target(label);
    QTimer::singleShot(0, label, [target, photo_url, side, radius] {
        if (!target) return;
        // The task only carries `target` along. It is tested and used on the GUI thread, where
        // widgets are deleted, so the label cannot vanish between the test and the use.
        QThreadPool::globalInstance()->start([target, url = photo_url.toStdString(), side, radius] {
            QImage image;
            try {
                HttpRequest req;
                req.url = url;
                req.timeout_s = 6;
                req.connect_timeout_s = 6;
                req.max_body = PHOTO_BODY_LIMIT;
                image = avatar_image_from_bytes(http_request_checked(req).body, side, radius);
            } catch (...) {
                return;  // the initials stay
            }
            if (image.isNull()) return;
            // Applied on the GUI thread; the label may be gone by then.
            QMetaObject::invokeMethod(
                qApp,
                [target, image] {
                    if (!target) return;
                    target->setPixmap(QPixmap::fromImage(image));
                    target->setText(QString());
                },
                Qt::QueuedConnection);
        });
    });
}

// --- badge ---------------------------------------------------------------

DetectionBadge::DetectionBadge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(22, 22);
    // Hidden explicitly, or the badge would appear together with its parent before it has a state.
    hide();
}

// Three states: none hides the badge, while false is a state of its own and shows "?".
void DetectionBadge::set_detected(std::optional<bool> state) {
    _detected = state;
    setVisible(state.has_value());
    update();
}

void DetectionBadge::paintEvent(QPaintEvent*) {
    if (!_detected) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill, outline, text;
    QString mark;
    if (*_detected) {
        fill = QColor(34, 197, 94, 50);
        outline = QColor(34, 197, 94, 150);
        text = QColor(20, 160, 60);
        mark = QStringLiteral("✓");
    } else {
        fill = QColor(239, 68, 68, 45);
        outline = QColor(239, 68, 68, 140);
        text = QColor(200, 40, 40);
        mark = QStringLiteral("?");
    }
    // One pixel in from the edge, as half of the 1.5 px outline lies outside the circle and would
    // be cut off.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(outline, 1.5));
    p.setBrush(fill);
    p.drawEllipse(circle);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter, mark);
}

// --- row -----------------------------------------------------------------

namespace {
// The radius is half of the 44 px avatar, which makes it round. The size in the constructor and
// the arguments of fetch_avatar_async have to change with it.
const QString AVATAR_BASE = QStringLiteral(
    "border-radius: 22px;"
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(59,133,245,0.12), stop:1 rgba(58,184,242,0.12));"
    "color: %1; font-size: 11px; font-weight: 700;");
}

SpeakerAvatarRow::SpeakerAvatarRow(const QString& _uid, const QString& _name, const QString& photo_url,
                                   QWidget* parent)
    : QWidget(parent), uid(_uid), name(_name) {
    setObjectName(QStringLiteral("speakerRow"));
    // A QWidget subclass does not paint its style sheet background without this attribute, so the
    // highlight would stay invisible.
    setAttribute(Qt::WA_StyledBackground);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(10, 6, 10, 6);
    lay->setSpacing(10);

    avatar = plain_label(initials_of(name), this);
    avatar->setFixedSize(44, 44);
    avatar->setAlignment(Qt::AlignCenter);
    lay->addWidget(avatar);

    name_label = plain_label(name, this);  // the speaker's name as the backend gives it
    name_label->setWordWrap(true);
    name_label->setMinimumWidth(0);
    // Ignoring the preferred width lets a long name wrap instead of widening the list.
    name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lay->addWidget(name_label, 1);

    badge = new DetectionBadge(this);
    badge->setFixedSize(20, 20);
    lay->addWidget(badge);

    _set_style();
    fetch_avatar_async(avatar, photo_url, 44, 22);
}

void SpeakerAvatarRow::set_detected(std::optional<bool> state) { badge->set_detected(state); }

void SpeakerAvatarRow::set_active(bool active) {
    if (active == _active) return;
    _active = active;
    _set_style();
}

// Both branches set the same three style sheets, so nothing of the other state remains. The border
// widths are equal too, transparent on an inactive row, so the content does not shift when the
// highlight changes.
void SpeakerAvatarRow::_set_style() {
    ++_style_count;
    const QString base = AVATAR_BASE.arg(ORVI_BLUE);
    if (_active) {
        setStyleSheet(QStringLiteral(
                          "QWidget#speakerRow { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                          "stop:0 %1, stop:1 rgba(58,184,242,0.10)); border-radius: 12px; border: 1.5px solid %2; }")
                          .arg(rgba(ORVI_BLUE, 0.10), rgba(ORVI_BLUE, 0.30)));
        name_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 700; background: transparent;")
                                      .arg(ORVI_BLUE));
        avatar->setStyleSheet(base + QStringLiteral("border: 2px solid %1;").arg(ORVI_BLUE));
    } else {
        setStyleSheet(QStringLiteral("QWidget#speakerRow { background: transparent; border-radius: 12px; "
                                     "border: 1.5px solid transparent; }"
                                     "QWidget#speakerRow:hover { background: %1; }")
                          .arg(rgba(ORVI_BLUE, 0.04)));
        name_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 500; background: transparent;")
                                      .arg(ORVI_BODY));
        avatar->setStyleSheet(base + QStringLiteral("border: 2px solid %1;").arg(rgba(ORVI_BLUE, 0.15)));
    }
}
