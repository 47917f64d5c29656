#pragma once
// Thumbnails of the gallery cards: the on-disk cache ".orvi_thumbs" in the sync
// folder, the 16:9 fit with rounded corners, and the pictures made from images,
// videos (OpenCV), PDF documents (MuPDF) and presentations (libzip + QXmlStreamReader).
// Nothing here touches widgets: every function may run on a worker thread.
#include "sync/file_info.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <stdexcept>

// A picture could not be made from a file (the text says why).
class ThumbnailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const QString THUMB_CACHE_DIR = QStringLiteral(".orvi_thumbs");

// 40 hex digits of the SHA-256 of the record's relative_path and etag: a new
// version gets a new name, and nothing the server sends is ever a path part.
QString thumb_cache_key(const file_info& f);
// "{sync_folder}/.orvi_thumbs/{key}.png", creating the folder; empty without a sync
// folder or when the folder cannot be created.
QString _thumb_cache_path(const QString& sync_folder, const file_info& f);

// Scales to cover w × h (smooth, keeping the aspect ratio), cuts out the centred
// w × h part and clips it to a rounded rectangle (radius 8) on a transparent image.
QImage _fit_16_9(const QImage& picture, int w, int h);

// Pictures by type; each throws ThumbnailError when the file cannot be read. A null
// image means the file holds nothing to show (a PDF without pages, a presentation
// whose first slide has no picture).
QImage video_frame_picture(const QString& path);   // middle frame when more than 10 frames
QImage pdf_first_page_picture(const QString& path);  // first page at zoom 1.5, RGB
QImage pptx_first_picture(const QString& path);    // first decodable picture of the first slide

// What a thumbnail job needs and what it gives back.
struct ThumbRequest {
    QString file_path;   // the file in the sync folder
    QString cache_path;  // empty: no cache
    QString type;        // detect_file_type of the name
    int width = 200;
    int height = 112;
};
struct ThumbResult {
    QImage image;       // fitted thumbnail (premultiplied ARGB); null: show the type placeholder
    QColor background;  // painted behind the thumbnail
    bool from_cache = false;
};

// The whole road of one thumbnail: the cached PNG when it exists and decodes (fitted
// again only when its size differs from the one asked for), otherwise a picture made by type, fitted and written to the cache (a failed write
// is ignored). A failure prints "  thumbnail generate failed ({type}): {e}".
ThumbResult load_or_make_thumbnail(const ThumbRequest& req);
