#pragma once

#include <QString>

// Windows' Credential Manager, generic credentials named "lumora/<kind>", for the secret store.
// Blocking calls: the store makes them on its worker. Built on Windows alone.
class CredentialManager {
public:
    CredentialManager() = delete;

    // Empty when none is kept.
    static QString read(const QString& kind);
    static bool write(const QString& kind, const QString& secret);
    // True when none is kept afterwards.
    static bool forget(const QString& kind);
};
