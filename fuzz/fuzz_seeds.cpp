// Writes the seeds that the system's own writers make (meta file, configuration,
// speaker cache, update archives, presentations) into <corpus>/<target>/, beside
// the hand-written seeds that scripts/fuzz copies from fuzz/corpus.
//   orvi-fuzz-seeds <corpus folder>
#include "fixtures.h"

#include "core/config.h"
#include "core/json_io.h"
#include "core/paths.h"
#include "face/speaker_encodings.h"
#include "sync/sync_meta.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Produces seed files by running the real writers inside a temporary home folder and copying what
// they leave there into one folder per fuzz target. Archives and presentations are instead written
// straight into the corpus. main redirects the environment first, then sets this shared path,
// which copy_seed and write_zip read, so it has to be set before either runs. Any failure ends the
// process with status 1.
QString corpus;

// Does not return; callers rely on that and go on without a check of their own, as write_zip does
// with its archive handle.
void fail(const QString& what) {
    std::fprintf(stderr, "orvi-fuzz-seeds: %s\n", qPrintable(what));
    std::exit(1);
}

void copy_seed(const QString& from, const QString& target, const QString& name) {
    QDir().mkpath(corpus + "/" + target);
    const QString to = corpus + "/" + target + "/" + name;
    // QFile::copy refuses to replace an existing file, so a second run into the same corpus would
    // fail without this.
    QFile::remove(to);
    if (!QFile::copy(from, to)) fail("cannot copy " + from + " to " + to);
}

struct ZipItem {
    std::string name;
    std::string data;
    unsigned mode = 0;  // unix mode with file type; 0: libzip's default
};

// Sources refer to the strings in items without copying them, and libzip reads them as late as
// zip_close, so items must stay alive and unchanged until then.
void write_zip(const QString& name, const std::vector<ZipItem>& items) {
    QDir().mkpath(corpus + "/zip_extract");
    const QByteArray path = QFile::encodeName(corpus + "/zip_extract/" + name);
    int err = 0;
    // ZIP_TRUNCATE drops the entries of an archive left by an earlier run.
    zip_t* z = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) fail("cannot create " + name);
    for (const auto& it : items) {
        zip_int64_t idx;
        // A trailing slash in the name makes a folder entry; its data is ignored.
        if (!it.name.empty() && it.name.back() == '/') {
            idx = zip_dir_add(z, it.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
            idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (idx < 0) fail(QString("cannot add ") + it.name.c_str());
        // The upper 16 bits of the external attributes hold the Unix mode: 0120777, a symbolic
        // link, becomes 0xA1FF0000. A link's data is its target path.
        if (it.mode)
            zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, zip_uint32_t(it.mode) << 16);
    }
    if (zip_close(z) != 0) fail("cannot write " + name);
}

// Repeatable values from -0.1 to 0.099: seed 1 starts with (11 - 100) / 1000 = -0.089, then
// -0.052. The cast to int keeps the arithmetic signed; in size_t the subtraction would wrap around
// instead of going below zero.
FaceDescriptor descriptor(int seed) {
    FaceDescriptor d{};
    for (size_t i = 0; i < d.size(); ++i) d[i] = double((int(i) * 37 + seed * 11) % 200 - 100) / 1000.0;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvi-fuzz-seeds <corpus folder>\n");
        return 2;
    }
    QTemporaryDir home;
    if (!home.isValid()) fail("no temporary folder");
    // Has to come before the first writer runs, or the seeds' configuration and cache would go to
    // the user's own home folder.
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString runtime = home.path() + "/.run";
    QDir().mkpath(runtime);
    // Owner-only access (0700) is what the XDG rules ask of a runtime folder.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Qt picks its platform plugin when the application object is constructed, so this must
    // precede it; no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    corpus = QString::fromLocal8Bit(argv[1]);

    // Meta file: two entries as downloads leave them.
    const QString folder = home.path() + "/sync";
    QDir().mkpath(folder);
    SyncMeta meta;
    file_info a;
    a.relative_path = "Keynote_1/Agenda.pdf";
    a.filename = "Agenda.pdf";
    a.etag = "\"a1b2c3\"";
    a.size = 15;
    a.program_folder = "Keynote_1";
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the two f's would become part of \xb6.
    a.program_title = QString::fromUtf8("Er\xc3\xb6" "ffnung");
    a.program_type = "Keynote";
    a.program_types = {"Keynote", "Panel Discussion"};
    a.last_modified = "2026-04-14T18:12:00Z";
    meta.set(to_std(a.relative_path), make_meta_entry(a, "2026-04-14T18:12:00.123456"));
    // b keeps a's program fields and last_modified. Its tag has a part-count suffix and its time
    // no fraction, so the seed holds both forms of each.
    file_info b = a;
    b.relative_path = "Workshop_2/slides.pptx";
    b.filename = "slides.pptx";
    b.etag = "\"d4e5f6-2\"";
    b.size = 2048;
    meta.set(to_std(b.relative_path), make_meta_entry(b, "2026-04-14T18:13:00"));
    _save_meta(folder, meta);
    copy_seed(sync_meta_path(folder), "sync_meta", "written.json");

    // Configuration and history as the shell writes them.
    ensure_orvi_dir();
    ordered_json config = DEFAULT_CONFIG();
    config["proxy_url"] = "http://127.0.0.1:8080/prod";
    save_config(config);
    copy_seed(CONFIG_PATH(), "config", "written.json");
    add_to_history("1765400000001x100000000000000001", "Digital Health Summit");
    add_to_history("evt-2", QString::fromUtf8("Fr\xc3\xbchjahrstagung").toStdString());
    // Goes to the config target too, as that target writes each input to both the configuration
    // and the history path.
    copy_seed(HISTORY_PATH(), "config", "history.json");

    // Speaker cache: two speakers, one with two faces.
    init_face_cache();
    std::vector<SpeakerEncoding> speakers = {
        {"1700000000001x1", "Anna \xc3\x84hnlich", "prog-1", {descriptor(1)}},
        {"1700000000002x2", "Ben Berger", "prog-1", {descriptor(2), descriptor(3)}},
    };
    save_encodings("prog-1", speakers);
    copy_seed(_cache_path("prog-1"), "speaker_cache", "written.json");

    // Update archives: a bundle with a program, a folder, a link inside; and refused ones.
    // (Committed as well in fuzz/corpus/zip_extract, so that the test suite replays them.)
    write_zip("bundle.zip", {{"orvi Tools.app/", "", 0040755},
                             {"orvi Tools.app/Contents/MacOS/orvi-tools", "#!/bin/sh\necho ok\n", 0100755},
                             {"orvi Tools.app/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>", 0100644},
                             {"orvi Tools.app/Contents/Current", "MacOS", 0120777}});
    // The explicit length 4 keeps the zero byte, at which a plain C string would end.
    write_zip("windows.zip", {{"orvi-tools/orvi-tools.exe", std::string("MZ\x90\0", 4) + "program"},
                              {"orvi-tools/Qt6Core.dll", std::string("MZ\x90\0", 4) + "library"}});
    write_zip("traversal.zip", {{"../outside.txt", "x"}, {"ok.txt", "y"}});
    // Order matters: the link comes first, so the second entry's path leads through it. From a/,
    // the target ../../etc lies beside the extraction folder, not in it.
    write_zip("link_out.zip", {{"a/up", "../../etc", 0120777}, {"a/up/passwd", "z", 0100644}});

    // Presentations as the tests make them: with a picture, without, and one that climbs out.
    const QImage picture = fixtures::test_picture(64, 36);
    // The pptx target accepts a picture with a size, a null image or a ThumbnailError, so these
    // seeds need not all yield a picture.
    if (!fixtures::write_test_pptx(corpus + "/pptx/with_picture.pptx", picture)) fail("cannot write a presentation");
    if (!fixtures::write_test_pptx(corpus + "/pptx/no_picture.pptx", QImage())) fail("cannot write a presentation");
    if (!fixtures::write_test_pptx(corpus + "/pptx/climbs_out.pptx", picture, "../../../media/image1.png"))
        fail("cannot write a presentation");
    return 0;
}
