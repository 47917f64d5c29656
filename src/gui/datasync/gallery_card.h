#pragma once
// One file of the event in the gallery: an animated placeholder while the file is
// still to come, a circular progress while it arrives, then a 16:9 thumbnail (or the
// type's placeholder), with the name, size and upload date below. A download that
// failed shows a failed mark and its short reason in the picture area until the next
// attempt. A click opens the
// file; the context menu reveals it in the file manager and toggles its VIP mark.
//
// The card is a single widget that paints its frame, picture, name and detail line
// itself: a gallery holds a thousand of them, and child labels with style sheets of
// their own would multiply the work of every rebuild and every repaint.
#include "sync/file_info.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QTimer>

class QMenu;

class GalleryCard : public QFrame {
    Q_OBJECT
public:
    // `status` "synced" (shows the thumbnail) or "pending" (placeholder animation).
    GalleryCard(const file_info& info, const QString& status, const QString& sync_folder = {},
                int card_width = 220, QWidget* parent = nullptr);
    ~GalleryCard() override;

    // File type by extension: "video", "image", "pdf", "pptx", "doc" or "other".
    static QString _detect_type(const QString& filename);
    // The name a card shows: the last part of the record's relative_path (the file
    // it opens), or `filename` when the path has none.
    static QString shown_name(const file_info& info);

    // Download progress in percent (clamped to 0..100; the same value twice repaints once).
    void set_progress(int pct);
    // The download has finished: shows the thumbnail.
    void mark_complete();
    // The download failed: the picture area shows the failed mark and `reason` ("Link
    // abgelaufen", ...) instead of the ring. The next attempt's progress or the
    // completion clears it.
    void set_failed(const QString& reason);
    // Back to the waiting look: the file is left for a later cycle without a failure.
    void mark_waiting();
    bool failed() const { return !_failed_reason.isEmpty(); }
    QString failed_reason() const { return _failed_reason; }
    // What the card's tool tip says about the failure; empty unless failed.
    QString failed_tool_tip() const;

    const file_info& info() const { return _info; }
    QString file_type() const { return _type; }
    QString file_path() const;  // sync folder joined with relative_path; empty without folder
    bool is_vip() const { return _is_vip; }
    int progress() const { return _progress; }
    double pulse() const { return _pulse; }
    bool animating() const { return _anim_timer.isActive(); }
    int thumb_width() const { return _thumb_w; }
    int thumb_height() const { return _thumb_h; }

    // "waiting" (placeholder or progress), "loading" (thumbnail asked for), "thumbnail"
    // or "placeholder" (type placeholder, no thumbnail could be had).
    QString thumb_state() const { return _thumb_state; }
    bool thumb_from_cache() const { return _thumb_from_cache; }
    QImage thumbnail() const { return _thumb; }
    int repaint_requests() const { return _repaints; }

    // What the card shows. The name line: the type's icon, two blanks and the file name
    // (the bare name for a type without icon); its tool tip is the file name.
    QString name_text() const { return _name_text; }
    // The detail line as plain text: size, and " · " and the upload-date label when there is one.
    QString detail_text() const;
    // Colour of the upload-date label; invalid without a label.
    QColor date_colour() const { return _date_colour; }
    // The glyph of the type placeholder while it is shown ("▶", "PDF", ...), else empty.
    QString placeholder_text() const;
    // Whether the name line has its normal look (13 px, light) or the small muted one of
    // a card still waiting for its file.
    bool name_normal_style() const { return _name_normal; }
    bool hovered() const { return _hovered; }
    // Places inside the card: the picture (10 px inside the 1 px frame), the name below
    // it, and the detail line at the bottom.
    static constexpr int MARGIN = 11;
    QRect thumb_rect() const { return {MARGIN, MARGIN, _thumb_w, _thumb_h}; }
    QRect name_rect() const;
    QRect detail_rect() const;
    // Where a failed card writes its reason: below the failed mark, inside the picture.
    QRect failed_reason_rect() const;

    // Width given at construction; height that holds the picture, two name lines and the detail line.
    QSize sizeHint() const override;

    // Position of the card in the gallery's order (set by the gallery, which may make
    // cards out of order: the visible ones first).
    int gallery_index() const { return _gallery_index; }
    void set_gallery_index(int i) { _gallery_index = i; }

    // The context menu as it is shown ("Datei öffnen", "Im Finder anzeigen", the VIP entry).
    QMenu* _build_context_menu();

    // Cards made since the program started (widget work done by gallery rebuilds).
    static int created_count();

public slots:
    void _open_file();
    void _show_in_finder();
    void _toggle_vip();

signals:
    void vip_changed(const QString& relative_path, bool is_vip);
    void thumbnail_done();  // the thumbnail or the type placeholder is shown

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void _show_skeleton();
    void _show_thumbnail();
    void _on_thumb_result(const QString& key, const QImage& image, const QColor& background, bool from_cache);
    void _release_thumb();
    void _tick();
    void _request_repaint();
    void _paint_frame(QPainter& p) const;
    void _paint_picture(QPainter& p) const;
    void _paint_texts(QPainter& p) const;
    void _paint_progress(QPainter& p) const;
    void _paint_failed(QPainter& p) const;

    file_info _info;
    QString _sync_folder;
    QString _type;
    bool _is_vip = false;
    int _uid = 0;
    int _progress = -1;  // -1 placeholder animation, 0..100 progress, 101 finished
    QString _failed_reason;  // set while the last attempt has failed (shown instead of the ring)
    double _pulse = 0.0;
    int _thumb_w = 200, _thumb_h = 112;
    QTimer _anim_timer;
    bool _name_styled_dark = false;
    bool _name_normal = true;
    bool _hovered = false;
    QString _thumb_state = QStringLiteral("waiting");
    bool _thumb_from_cache = false;
    QImage _thumb;
    QColor _thumb_bg;
    QString _thumb_key;  // the pool's entry this card's thumbnail is shared through
    int _repaints = 0;
    int _gallery_index = -1;
    QString _name_text;
    QString _size_text;
    QString _date_text;
    QColor _date_colour;
    int _date_weight = 500;
};
