#include "RepositoryServer.h"

#include <QStringList>

namespace TestSupport {

QByteArray ruleText(const QString& name, const QString& version, const QString& api) {
    return QStringLiteral("{\"api\": \"%3\", \"name\": \"%1\", \"version\": \"%2\", "
                          "\"baseURL\": \"http://site.example/\", "
                          "\"searchURL\": \"http://site.example/s?wd=@keyword\", "
                          "\"searchList\": \"//li\", \"searchName\": \"//a\", \"searchResult\": \"//a\", "
                          "\"chapterRoads\": \"//ul\", \"chapterResult\": \"//li/a\"}")
        .arg(name, version, api)
        .toUtf8();
}

QByteArray catalogueOf(const QList<QPair<QString, QString>>& entries) {
    QStringList items;
    // A day apart, the later entries newer.
    qint64 day = 0;
    for (const auto& [name, version] : entries)
        items << QStringLiteral("{\"name\": \"%1\", \"version\": \"%2\", \"useNativePlayer\": true, "
                                "\"antiCrawlerEnabled\": false, \"author\": \"\", \"lastUpdate\": %3}")
                     .arg(name, version)
                     .arg(1700000000000LL + 86400000LL * day++);
    return QStringLiteral("[%1]").arg(items.join(QStringLiteral(", "))).toUtf8();
}

QByteArray catalogueOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
    QList<QPair<QString, QString>> list;
    for (const auto& [name, version] : entries)
        list << qMakePair(QString::fromUtf8(name), QString::fromUtf8(version));
    return catalogueOf(list);
}

RepositoryServer::RepositoryServer()
    : m_server([this](const ServedRequest& request) { return answer(request); }) {}

ServedReply RepositoryServer::answer(const ServedRequest& request) {
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
    QMutexLocker lock(&m_mutex);
    ++m_asked[path];
    const auto it = m_replies.constFind(path);
    return it == m_replies.constEnd() ? ServedReply::notFound() : *it;
}

void RepositoryServer::serve(const QString& file, const ServedReply& reply) {
    QMutexLocker lock(&m_mutex);
    m_replies.insert(QStringLiteral("/repo/") + file, reply);
}

int RepositoryServer::count(const QString& file) {
    QMutexLocker lock(&m_mutex);
    return m_asked.value(QStringLiteral("/repo/") + file);
}

} // namespace TestSupport
