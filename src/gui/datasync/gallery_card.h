#pragma once
// One file of the event in the gallery: an animated placeholder while the file is
// still to come, a circular progress while it arrives, then a 16:9 thumbnail (or the
// type's placeholder), with the name, size and upload date below. A click opens the
// file; the context menu reveals it in the file manager and toggles its VIP mark.
#include "sync/file_info.h"

#include <QFrame>
#include <QImage>
#include <QTimer>

class QLabel;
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

    // Download progress in percent (clamped to 0..100; the same value twice repaints once).
    void set_progress(int pct);
    // The download has finished: shows the thumbnail.
    void mark_complete();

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
    QLabel* thumb_label() const { return _thumb_label; }
    QLabel* name_label() const { return _name_label; }
    QLabel* detail_label() const { return _detail_label; }
    int repaint_requests() const { return _repaints; }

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
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void _show_skeleton();
    void _show_thumbnail();
    void _show_type_placeholder();
    void _on_thumb_result(const QImage& image, const QString& background, bool from_cache);
    void _set_name_style(bool normal);
    void _apply_style();
    void _apply_vip_style();
    void _tick();
    void _request_repaint();

    file_info _info;
    QString _sync_folder;
    QString _type;
    bool _is_vip = false;
    int _uid = 0;
    int _progress = -1;  // -1 placeholder animation, 0..100 progress, 101 finished
    double _pulse = 0.0;
    int _thumb_w = 200, _thumb_h = 112;
    QTimer _anim_timer;
    bool _name_styled_dark = false;
    QString _thumb_state = QStringLiteral("waiting");
    bool _thumb_from_cache = false;
    QImage _thumb;
    int _repaints = 0;
    QLabel* _thumb_label = nullptr;
    QLabel* _name_label = nullptr;
    QLabel* _detail_label = nullptr;
};
