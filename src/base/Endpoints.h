#pragma once

#include "net/AddressPolicy.h"

#include <QJsonObject>
#include <QString>
#include <vector>

// The outside addresses. Built-in defaults, overridden key by key by the optional file
// "user data/endpoints.json" (same key names plus "proxy"), read once at start.
struct Endpoints {
    QString URL;             // Interface 1 search API, path /ssszz.php
    QString SITE1_ORIGIN;    // Interface 1 catalogue site, scheme and host
    QString RESOLVER1_URL;   // Interface 1 link resolver, path /testapi888.php
    QString RESOLVER1_HOST;  // host name of RESOLVER1_URL
    QString PLAYER1_ORIGIN;  // web player on whose behalf the resolver is asked
    QString SITE2_ORIGIN;    // Interface 2 site
    QString UPDATE_PAGE_URL; // release-notes page
    QString OPEN_SOURCE;
    QString TUTORIAL;
    QString DOWNLOAD_LINK;
    QString RULES_REPOSITORY; // the rule repository's folder: index.json and <name>.json in it
    QString BANGUMI_API;      // the public anime database's API: the weekly calendar, series facts
    QString DANMAKU_API;      // the comment service's API (or a self-hosted server with the same API)
    QString proxy;            // HTTP proxy for every request; empty: the usual environment variables apply

    // One key of the endpoints file and the field it sets.
    struct Key {
        const char* name;
        QString Endpoints::*field;
    };
    // Every key the file may hold, each once.
    static const std::vector<Key>& keys();

    static Endpoints defaults();
    // Reads a file over the defaults. A missing file is no error; a file that is not a JSON object, or
    // a key whose value is not a string, is reported through *error and ignored.
    static Endpoints fromFile(const QString& path, QString* error = nullptr);

    // The policy of what the built-in interfaces' replies name: a stranger's, except that every
    // address here is the user's own choice and stays reachable.
    AddressPolicy strangerPolicy() const;

    // Every key with its value, in the form fromFile reads.
    QJsonObject toJson() const;

    // The portable layout's file, relative to the working folder.
    static QString filePath() { return QStringLiteral("user data/endpoints.json"); }
    // The process-wide set, read from UserPaths' endpoints file on first use.
    static const Endpoints& current();
    // What was wrong with that file, for the console; empty when nothing was.
    static QString currentProblem();
};
