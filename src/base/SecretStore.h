#pragma once

#include <QObject>
#include <QString>
#include <functional>

// The one place a secret of the user's is kept (a service's token, an application key): the
// desktop's Secret Service (attributes application=lumora, kind=<kind>), on Windows the Credential
// Manager; where neither takes it, the file named after the kind in the user data folder, readable by
// this user alone, and a line says once a run that it is kept there. Every call runs on a worker, one
// after another in the order made (a locked keyring may hold one at a prompt); nothing waits. The
// answer comes on context's thread, and not at all once context is gone. A secret is never logged.
class SecretStore {
public:
    using ReadDone = std::function<void(const QString& secret)>;
    using WriteDone = std::function<void(bool ok, bool inFile)>;
    using ForgetDone = std::function<void(bool ok)>;

    SecretStore() = delete;

    // Empty when neither place holds one (a locked keyring answers exactly like an empty one).
    static void read(const QString& kind, QObject* context, ReadDone done);
    // Replaces what either place held. An empty secret is refused.
    static void write(const QString& kind, const QString& secret, QObject* context, WriteDone done);
    // Takes it out of both places; ok when neither holds it any more.
    static void forget(const QString& kind, QObject* context, ForgetDone done = {});

    // Where the line about the file goes (the console); without one it is logged.
    static void setNotice(std::function<void(const QString& line)> notice);
    // The file a kind falls back to, in the user data folder.
    static QString filePath(const QString& kind);
    // Lower-case letters, digits and '-': a kind names a file.
    static bool isValidKind(const QString& kind);
};
