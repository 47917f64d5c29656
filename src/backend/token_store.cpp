#include "backend/token_store.h"

#include "core/json_io.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#ifndef _WIN32
#include <qt6keychain/keychain.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::unique_ptr<CredentialStore>& store_slot() {
    static std::unique_ptr<CredentialStore> store;
    return store;
}

#ifndef _WIN32
// Jobs that outlived their wait. While one is pending the store's job queue is
// blocked behind it, so further calls fail at once.
std::atomic<int> g_hung_jobs{0};

#endif

std::string trimmed(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), qsizetype(s.size())).trimmed().toLocal8Bit().toStdString();
}

#ifndef _WIN32
// Runs a QtKeychain job and waits for it at most timeout_ms. True when it ended
// without error within that time.
bool run_job(QKeychain::Job* job, int timeout_ms) {
    if (!QCoreApplication::instance() || g_hung_jobs.load() > 0) {
        delete job;
        return false;
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    job->start();
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done) {
        // The job still belongs to the keychain's queue: let it delete itself
        // whenever the store answers, and fail fast until then.
        ++g_hung_jobs;
        QObject::connect(job, &QKeychain::Job::finished, job, [job] {
            --g_hung_jobs;
            job->deleteLater();
        });
        return false;
    }
    const bool ok = job->error() == QKeychain::NoError;
    job->deleteLater();
    return ok;
}

#endif

}  // namespace

QString KEY_FILE() { return orvi_dir() + "/account_key"; }

// --- QtKeychain (on Windows: credential_store_windows.cpp) ------------------

#ifndef _WIN32

bool KeychainCredentialStore::set_password(const QString& service, const QString& user, const QString& password) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(user);
    job->setTextData(password);
    return run_job(job, _timeout_ms);
}

std::optional<QString> KeychainCredentialStore::get_password(const QString& service, const QString& user) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(user);
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    if (!run_job(job, _timeout_ms) || !guard) return std::nullopt;
    return guard->textData();  // deleted later, still valid here
}

void KeychainCredentialStore::delete_password(const QString& service, const QString& user) {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(user);
    run_job(job, _timeout_ms);
}

#endif

CredentialStore& credential_store() {
    auto& s = store_slot();
    if (!s) s = std::make_unique<KeychainCredentialStore>();
    return *s;
}

void set_credential_store(std::unique_ptr<CredentialStore> store) { store_slot() = std::move(store); }

// --- the two places ---------------------------------------------------------

bool _keychain_store(const std::string& key) {
    return credential_store().set_password(SERVICE, USERNAME, QString::fromStdString(key));
}

std::optional<std::string> _keychain_get() {
    const auto v = credential_store().get_password(SERVICE, USERNAME);
    if (!v) return std::nullopt;
    const QString key = v->trimmed();
    if (key.isEmpty()) return std::nullopt;
    return key.toStdString();
}

void _keychain_delete() { credential_store().delete_password(SERVICE, USERNAME); }

void _file_store(const std::string& key) {
    const QString path = KEY_FILE();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw FileError("Ordner kann nicht angelegt werden: " + dir.toStdString());
#ifdef Q_OS_UNIX
    // The temporary file is created owner-only (mkstemp: 0600) before any byte is
    // written, then renamed over the key file, so the key is never readable by
    // others and an interrupted write never leaves half a key.
    std::string tmpl = QFile::encodeName(dir + "/.account_key.XXXXXX").toStdString();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw FileError("Schlüsseldatei kann nicht geschrieben werden: " + std::string(std::strerror(errno)));
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    const char* p = key.data();
    size_t left = key.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    const int err = errno;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        throw FileError("Schlüsseldatei kann nicht geschrieben werden: " + std::string(std::strerror(err ? err : errno)));
    }
#else
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(key.data(), qint64(key.size())) != qint64(key.size()) || !f.commit())
        throw FileError("Schlüsseldatei kann nicht geschrieben werden: " + f.errorString().toStdString());
#endif
}

std::optional<std::string> _file_get() {
    QFile f(KEY_FILE());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString key = QString::fromLocal8Bit(f.readAll()).trimmed();
    if (key.isEmpty()) return std::nullopt;
    return key.toLocal8Bit().toStdString();
}

void _file_delete() {
    if (QFileInfo::exists(KEY_FILE())) QFile::remove(KEY_FILE());
}

// --- public operations --------------------------------------------------------

void store_token(const std::string& key) {
    const std::string k = trimmed(key);
    if (k.empty()) throw EmptyKeyError("Der Account-Key darf nicht leer sein.");
    if (_keychain_store(k)) {
        _file_delete();  // the key lives in one place
        return;
    }
    // The store did not take it: the file holds the newest key from now on, and the
    // store's entry (an older key, if any) is replaced as soon as the store answers.
    _file_store(k);
}

std::string get_token() {
    // A fallback file exists only while the store has not taken the newest key:
    // it wins, and moves into the store once the store answers again.
    if (auto k = _file_get()) {
        if (_keychain_store(*k)) _file_delete();
        return *k;
    }
    if (auto k = _keychain_get()) return *k;
    throw KeyNotFoundError("Kein Account-Key gefunden.");
}

bool token_exists() {
    try {
        if (_keychain_get()) return true;
        return _file_get().has_value();
    } catch (...) {
        return false;
    }
}

void delete_token() {
    _keychain_delete();
    _file_delete();
}

QString token_status() {
    const bool in_store = _keychain_get().has_value();
    const bool in_file = _file_get().has_value();
    if (in_store && in_file) return QStringLiteral("✓ Account-Key gespeichert (Keychain + Datei)");
    if (in_store) return QStringLiteral("✓ Account-Key gespeichert (Keychain)");
    if (in_file) return QStringLiteral("✓ Account-Key gespeichert (Datei)");
    return QStringLiteral("✗ Kein Account-Key hinterlegt");
}
