#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace TestSupport {

Endpoints endpointsVia(const LoopbackServer& server) {
    Endpoints e = Endpoints::defaults();
    e.proxy = server.baseUrl();
    return e;
}

WorkingFolder::WorkingFolder() : m_previous(QDir::currentPath()) {
    QDir::setCurrent(m_dir.path());
    QDir().mkpath(QStringLiteral("user data"));
}

WorkingFolder::~WorkingFolder() { QDir::setCurrent(m_previous); }

void WorkingFolder::writeFile(const QString& relative, const QByteArray& content) {
    const QString full = m_dir.filePath(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

void WorkingFolder::writeEndpoints(const Endpoints& e) {
    QJsonObject o;
    o.insert(QStringLiteral("URL"), e.URL);
    o.insert(QStringLiteral("SITE1_ORIGIN"), e.SITE1_ORIGIN);
    o.insert(QStringLiteral("RESOLVER1_URL"), e.RESOLVER1_URL);
    o.insert(QStringLiteral("RESOLVER1_HOST"), e.RESOLVER1_HOST);
    o.insert(QStringLiteral("PLAYER1_ORIGIN"), e.PLAYER1_ORIGIN);
    o.insert(QStringLiteral("SITE2_ORIGIN"), e.SITE2_ORIGIN);
    o.insert(QStringLiteral("UPDATE_PAGE_URL"), e.UPDATE_PAGE_URL);
    o.insert(QStringLiteral("OPEN_SOURCE"), e.OPEN_SOURCE);
    o.insert(QStringLiteral("TUTORIAL"), e.TUTORIAL);
    o.insert(QStringLiteral("DOWNLOAD_LINK"), e.DOWNLOAD_LINK);
    o.insert(QStringLiteral("proxy"), e.proxy);
    writeFile(Endpoints::filePath(), QJsonDocument(o).toJson());
}

} // namespace TestSupport
