#include "base/CredentialManager.h"

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>

#include <QByteArray>
#include <string>

namespace {

std::wstring targetName(const QString& kind) {
    return (QStringLiteral("lumora/") + kind).toStdWString();
}

} // namespace

QString CredentialManager::read(const QString& kind) {
    const std::wstring target = targetName(kind);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return QString();
    // Kept as UTF-8 bytes, the way write puts them.
    const QString secret = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                             int(credential->CredentialBlobSize));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
}

bool CredentialManager::write(const QString& kind, const QString& secret) {
    std::wstring target = targetName(kind);
    std::wstring user = std::wstring(L"lumora");
    QByteArray bytes = secret.toUtf8();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = &target[0];
    credential.UserName = &user[0];
    credential.CredentialBlobSize = DWORD(bytes.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&credential, 0) != FALSE;
    bytes.fill('\0');
    return ok;
}

bool CredentialManager::forget(const QString& kind) {
    const std::wstring target = targetName(kind);
    return CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
}

#endif
