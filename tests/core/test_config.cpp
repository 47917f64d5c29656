/*
 * Runs the configuration and history functions against real files on disk. init() deletes both
 * files before each test, so a test starts from the missing-file state and no result leaks into
 * the next. Where a test needs foreign or broken content, write_raw() plants the bytes directly,
 * bypassing the save functions. Results are checked through the load functions or, where the exact
 * text matters, as raw bytes from read_all().
 */
#include "core/config.h"
#include "core/paths.h"

#include <QFile>
#include <QtTest>

namespace {
QByteArray read_all(const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
// The folder is created first because opening a QFile does not create missing directories.
// Truncating matters when a shorter text replaces a longer one, as in the loop over broken files.
void write_raw(const QString& p, const QByteArray& b) {
    ensure_orvi_dir();
    QFile f(p);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(b);
}
}  // namespace

class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QFile::remove(CONFIG_PATH());
        QFile::remove(HISTORY_PATH());
    }

    void missing_file_gives_defaults() {
        const ordered_json c = load_config();
        QCOMPARE(c.size(), size_t(12));
        QCOMPARE(c.begin().key(), std::string("proxy_url"));
        QVERIFY(proxy_url_unconfigured(c["proxy_url"].get<std::string>()));
        QCOMPARE(c["confidence_threshold"].get<double>(), 0.55);
        QCOMPARE(c["sync_interval_seconds"].get<int>(), 60);
        QVERIFY(!QFile::exists(CONFIG_PATH()));  // loading never writes
    }

    void overlay_keeps_order_and_unknown_keys() {
        write_raw(CONFIG_PATH(), R"({"lip_detection": true, "language": "en"})");
        ordered_json c = load_config();
        QCOMPARE(c["language"].get<std::string>(), std::string("en"));
        // The 12 defaults plus the unknown "lip_detection" give 13; "language" overrides a default
        // and adds nothing.
        QCOMPARE(c.size(), size_t(13));
        save_config(c);
        const QByteArray written = read_all(CONFIG_PATH());
        // defaults' order first, then the extra key; two-blank indentation
        QVERIFY(written.startsWith("{\n  \"proxy_url\": "));
        // The file named "lip_detection" first, so this order can only come from the defaults
        // being laid down before the overlay.
        QVERIFY(written.indexOf("\"language\": \"en\"") < written.indexOf("\"lip_detection\": true"));
        QCOMPARE(load_config(), c);
    }

    void exact_written_form() {
        ordered_json c = DEFAULT_CONFIG();
        c["proxy_url"] = "http://x/prod";
        c["event_name"] = "Messe Köln – Süd";
        save_config(c);
        const QByteArray expected =
            "{\n"
            "  \"proxy_url\": \"http://x/prod\",\n"
            "  \"event_id\": \"\",\n"
            "  \"event_name\": \"Messe K\\u00f6ln \\u2013 S\\u00fcd\",\n"
            "  \"stage_id\": \"\",\n"
            "  \"stage_name\": \"\",\n"
            "  \"confidence_threshold\": 0.55,\n"
            "  \"cooldown_seconds\": 2.0,\n"
            "  \"detection_interval_ms\": 800,\n"
            "  \"program_poll_interval_ms\": 10000,\n"
            "  \"sync_folder\": \"\",\n"
            "  \"sync_interval_seconds\": 60,\n"
            "  \"language\": \"de\"\n"
            "}";
        QCOMPARE(read_all(CONFIG_PATH()), expected);
        QCOMPARE(load_config()["event_name"].get<std::string>(), std::string("Messe Köln – Süd"));
    }

    void unreadable_config_fails() {
        // One text is broken JSON; the other two are valid JSON whose top level is not an object.
        // All must raise FileError rather than fall back to defaults.
        const QList<QByteArray> bad = {"{not json", "[1, 2]", "\"text\""};
        for (const auto& b : bad) {
            write_raw(CONFIG_PATH(), b);
            QVERIFY_THROWS_EXCEPTION(FileError, load_config());
        }
    }

    void save_replaces_atomically() {
        save_config(DEFAULT_CONFIG());
        // No temporary files are left beside the configuration.
        const QStringList entries = QDir(orvi_dir()).entryList(QDir::Files | QDir::Hidden);
        // Works as an exact match because init() also removed the history file.
        QCOMPARE(entries, QStringList{"config.json"});
    }

    void history_move_trim_and_rename() {
        // Newest comes first, so the list is now e4, e3, e2, e1.
        for (int i = 1; i <= 4; ++i) add_to_history("e" + std::to_string(i), "Event " + std::to_string(i));
        ordered_json h = load_history();
        QCOMPARE(h.size(), size_t(4));
        QCOMPARE(h[0]["id"].get<std::string>(), std::string("e4"));
        // third entry moves to the front, length unchanged
        add_to_history("e2", "Event 2");
        h = load_history();
        QCOMPARE(h.size(), size_t(4));
        QCOMPARE(h[0]["id"].get<std::string>(), std::string("e2"));
        QCOMPARE(h[1]["id"].get<std::string>(), std::string("e4"));
        // sixth distinct event pushes the oldest out
        add_to_history("e5", "Event 5");
        add_to_history("e6", "Event 6");
        h = load_history();
        // From e2, e4, e3, e1, adding e5 fills the five places; e6 then gives e6, e5, e2, e4, e3
        // and drops e1.
        QCOMPARE(h.size(), size_t(5));
        for (const auto& e : h) QVERIFY(e["id"] != "e1");
        // the same event twice: one entry, newer name
        add_to_history("e6", "Event Sechs");
        h = load_history();
        QCOMPARE(h.size(), size_t(5));
        QCOMPARE(h[0]["name"].get<std::string>(), std::string("Event Sechs"));
        QCOMPARE(h[1]["id"].get<std::string>(), std::string("e5"));
    }

    void history_file_with_more_than_five_and_unreadable() {
        ordered_json many = ordered_json::array();
        // Eight stored entries plus a new one must shrink to five at once, so trimming cannot just
        // drop a single entry.
        for (int i = 0; i < 8; ++i) many.push_back({{"id", "x" + std::to_string(i)}, {"name", "n"}});
        write_raw(HISTORY_PATH(), QByteArray::fromStdString(many.dump()));
        add_to_history("new", "Neu");
        QCOMPARE(load_history().size(), size_t(5));
        // Unlike the configuration, an unreadable history counts as empty, and the next add starts
        // a fresh list.
        write_raw(HISTORY_PATH(), "garbage");
        QCOMPARE(load_history().size(), size_t(0));
        add_to_history("a", "A");
        QCOMPARE(load_history().size(), size_t(1));
    }

    void one_line_form() {
        ordered_json j = ordered_json::array();
        j.push_back({{"uid", "ü"}, {"v", ordered_json::array({0.1, -2.5e-05, 1.0})}});
        QCOMPARE(QByteArray::fromStdString(dump_one_line(j)),
                 QByteArray(R"([{"uid": "\u00fc", "v": [0.1, -2.5e-05, 1.0]}])"));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
