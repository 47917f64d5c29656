// Saving what one window changed: keys another window saved meanwhile stay, also
// when both save at the same moment; ~/.orvi is owner-only.
#include "core/config.h"
#include "core/file_lock.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <thread>
#include <vector>

class TestConfigMerge : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(CONFIG_PATH()); }

    void orvi_dir_is_owner_only() {
#ifdef _WIN32
        QSKIP("Windows: the profile folder's access list keeps ~/.orvi private; no permission bits");
#endif
        QDir(orvi_dir()).removeRecursively();
        ensure_orvi_dir();
        const auto perms = QFileInfo(orvi_dir()).permissions();
        QCOMPARE(perms & 0x7000, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(perms & 0x0077, QFileDevice::Permissions());  // nothing for group or others
        // An existing folder that others may read is tightened.
        QFile::setPermissions(orvi_dir(), QFileDevice::Permissions(0x7755));
        ensure_orvi_dir();
        QCOMPARE(QFileInfo(orvi_dir()).permissions() & 0x0077, QFileDevice::Permissions());
    }

    void changed_keys_written_over_fresh_file() {
        // Both windows loaded the same file; each then changed one key.
        const ordered_json loaded = load_config();
        ordered_json speaker = loaded;
        speaker["confidence_threshold"] = 0.7;
        save_config_changes(loaded, speaker);

        ordered_json sync = loaded;  // still the stale copy without the new threshold
        sync["sync_interval_seconds"] = 300;
        sync["sync_folder"] = "/data/sync";
        const ordered_json written = save_config_changes(loaded, sync);

        const ordered_json now = load_config();
        QCOMPARE(now["confidence_threshold"].get<double>(), 0.7);
        QCOMPARE(now["sync_interval_seconds"].get<int>(), 300);
        QCOMPARE(now["sync_folder"].get<std::string>(), std::string("/data/sync"));
        QCOMPARE(written, now);
        QVERIFY(!QFileInfo::exists(FileUpdateLock::lock_path_for(CONFIG_PATH())));
    }

    void unreadable_file_is_replaced_whole() {
        ensure_orvi_dir();
        QFile f(CONFIG_PATH());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"language\": ");
        f.close();
        ordered_json c = DEFAULT_CONFIG();
        c["language"] = "en";
        save_config_changes(DEFAULT_CONFIG(), c);
        QCOMPARE(load_config(), c);
    }

    void concurrent_saves_keep_every_key() {
        // Four writers, each changing its own key many times over the same stale copy.
        const ordered_json loaded = load_config();
        constexpr int writers = 4, rounds = 40;
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([&, w] {
                ordered_json before = loaded;
                for (int r = 1; r <= rounds; ++r) {
                    ordered_json after = before;
                    after["writer_" + std::to_string(w)] = r;
                    try {
                        save_config_changes(before, after);
                    } catch (const std::exception&) {
                        ++failures;
                    }
                    before = after;
                }
            });
        for (auto& t : threads) t.join();
        QCOMPARE(failures.load(), 0);
        const ordered_json now = load_config();
        for (int w = 0; w < writers; ++w) QCOMPARE(now["writer_" + std::to_string(w)].get<int>(), rounds);
    }

    void held_lock_of_a_dead_writer_is_taken_over() {
        // A lock file naming a process that no longer exists does not block saving.
        ensure_orvi_dir();
        QFile stale(FileUpdateLock::lock_path_for(CONFIG_PATH()));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // The lock file's own form: process id, program name (empty: any), host.
        stale.write("999999\n\n" + lock_file_host_name().toUtf8() + "\n");
        stale.close();
        ordered_json c = DEFAULT_CONFIG();
        c["language"] = "tr";
        save_config_changes(DEFAULT_CONFIG(), c);
        QCOMPARE(load_config()["language"].get<std::string>(), std::string("tr"));
    }
};

QTEST_GUILESS_MAIN(TestConfigMerge)
#include "test_config_merge.moc"
