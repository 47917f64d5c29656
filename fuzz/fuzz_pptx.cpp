// A presentation from the sync folder as the gallery reads it for its thumbnail:
// the ZIP package, its relationship parts and slide XML, and the first picture.
#include "fuzz_support.h"

#include "thumbnails/thumbnails.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = fuzz::home() + "/sync/Workshop_2/slides.pptx";
    fuzz::write_input(path, data, size);
    try {
        const QImage picture = pptx_first_picture(path);
        if (!picture.isNull() && (picture.width() <= 0 || picture.height() <= 0)) fuzz::fail("a picture without size");
    } catch (const ThumbnailError&) {
    }
    return 0;
}
