// Two syncs of different events into one folder at the same time (two Data Sync
// windows in one process, or two sync processes): every file is downloaded once,
// the meta file ends with the records of both, and the next cycle of each
// downloads nothing.
#include "core/file_lock.h"
#include "sync/sync_meta.h"
#include "sync/sync_worker.h"
#include "sync_test_util.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestSyncSharedFolder : public QObject {
    Q_OBJECT
private slots:
    void two_events_one_folder_data();
    void two_events_one_folder();
};

namespace {

constexpr int WAIT_MS = 120000;
constexpr int PROGRAMMES = 3;
constexpr int PER_PROGRAMME = 70;
constexpr qint64 FILE_SIZE = 4000;
const QStringList EVENTS = {"evt-a", "evt-b"};

// The relative paths of an event's files: programme folders "<X>_1", ... with X
// the event's letter, so the two events never name the same file.
QStringList event_files(int event) {
    const QString letter = event == 0 ? "A" : "B";
    QStringList out;
    for (int p = 1; p <= PROGRAMMES; ++p)
        for (int i = 0; i < PER_PROGRAMME; ++i) out << QString("%1_%2/f%3.bin").arg(letter).arg(p).arg(i);
    return out;
}

int seed_of(int event, int index) { return event * 10000 + index; }

ordered_json event_folders(int event) {
    const QString letter = event == 0 ? "A" : "B";
    ordered_json folders = ordered_json::array();
    for (int p = 1; p <= PROGRAMMES; ++p)
        folders.push_back({{"dir", QString("store/%1_%2").arg(letter).arg(p).toStdString()},
                           {"program_folder", QString("%1_%2").arg(letter).arg(p).toStdString()},
                           {"program_title", "Titel"}, {"program_type", "Talk"}});
    return folders;
}

long long s3_gets(DevProxy& proxy) { return proxy.stats()["counters"].value("s3_get", 0LL); }

// One sync per event, in this process or as child processes.
class TwoSyncs {
public:
    virtual ~TwoSyncs() = default;
    // Runs one cycle of both at the same time; the number each downloaded.
    virtual QList<int> cycle() = 0;
    // Every relative path either sync reported finished, over all cycles.
    QStringList finished;
};

class TwoWorkers : public TwoSyncs {
public:
    TwoWorkers(DevProxy& proxy, const QString& folder) {
        for (const QString& ev : EVENTS) {
            auto client = std::make_shared<SyncClient>(proxy.proxy_url().toStdString(), fetch_token(proxy));
            _workers.push_back(std::make_unique<SyncWorker>(client, ev, folder, 0));
            _logs.push_back(std::make_unique<SignalLog>(_workers.back().get()));
            QObject::connect(_workers.back().get(), &SyncWorker::sync_file_finished, _logs.back().get(),
                             [this](const QString& rel, const QString&) { finished << rel; });
        }
    }
    ~TwoWorkers() override {
        for (auto& w : _workers) w->stop();
    }
    QList<int> cycle() override {
        QList<int> before;
        for (size_t i = 0; i < _workers.size(); ++i) {
            before << _logs[i]->count("finished ");
            if (_workers[i]->isRunning()) _workers[i]->trigger_now();
            else _workers[i]->start();
        }
        QList<int> downloaded;
        for (size_t i = 0; i < _workers.size(); ++i) {
            SignalLog& log = *_logs[i];
            // The cycle has ended once its status follows its "finished".
            auto last_finished = [&] {
                for (int k = log.events.size() - 1; k >= 0; --k)
                    if (log.events[k].startsWith("finished ")) return k;
                return -1;
            };
            const bool ended = QTest::qWaitFor(
                [&] {
                    const int at = last_finished();
                    return log.count("finished ") > before[int(i)] && log.index_of("status ", at) > at;
                },
                WAIT_MS);
            if (!ended || log.count("error") > 0 || log.count("file_failed") > 0) {
                qWarning("%s", qPrintable(log.events.join('\n')));
                return {};
            }
            downloaded << log.events[last_finished()].section(' ', 1, 1).toInt();
        }
        return downloaded;
    }

private:
    std::vector<std::unique_ptr<SyncWorker>> _workers;
    std::vector<std::unique_ptr<SignalLog>> _logs;
};

// orvi-sync-child processes with --once, started together.
class TwoProcesses : public TwoSyncs {
public:
    TwoProcesses(DevProxy& proxy, const QString& folder) : _proxy(proxy), _folder(folder) {}
    QList<int> cycle() override {
        std::vector<std::unique_ptr<QProcess>> procs;
        for (const QString& ev : EVENTS) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QString(ORVI_BIN_DIR) + "/orvi-sync-child",
                     {_proxy.proxy_url(), QString::fromStdString(fetch_token(_proxy)), ev, _folder, "--once"});
            procs.push_back(std::move(p));
        }
        QList<int> downloaded;
        for (auto& p : procs) {
            if (!p->waitForFinished(WAIT_MS) || p->exitCode() != 0) return {};
            int n = 0;
            // Lines end in "\r\n" where the C runtime writes text that way (Windows).
            static const QRegularExpression line_end(QStringLiteral("\r?\n"));
            for (const QString& line : QString::fromUtf8(p->readAllStandardOutput()).split(line_end)) {
                if (line.startsWith("file_finished ")) finished << line.section(' ', 1);
                if (line.startsWith("sync_finished ")) n = line.section(' ', 1, 1).toInt();
            }
            downloaded << n;
        }
        return downloaded;
    }

private:
    DevProxy& _proxy;
    QString _folder;
};

}  // namespace

void TestSyncSharedFolder::two_events_one_folder_data() {
    QTest::addColumn<bool>("processes");
    QTest::newRow("two windows (workers in one process)") << false;
    QTest::newRow("two sync processes") << true;
}

void TestSyncSharedFolder::two_events_one_folder() {
    QFETCH(bool, processes);
    QTemporaryDir server_dir;
    QTemporaryDir sync_dir;
    ordered_json events = ordered_json::object();
    QStringList all;
    for (int e = 0; e < 2; ++e) {
        const QStringList files = event_files(e);
        for (int i = 0; i < files.size(); ++i)
            write_file(QDir(server_dir.path()).filePath("store"), files[i], pattern_bytes(FILE_SIZE, seed_of(e, i)));
        events[EVENTS[e].toStdString()] = {{"folders", event_folders(e)}};
        all += files;
    }
    DevProxy proxy(sync_scenario({{"events", events}}, {"evt-a", "evt-b"}), server_dir.path());
    QVERIFY(proxy.ok());
    // Slowed down a little, so that both syncs write their records while the
    // other one is still at work.
    proxy.add_fault({{"path", "/s3/"}, {"throttle_bps", 400000}});

    std::unique_ptr<TwoSyncs> syncs;
    if (processes) syncs = std::make_unique<TwoProcesses>(proxy, sync_dir.path());
    else syncs = std::make_unique<TwoWorkers>(proxy, sync_dir.path());

    const int per_event = PROGRAMMES * PER_PROGRAMME;
    QCOMPARE(syncs->cycle(), (QList<int>{per_event, per_event}));

    // Each file requested once and reported once, byte for byte in place.
    QCOMPARE(s3_gets(proxy), 2LL * per_event);
    QStringList finished = syncs->finished;
    finished.sort();
    QStringList expected = all;
    expected.sort();
    QCOMPARE(finished, expected);
    for (int e = 0; e < 2; ++e) {
        const QStringList files = event_files(e);
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(read_all(QDir(sync_dir.path()).filePath(files[i])), pattern_bytes(FILE_SIZE, seed_of(e, i)));
    }

    // The records of both events, in the file's written form; no lock left.
    const QString meta_path = sync_meta_path(sync_dir.path());
    const ordered_json meta = read_json_file(meta_path);
    QCOMPARE(meta.size(), size_t(all.size()));
    for (const QString& rel : all) {
        QVERIFY2(meta.contains(rel.toStdString()), qPrintable(rel));
        QCOMPARE(meta.at(rel.toStdString()).at("size").get<qint64>(), FILE_SIZE);
    }
    QCOMPARE(read_all(meta_path), QByteArray::fromStdString(dump_indented(meta)));
    QVERIFY(!QFileInfo::exists(FileUpdateLock::lock_path_for(meta_path)));

    // The next cycle of each finds everything current and downloads nothing.
    QCOMPARE(syncs->cycle(), (QList<int>{0, 0}));
    QCOMPARE(s3_gets(proxy), 2LL * per_event);
    QCOMPARE(read_json_file(meta_path).size(), size_t(all.size()));
}

QTEST_GUILESS_MAIN(TestSyncSharedFolder)
#include "test_sync_shared_folder.moc"
