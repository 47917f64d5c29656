#include "thumbnails/thumbnails.h"

#include "core/print.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <zip.h>

#include <optional>

extern "C" {
#include <mupdf/fitz.h>
}

namespace {

const QColor CACHE_BG(255, 255, 255, 8);  // white at alpha 0.03
const QColor IMAGE_BG(255, 255, 255, 8);
const QColor VIDEO_BG(0, 0, 0);
const QColor DOC_BG(0x1a, 0x20, 0x29);

// Parts of a presentation larger than this are not read (a picture or slide of
// that size is no thumbnail material, and it keeps a crafted archive from
// claiming unbounded memory).
constexpr zip_uint64_t MAX_PART_BYTES = 64ull * 1024 * 1024;

}  // namespace

QString thumb_cache_key(const file_info& f) {
    // The etag comes from the server: it only ever enters the name through the
    // hash, so no value of it ("../x", quotes, slashes) can name another place.
    // The path is part of the hash, so two files with the same content keep
    // their own pictures.
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(f.relative_path.toUtf8());
    h.addData(QByteArrayView("\0", 1));
    h.addData(f.etag.toUtf8());
    return QString::fromLatin1(h.result().toHex().left(40));
}

QString _thumb_cache_path(const QString& sync_folder, const file_info& f) {
    if (sync_folder.isEmpty()) return {};
    const QString dir = QDir(sync_folder).filePath(THUMB_CACHE_DIR);
    if (!QDir().mkpath(dir)) return {};
    return dir + "/" + thumb_cache_key(f) + ".png";
}

QImage _fit_16_9(const QImage& picture, int w, int h) {
    if (picture.isNull() || w <= 0 || h <= 0) return {};
    const QImage scaled = picture.scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int x = std::max(0, (scaled.width() - w) / 2);
    const int y = std::max(0, (scaled.height() - h) / 2);
    const QImage part = scaled.copy(x, y, w, h);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), 8, 8);
    p.setClipPath(clip);
    p.drawImage(0, 0, part);
    p.end();
    return out;
}

// --- video -------------------------------------------------------------------

QImage video_frame_picture(const QString& path) {
    // FFmpeg only: left to choose, OpenCV also tries its camera back ends (gPhoto2
    // enumerates the USB bus for every thumbnail) and reads a file name with a
    // "%" as a numbered image sequence.
    cv::VideoCapture cap(path.toStdString(), cv::CAP_FFMPEG);
    if (!cap.isOpened()) throw ThumbnailError("video cannot be opened");
    const double count = cap.get(cv::CAP_PROP_FRAME_COUNT);
    if (count > 10) cap.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(static_cast<long long>(count) / 2));
    cv::Mat frame;
    if (!cap.read(frame) || frame.empty()) throw ThumbnailError("no frame could be read");
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888).copy();
}

// --- PDF ---------------------------------------------------------------------

QImage pdf_first_page_picture(const QString& path) {
    // One context per call: contexts share nothing, so calls may run on several threads.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) throw ThumbnailError("MuPDF context could not be created");
    const QByteArray file = QFile::encodeName(path);
    fz_document* volatile doc = nullptr;
    fz_pixmap* volatile pix = nullptr;
    char message[256] = {0};
    bool failed = false;
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, file.constData());
        if (fz_count_pages(ctx, doc) > 0)
            pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(1.5f, 1.5f), fz_device_rgb(ctx), 0);
    }
    fz_catch(ctx) {
        failed = true;
        qstrncpy(message, fz_caught_message(ctx), sizeof(message));
    }
    QImage out;
    if (pix) {
        const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
        const int stride = static_cast<int>(fz_pixmap_stride(ctx, pix));
        if (fz_pixmap_components(ctx, pix) == 3)
            out = QImage(fz_pixmap_samples(ctx, pix), w, h, stride, QImage::Format_RGB888).copy();
        fz_drop_pixmap(ctx, pix);
    }
    fz_drop_document(ctx, doc);  // closed also when it has no page
    fz_drop_context(ctx);
    if (failed) throw ThumbnailError(message);
    return out;
}

// --- presentations -----------------------------------------------------------

namespace {

class ZipArchive {
public:
    explicit ZipArchive(const QString& path) {
        int err = 0;
        _za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
        if (!_za) throw ThumbnailError("not a presentation archive");
    }
    ~ZipArchive() {
        if (_za) zip_discard(_za);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The entry's bytes, or none (empty optional) when it does not exist or is too large.
    std::optional<QByteArray> read(const QString& name) const {
        zip_stat_t st;
        zip_stat_init(&st);
        const QByteArray n = name.toUtf8();
        if (zip_stat(_za, n.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
        if (st.size > MAX_PART_BYTES) return std::nullopt;
        zip_file_t* zf = zip_fopen(_za, n.constData(), 0);
        if (!zf) return std::nullopt;
        QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
        zip_int64_t got = 0;
        while (got < static_cast<zip_int64_t>(st.size)) {
            const zip_int64_t r = zip_fread(zf, data.data() + got, st.size - got);
            if (r <= 0) break;
            got += r;
        }
        zip_fclose(zf);
        if (got != static_cast<zip_int64_t>(st.size)) return std::nullopt;
        return data;
    }

private:
    zip_t* _za = nullptr;
};

// Resolves a relationship target against the folder of the part that names it.
// A target starting with "/" is package-absolute. Returns an empty text when the
// target climbs out of the archive.
QString resolve_part(const QString& base_folder, const QString& target) {
    QStringList parts;
    if (!target.startsWith('/')) parts = base_folder.split('/', Qt::SkipEmptyParts);
    for (const QString& seg : target.split('/', Qt::SkipEmptyParts)) {
        if (seg == ".") continue;
        if (seg == "..") {
            if (parts.isEmpty()) return {};
            parts.removeLast();
            continue;
        }
        parts.append(seg);
    }
    return parts.join('/');
}

QString folder_of(const QString& part) {
    const int slash = part.lastIndexOf('/');
    return slash < 0 ? QString() : part.left(slash);
}

QString rels_path_of(const QString& part) {
    const int slash = part.lastIndexOf('/');
    return (slash < 0 ? QString() : part.left(slash + 1)) + "_rels/" + part.mid(slash + 1) + ".rels";
}

struct Relationship {
    QString target;
    bool external = false;
};

QMap<QString, Relationship> read_relationships(const ZipArchive& zip, const QString& part) {
    QMap<QString, Relationship> rels;
    const auto data = zip.read(rels_path_of(part));
    if (!data) return rels;
    QXmlStreamReader xml(*data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            const auto a = xml.attributes();
            rels[a.value("Id").toString()] = {a.value("Target").toString(),
                                              a.value("TargetMode").toString() == QLatin1String("External")};
        }
    }
    return rels;
}

const QString REL_NS = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

}  // namespace

QImage pptx_first_picture(const QString& path) {
    ZipArchive zip(path);
    const QString pres_part = QStringLiteral("ppt/presentation.xml");
    const auto pres = zip.read(pres_part);
    if (!pres) throw ThumbnailError("archive has no presentation part");

    // The first slide: the first entry of the slide id list.
    QString first_slide_rid;
    {
        QXmlStreamReader xml(*pres);
        while (!xml.atEnd() && first_slide_rid.isEmpty()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("sldId"))
                first_slide_rid = xml.attributes().value(REL_NS, "id").toString();
        }
        if (xml.hasError() && first_slide_rid.isEmpty()) throw ThumbnailError("presentation part is not XML");
    }
    if (first_slide_rid.isEmpty()) return {};  // no slides
    const auto pres_rels = read_relationships(zip, pres_part);
    if (!pres_rels.contains(first_slide_rid)) throw ThumbnailError("first slide is not in the archive");
    const QString slide_part = resolve_part(folder_of(pres_part), pres_rels[first_slide_rid].target);
    if (slide_part.isEmpty()) throw ThumbnailError("first slide lies outside the archive");
    const auto slide = zip.read(slide_part);
    if (!slide) throw ThumbnailError("first slide cannot be read");

    // The slide's shapes in order: direct children of the shape tree. Picture shapes
    // (p:pic) name their image by the relationship id of a:blip/@r:embed.
    QStringList picture_rids;
    {
        QXmlStreamReader xml(*slide);
        int tree_depth = -1, depth = 0;
        QString current_pic_rid;
        int pic_depth = -1;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                ++depth;
                if (tree_depth < 0 && xml.name() == QLatin1String("spTree")) tree_depth = depth;
                else if (tree_depth > 0 && depth == tree_depth + 1 && xml.name() == QLatin1String("pic")) {
                    pic_depth = depth;
                    current_pic_rid.clear();
                } else if (pic_depth > 0 && xml.name() == QLatin1String("blip") && current_pic_rid.isEmpty()) {
                    current_pic_rid = xml.attributes().value(REL_NS, "embed").toString();
                }
            } else if (xml.isEndElement()) {
                if (depth == pic_depth) {
                    if (!current_pic_rid.isEmpty()) picture_rids << current_pic_rid;
                    pic_depth = -1;
                }
                if (depth == tree_depth) tree_depth = -2;  // only the first shape tree
                --depth;
            }
        }
        if (xml.hasError()) throw ThumbnailError("first slide is not XML");
    }
    if (picture_rids.isEmpty()) return {};

    const auto slide_rels = read_relationships(zip, slide_part);
    for (const QString& rid : picture_rids) {
        const Relationship rel = slide_rels.value(rid);
        if (rel.target.isEmpty() || rel.external) continue;
        const QString media = resolve_part(folder_of(slide_part), rel.target);
        if (media.isEmpty()) {
            print_line(QString("  pptx: picture entry outside the archive refused: %1").arg(rel.target));
            continue;
        }
        const auto bytes = zip.read(media);
        if (!bytes) continue;
        QImage img = QImage::fromData(*bytes);
        if (!img.isNull()) return img;
    }
    return {};
}

// --- the whole road ----------------------------------------------------------

namespace {

bool persist_thumb(const QString& cache_path, const QImage& thumb) {
    if (cache_path.isEmpty()) return false;
    QSaveFile f(cache_path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (!thumb.save(&f, "PNG")) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

}  // namespace

ThumbResult load_or_make_thumbnail(const ThumbRequest& req) {
    ThumbResult res;
    if (!req.cache_path.isEmpty() && QFileInfo::exists(req.cache_path)) {
        const QImage cached(req.cache_path, "png");
        if (!cached.isNull()) {
            // A cached picture of the size asked for is already fitted and rounded.
            res.image = cached.size() == QSize(req.width, req.height)
                            ? cached.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                            : _fit_16_9(cached, req.width, req.height);
            res.background = CACHE_BG;
            res.from_cache = true;
            return res;
        }
    }
    QImage picture;
    try {
        if (req.type == "image") {
            QImageReader reader(req.file_path);
            reader.setAutoTransform(true);
            // Large photos are decoded at twice the thumbnail size at most (JPEG decodes
            // scaled much faster); the fit below then works on a small picture.
            const QSize full = reader.size();
            if (full.isValid() && full.width() > 4 * req.width && full.height() > 4 * req.height) {
                const double f = std::max(2.0 * req.width / full.width(), 2.0 * req.height / full.height());
                reader.setScaledSize(QSize(int(full.width() * f + 0.5), int(full.height() * f + 0.5)));
            }
            picture = reader.read();
            if (picture.isNull()) throw ThumbnailError(reader.errorString().toStdString());
            res.background = IMAGE_BG;
        } else if (req.type == "video") {
            picture = video_frame_picture(req.file_path);
            res.background = VIDEO_BG;
        } else if (req.type == "pdf") {
            picture = pdf_first_page_picture(req.file_path);
            res.background = DOC_BG;
        } else if (req.type == "pptx") {
            picture = pptx_first_picture(req.file_path);
            res.background = DOC_BG;
        }
    } catch (const std::exception& e) {
        print_line(QString("  thumbnail generate failed (%1): %2").arg(req.type, QString::fromUtf8(e.what())));
        return {};
    }
    if (picture.isNull()) return {};
    res.image = _fit_16_9(picture, req.width, req.height);
    persist_thumb(req.cache_path, res.image);
    return res;
}
