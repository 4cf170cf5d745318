#pragma once

#include "rules/Rule.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QUrl;

// What a passed verification page left for a rule: the page's cookies and the User-Agent it was
// passed with, sent with the rule's later requests. Kept per rule (its name exactly as the rules
// folder keys it, and its host, so that an update of the rule keeps them) in a folder only the user
// may enter.
class RuleCookies {
public:
    struct Cookie {
        QByteArray name;
        QByteArray value;
        QString domain; // a leading "." or none: the host and its subdomains alike, as browsers do
        QString path;
        qint64 expiresMs = 0; // since 1970; 0: until the rule is verified again
        bool secure = false;
    };
    // Far above what a verification sets: a site's cookies beyond it are dropped.
    static constexpr int kMaxCookies = 50;
    static constexpr int kMaxCookieBytes = 4096;

    QByteArray userAgent;
    QList<Cookie> cookies;

    bool isEmpty() const { return userAgent.isEmpty() && cookies.isEmpty(); }
    // The Cookie header for a request to url: the cookies of its host and path not yet expired;
    // secure ones only over https. Empty when none.
    QByteArray headerFor(const QUrl& url) const;

    // As the page loader reports them ({"userAgent", "cookies": [{name, value, domain, path,
    // expiresMs, secure}]}): cookies with a name or value no header can carry, or beyond the limits,
    // are left out.
    static RuleCookies fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // The rule's kept cookies; none when there are none or the file cannot be read. Cookies kept
    // under the lower-cased name of earlier versions are read when the rule has none of its own.
    static RuleCookies of(const Rule& rule);
    // Keeps them for rule, replacing what was kept. False, with *error set, when they cannot be written.
    bool save(const Rule& rule, QString* error) const;
    // Drops what is kept for rule (a rule removed), also under its lower-cased name, but none of the
    // files inUse (another rule's).
    static void forget(const Rule& rule, const QStringList& inUse = {});
    // Where they are kept for rule; empty when the folder cannot be made private.
    static QString fileOf(const Rule& rule);
    // Where earlier versions kept them (the name lower-cased); empty when that is fileOf's.
    static QString legacyFileOf(const Rule& rule);
    // The file of() reads: fileOf's, else the legacy one.
    static QString readFileOf(const Rule& rule);
};
