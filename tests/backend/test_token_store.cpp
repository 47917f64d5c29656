// The account key store. Run plainly it uses a credential store that refuses
// everything (and once the real QtKeychain store with no Secret Service reachable),
// so the fallback file serves. Run with the argument "keyring" it uses the real
// store: on Linux the Secret Service of a private gnome-keyring (inside
// run_with_keyring.sh), on Windows the Credential Manager.
#include "backend/token_store.h"
#include "core/json_io.h"
#include "core/paths.h"

#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

bool g_keyring = false;

QByteArray file_bytes() {
    QFile f(KEY_FILE());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_key_file(const QByteArray& bytes) {
    QDir().mkpath(orvi_dir());
    QFile f(KEY_FILE());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The file's permission bits (Windows keeps the file private through the profile
// folder's access list instead: there the bits are not checked).
unsigned file_mode(const QString& path) {
#ifdef _WIN32
    Q_UNUSED(path);
    return 0600;
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
#endif
}

}  // namespace

class TestTokenStore : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (g_keyring) set_credential_store(std::make_unique<KeychainCredentialStore>(5000));
        else set_credential_store(std::make_unique<FailingCredentialStore>());
        delete_token();
        QVERIFY(!QFile::exists(KEY_FILE()));
    }

    void nothing_stored() {
        QVERIFY(!token_exists());
        QVERIFY_THROWS_EXCEPTION(KeyNotFoundError, get_token());
        QCOMPARE(token_status(), QString("✗ Kein Account-Key hinterlegt"));
    }

    void blank_key_rejected_and_nothing_changed() {
        store_token("  first-key  ");
        const QByteArray before = file_bytes();
        for (const std::string blank : {"", "  ", "\n\t "}) {
            QVERIFY_THROWS_EXCEPTION(EmptyKeyError, store_token(blank));
            QCOMPARE(get_token(), std::string("first-key"));
            QCOMPARE(file_bytes(), before);
        }
    }

    void trimmed_key_stored_and_found() {
        store_token("  abc123def456\r\n");
        QCOMPARE(get_token(), std::string("abc123def456"));
        QVERIFY(token_exists());
        if (g_keyring) {
            QVERIFY(!QFile::exists(KEY_FILE()));  // the credential store took it
            QCOMPARE(token_status(), QString("✓ Account-Key gespeichert (Keychain)"));
            // A fresh store object (as in a later run) finds the entry too.
            KeychainCredentialStore other;
            QCOMPARE(other.get_password(SERVICE, USERNAME).value_or(QString()), QString("abc123def456"));
        } else {
            QCOMPARE(file_bytes(), QByteArray("abc123def456"));  // no line break, nothing else
            QCOMPARE(token_status(), QString("✓ Account-Key gespeichert (Datei)"));
        }
    }

    void key_file_is_owner_only_from_creation() {
        if (g_keyring) QSKIP("the credential store takes the key");
        // Even with a permissive umask the file never exists with wider permissions:
        // it is created 0600 and only then written.
        const mode_t old = ::umask(0);
        store_token("secret-one");
        ::umask(old);
        QCOMPARE(file_mode(KEY_FILE()), 0600u);
        store_token("secret-two");  // replaced whole
        QCOMPARE(file_bytes(), QByteArray("secret-two"));
        QCOMPARE(file_mode(KEY_FILE()), 0600u);
        // No temporary files left beside it.
        QCOMPARE(QDir(orvi_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"account_key"});
    }

    void blank_file_counts_as_no_key() {
        write_key_file(" \n\t ");
        if (!g_keyring) {
            QVERIFY(!token_exists());
            QVERIFY_THROWS_EXCEPTION(KeyNotFoundError, get_token());
            QCOMPARE(token_status(), QString("✗ Kein Account-Key hinterlegt"));
        }
        QVERIFY(!_file_get().has_value());
    }

    void key_file_written_by_earlier_installation_is_found() {
        write_key_file("legacy-key\n");
        QCOMPARE(get_token(), std::string("legacy-key"));
        QVERIFY(token_exists());
        // With a working credential store the key has moved there.
        QCOMPARE(token_status(), g_keyring ? QString("✓ Account-Key gespeichert (Keychain)")
                                           : QString("✓ Account-Key gespeichert (Datei)"));
        QCOMPARE(QFile::exists(KEY_FILE()), !g_keyring);
    }

    // A fallback file exists only while the store missed the latest save: its key
    // is the newer one and moves into the store.
    void file_key_moves_into_the_store() {
        if (!g_keyring) QSKIP("needs a working credential store");
        store_token("from-keychain");
        QVERIFY(!QFile::exists(KEY_FILE()));
        write_key_file("from-file");
        QCOMPARE(token_status(), QString("✓ Account-Key gespeichert (Keychain + Datei)"));
        QCOMPARE(get_token(), std::string("from-file"));
        QVERIFY(!QFile::exists(KEY_FILE()));
        QCOMPARE(_keychain_get().value_or(""), std::string("from-file"));
        QCOMPARE(token_status(), QString("✓ Account-Key gespeichert (Keychain)"));
        delete_token();
        QVERIFY(!token_exists());
    }

    // A key saved to the store removes the fallback file.
    void key_saved_to_the_store_removes_the_file() {
        if (!g_keyring) QSKIP("needs a working credential store");
        write_key_file("older");
        store_token("newer");
        QVERIFY(!QFile::exists(KEY_FILE()));
        QCOMPARE(get_token(), std::string("newer"));
    }

    // The Secret Service hangs while a new key is saved, then answers again: the
    // new key serves throughout, and ends up in the store alone.
    void hung_then_recovered_store_keeps_the_new_key() {
        if (!g_keyring) QSKIP("needs a working credential store");
#ifdef _WIN32
        QSKIP("the Credential Manager has no daemon of its own that a test could hold");
#else
        const pid_t daemon = pid_t(qEnvironmentVariableIntValue("ORVI_TEST_KEYRING_PID"));
        if (daemon <= 0) QSKIP("the keyring daemon's process id is not known");
        set_credential_store(std::make_unique<KeychainCredentialStore>(1500));
        store_token("old-key");
        QVERIFY(!QFile::exists(KEY_FILE()));
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
        store_token("new-key");  // the store does not answer: the file takes it
        QCOMPARE(file_bytes(), QByteArray("new-key"));
        QCOMPARE(get_token(), std::string("new-key"));
        QCOMPARE(::kill(daemon, SIGCONT), 0);
        QCOMPARE(get_token(), std::string("new-key"));
        // Once the store answers again the key moves there and the file goes.
        QTRY_VERIFY_WITH_TIMEOUT(get_token() == "new-key" && !QFile::exists(KEY_FILE()), 30000);
        QCOMPARE(_keychain_get().value_or(""), std::string("new-key"));
        QCOMPARE(get_token(), std::string("new-key"));
#endif
    }

    void unwritable_folder_reaches_caller() {
        if (g_keyring) QSKIP("the credential store takes the key");
#ifdef _WIN32
        QSKIP("folder permissions on Windows are access lists, which this test does not set");
#else
        if (::geteuid() == 0) QSKIP("root ignores folder permissions");
        QDir().mkpath(orvi_dir());
        QFile::setPermissions(orvi_dir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY_THROWS_EXCEPTION(FileError, store_token("k"));
        QFile::setPermissions(orvi_dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    }

    void unwritable_file_place_reaches_caller() {
        if (g_keyring) QSKIP("the credential store takes the key");
        // ~/.orvi is a plain file: the folder cannot be created.
        QDir(orvi_dir()).removeRecursively();
        QFile f(orvi_dir());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY_THROWS_EXCEPTION(FileError, store_token("k"));
        QFile::remove(orvi_dir());
    }

    void missing_secret_service_is_bounded() {
        if (g_keyring) QSKIP("runs without a Secret Service");
#ifdef _WIN32
        QSKIP("Linux only: the Secret Service over D-Bus");
#endif
        // The real QtKeychain store with no session bus to reach: every call
        // fails within its bound and the file serves.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvi-test-bus");
        set_credential_store(std::make_unique<KeychainCredentialStore>(3000));
        store_token("via-file");
        QCOMPARE(get_token(), std::string("via-file"));
        QCOMPARE(token_status(), QString("✓ Account-Key gespeichert (Datei)"));
        delete_token();
        QVERIFY(!token_exists());
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.removeAll("keyring") > 0) g_keyring = true;
#ifndef _WIN32
    if (g_keyring && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        qWarning("no session bus: run through run_with_keyring.sh");
        return 1;
    }
#endif
    TestTokenStore t;
    return QTest::qExec(&t, args);
}
#include "test_token_store.moc"
