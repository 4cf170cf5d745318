#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

// A rule repository of our own rules for the demo sites, laid out as the public one is: the
// catalogue index.json and each rule as <name>.json in one folder.
class DemoRepository {
public:
    static QByteArray host() { return "lumora.example.org"; }
    static QByteArray path() { return "/rules/"; }
    // The folder address the endpoints file names (the demo speaks plain HTTP).
    static QString address() { return QStringLiteral("http://lumora.example.org/rules/"); }
    // Answers a request that belongs here; false leaves it to the other demo services.
    static bool serve(const ServedRequest& request, ServedReply* reply);
    // The folder the files are served from.
    static QString folder();
};
