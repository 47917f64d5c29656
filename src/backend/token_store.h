#pragma once
// The account key between runs: the operating system's credential store first,
// the owner-only file ~/.orvi/account_key as fallback. Nothing here checks a key;
// BubbleClient does that when it exchanges it. Called on the GUI thread.
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// Service and user name of the credential-store entry.
inline constexpr const char* SERVICE = "orvi-speaker-detection";
inline constexpr const char* USERNAME = "account_key";
// The fallback file, ~/.orvi/account_key (computed from the current HOME).
QString KEY_FILE();

// get_token found no key in either place.
class KeyNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// store_token was given a key that is empty after trimming.
class EmptyKeyError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The operating system's credential store: set, get and delete a password by
// service and user name. Every failure is absorbed (false / none / nothing).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual bool set_password(const QString& service, const QString& user, const QString& password) = 0;
    virtual std::optional<QString> get_password(const QString& service, const QString& user) = 0;
    virtual void delete_password(const QString& service, const QString& user) = 0;
};

// The operating system's store: QtKeychain (Secret Service / KWallet, Keychain);
// on Windows the Credential Manager, called directly. A QtKeychain call waits for
// its job in a local event loop for at most `timeout_ms`; a store that does not
// answer by then counts as failing, and while such a job is still pending later
// calls fail at once instead of queueing behind it.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(int timeout_ms = 3000) : _timeout_ms(timeout_ms) {}
    bool set_password(const QString& service, const QString& user, const QString& password) override;
    std::optional<QString> get_password(const QString& service, const QString& user) override;
    void delete_password(const QString& service, const QString& user) override;

private:
    int _timeout_ms;
};

// A store that refuses everything (tests; systems without any credential store).
class FailingCredentialStore : public CredentialStore {
public:
    bool set_password(const QString&, const QString&, const QString&) override { return false; }
    std::optional<QString> get_password(const QString&, const QString&) override { return std::nullopt; }
    void delete_password(const QString&, const QString&) override {}
};

// The store used by the functions below; KeychainCredentialStore unless replaced.
CredentialStore& credential_store();
// Replaces the store (tests). nullptr restores the QtKeychain store.
void set_credential_store(std::unique_ptr<CredentialStore> store);

// Stores the trimmed key in the credential store and removes the fallback file,
// or, when the store refuses it or does not answer, writes the fallback file.
// Throws EmptyKeyError for a blank key (nothing stored) and FileError when the
// fallback file cannot be written.
void store_token(const std::string& key);
// The newest key: the fallback file's when there is one (it is written only when
// the store missed the latest save; the key is then moved into the store as soon
// as the store takes it, and the file removed), else the credential store's.
// Throws KeyNotFoundError.
std::string get_token();
// True when either place holds a non-empty key. Never throws.
bool token_exists();
// Deletes the credential-store entry (failures ignored) and the fallback file.
void delete_token();
// One line naming where the key is stored, e.g. "✓ Account-Key gespeichert (Keychain)".
QString token_status();

// The single places (internal steps, exposed for tests).
bool _keychain_store(const std::string& key);
std::optional<std::string> _keychain_get();
void _keychain_delete();
void _file_store(const std::string& key);
std::optional<std::string> _file_get();
void _file_delete();
