#pragma once

#include "base/Endpoints.h"
#include "base/NetContext.h"
#include "LoopbackServer.h"

#include <QTemporaryDir>

// Test helpers shared by the suites.
namespace TestSupport {

// Endpoints that keep the built-in host names and reach them through the given loopback server,
// which then answers as a proxy.
Endpoints endpointsVia(const LoopbackServer& server);
// The same with the program's limits shortened for tests: a dead server fails a request in seconds.
NetContext netVia(const LoopbackServer& server, long stallSeconds = 2, long totalSeconds = 20);

// Points HOME at home with no user-dirs file, so that the desktop is home/Desktop, which this
// creates; returns that folder, or the empty text when it could not be made.
QString useTemporaryHome(const QString& home);

// Makes a fresh temporary working folder current for the life of the object and writes
// "user data/endpoints.json" there when given endpoints.
class WorkingFolder {
public:
    WorkingFolder();
    ~WorkingFolder();
    QString path() const { return m_dir.path(); }
    void writeEndpoints(const Endpoints& e);
    void writeFile(const QString& relative, const QByteArray& content);

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

} // namespace TestSupport
