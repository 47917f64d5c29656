#pragma once
// The live camera picture: the newest frame scaled into the widget, the face
// boxes of the latest detection pass with name tags, the detection-mode badge,
// and clicks on a face reported as face_clicked.
#include "camera/face_box.h"
#include "camera/frame.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QRect>

class CameraView : public QLabel {
    Q_OBJECT
public:
    explicit CameraView(QWidget* parent = nullptr);

    // Draws the frame (8-bit BGR) with the latest boxes and the mode badge.
    void update_frame(const cv::Mat& frame);
    // The boxes of the latest detection pass; drawn from the next frame on.
    void set_detections(const QList<FaceBox>& detections);
    // "Gesichtserkennung" or "Spracherkennung"; shown from the next frame on.
    void set_detection_mode(const QString& mode);
    // Relabels faces as "recognized" with `name` until the next detection pass:
    // with `from_uid` empty every "unknown" face, otherwise the faces with that uid.
    void override_face_name(const QString& name, const QString& from_uid = QString());
    // Replaces the picture by a message in the view's text style (no camera).
    void show_message(const QString& text);

    const QList<FaceBox>& detections() const { return _detections; }
    const QString& detection_mode() const { return _det_mode; }
    const QList<QRect>& pix_boxes() const { return _pix_boxes; }
    int pix_offset_x() const { return _pix_offset_x; }
    int pix_offset_y() const { return _pix_offset_y; }
    // The last drawn picture (scaled frame with boxes and badge).
    const QImage& picture() const { return _picture; }

    // Drawing rules, shared with tests and benchmarks.
    static QColor status_color(const QString& status);
    // Tag of width tw and height th for a box: centred above it, or 5 px inside
    // the box below its top edge when it would leave the picture at the top.
    static QRect name_tag_rect(const QRect& box, int tw, int th);
    // Renders the frame into a picture of `area` (aspect kept) with boxes and badge;
    // fills `pix_boxes` with the boxes in picture coordinates.
    static QImage render(const cv::Mat& frame, const QSize& area, const QList<FaceBox>& detections,
                         const QString& mode, QList<QRect>* pix_boxes = nullptr);
    // The same into `picture`, whose memory is drawn over when it has the right size
    // and is not shared (a copy someone holds keeps its pixels); `scaled` is the
    // scaled frame on its way. False, with both untouched, for a frame it cannot draw.
    static bool render_into(QImage& picture, cv::Mat& scaled, const cv::Mat& frame, const QSize& area,
                            const QList<FaceBox>& detections, const QString& mode, QList<QRect>* pix_boxes = nullptr);

signals:
    void face_clicked(const ClickedFace& face);

protected:
    void paintEvent(QPaintEvent* ev) override;
    void mouseMoveEvent(QMouseEvent* ev) override;
    void mousePressEvent(QMouseEvent* ev) override;

private:
    int box_at(const QPoint& widget_pos) const;
    void apply_text_style();

    QList<FaceBox> _detections;
    QString _det_mode = "Gesichtserkennung";
    QList<QRect> _pix_boxes;
    int _pix_offset_x = 0;
    int _pix_offset_y = 0;
    // The picture is painted straight from _picture (not through a pixmap that would
    // share its memory), so the next frame is drawn into the same buffer.
    QImage _picture;
    cv::Mat _scaled;              // the frame scaled to the picture's size, before conversion
    bool _picture_style = false;  // showing the picture (else the label's text)
};
