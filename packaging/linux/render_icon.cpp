// orvi-render-icon SVG SIZE:PNG...: renders the SVG into PNG files of the given
// square sizes (the application's menu icons, made at build time).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while the application object is constructed, so this default
    // must be set before it. It lets the program run without a display; a value from the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: orvi-render-icon SVG SIZE:PNG...\n", stderr);
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "orvi-render-icon: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    for (int i = 2; i < args.size(); ++i) {
        bool ok = false;
        const int size = args[i].section(':', 0, 0).toInt(&ok);
        // Everything after the first colon belongs to the path: "48:out/a:b.png" gives size 48 and
        // "out/a:b.png".
        const QString out = args[i].section(':', 1);
        if (!ok || size < 8 || size > 4096 || out.isEmpty()) return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is cleared before the drawing blends onto it.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        svg.render(&p, QRectF(0, 0, size, size));
        p.end();
        if (!image.save(out, "PNG")) {
            std::fprintf(stderr, "orvi-render-icon: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
