#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace TestSupport {

QString useTemporaryHome(const QString& home) {
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    const QString desktop = home + QStringLiteral("/Desktop");
    return QDir().mkpath(desktop) ? desktop : QString();
}

Endpoints endpointsVia(const LoopbackServer& server) {
    Endpoints e = Endpoints::defaults();
    e.proxy = server.baseUrl();
    return e;
}

NetContext netVia(const LoopbackServer& server, long stallSeconds, long totalSeconds) {
    const Endpoints e = endpointsVia(server);
    return {e, HttpProfiles::quick(e.proxy, stallSeconds, totalSeconds)};
}

WorkingFolder::WorkingFolder() : m_previous(QDir::currentPath()) {
    QDir::setCurrent(m_dir.path());
    QDir().mkpath(QStringLiteral("user data"));
}

WorkingFolder::~WorkingFolder() {
    QDir::setCurrent(m_previous);
}

void WorkingFolder::writeFile(const QString& relative, const QByteArray& content) {
    const QString full = m_dir.filePath(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

void WorkingFolder::writeEndpoints(const Endpoints& e) {
    writeFile(Endpoints::filePath(), QJsonDocument(e.toJson()).toJson());
}

} // namespace TestSupport
