#pragma once

#include "net/HttpTypes.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Reads the newest version off the release-notes page and tells whether it is another than ours.
// No widget and no setting: the worker calls it, and tests and fuzzers can feed it any page.
class UpdateCheck {
public:
    // The first group of the first match of h3 id=".*?">(.*?)</h3>, trimmed; nullopt when the body is
    // not valid UTF-8 or holds no such heading. Linear in the size of the body, whatever it holds.
    static std::optional<QString> newestVersion(const QByteArray& body);

    // True when the page names a version and it differs from current in any way (blanks around
    // either do not count). A page that cannot be read names none.
    static bool namesOtherVersion(const QByteArray& body, const QString& current);

    // The program's own version: the newest record of the release history.
    static QString currentVersion();

    // The whole check, meant for a worker: fetches url (cancelled with the running job) and compares.
    // Throws Failure when the page cannot be fetched.
    static bool check(const QString& url, const HttpOptions& options);
};
