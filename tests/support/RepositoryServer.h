#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <initializer_list>
#include <utility>

namespace TestSupport {

// A rule that passes every check, of the given name, version and api level.
QByteArray ruleText(const QString& name, const QString& version, const QString& api = QStringLiteral("1"));
// A catalogue (index.json) listing the given names and versions, each with the other fields set.
QByteArray catalogueOf(const QList<QPair<QString, QString>>& entries);
QByteArray catalogueOf(std::initializer_list<std::pair<const char*, const char*>> entries);

// A rule repository on loopback under /repo/, whose files a test sets and changes; every request is
// counted by its decoded path. It answers as a proxy too, so a window's requests can go through it.
class RepositoryServer {
public:
    RepositoryServer();
    bool listen() { return m_server.listen(); }
    QString baseUrl() const { return m_server.baseUrl(); }
    const LoopbackServer& server() const { return m_server; }
    // The repository's folder address.
    QString folder() const { return m_server.baseUrl() + QStringLiteral("/repo/"); }
    void serve(const QString& file, const ServedReply& reply);
    void serve(const QString& file, const QByteArray& body) { serve(file, ServedReply::text(body)); }
    // Requests for file so far.
    int count(const QString& file);

private:
    ServedReply answer(const ServedRequest& request);

    QMutex m_mutex;
    QHash<QString, ServedReply> m_replies;
    QHash<QString, int> m_asked;
    LoopbackServer m_server;
};

} // namespace TestSupport
