// KeychainCredentialStore on Windows: the Credential Manager of the signed-in
// user, called directly (generic credentials, persisted on this machine). The
// entry is named "{service}/{user}"; the password is stored as UTF-8 bytes.
// Credential Manager calls answer at once, so no time-out is needed here.
#include "backend/token_store.h"

#include <QByteArray>

#include <windows.h>
#include <wincred.h>

#include <string>

namespace {
std::wstring target_name(const QString& service, const QString& user) {
    return (service + QLatin1Char('/') + user).toStdWString();
}
}  // namespace

bool KeychainCredentialStore::set_password(const QString& service, const QString& user, const QString& password) {
    std::wstring target = target_name(service, user);
    std::wstring name = user.toStdWString();
    QByteArray blob = password.toUtf8();
    if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return false;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = name.data();
    cred.CredentialBlobSize = DWORD(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&cred, 0) != FALSE;
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    return ok;
}

std::optional<QString> KeychainCredentialStore::get_password(const QString& service, const QString& user) {
    const std::wstring target = target_name(service, user);
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred) || !cred) return std::nullopt;
    QString value = QString::fromUtf8(reinterpret_cast<const char*>(cred->CredentialBlob),
                                      qsizetype(cred->CredentialBlobSize));
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return value;
}

void KeychainCredentialStore::delete_password(const QString& service, const QString& user) {
    const std::wstring target = target_name(service, user);
    CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}
