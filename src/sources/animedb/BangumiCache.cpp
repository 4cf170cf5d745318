#include "sources/animedb/BangumiCache.h"

#include "base/UserPaths.h"
#include "base/CachePruner.h"
#include "base/SafeFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

BangumiCache::BangumiCache(const QString& folder, qint64 capBytes) : m_folder(folder), m_capBytes(capBytes) {}

QString BangumiCache::defaultFolder() {
    return UserPaths::current().cacheDir() + QStringLiteral("/bangumi");
}

QString BangumiCache::calendarPath() const {
    return QDir(m_folder).filePath(QStringLiteral("calendar.json"));
}

QString BangumiCache::searchPath(const QString& keyword) const {
    const QByteArray key =
        QCryptographicHash::hash(keyword.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
    return QDir(m_folder).filePath(QStringLiteral("search-%1.json").arg(QString::fromLatin1(key)));
}

std::optional<QByteArray> BangumiCache::calendar(const QDate& today) const {
    const QFileInfo info(calendarPath());
    if (!info.isFile() || info.lastModified().toLocalTime().date() != today)
        return std::nullopt;
    return readFile(info.filePath());
}

void BangumiCache::storeCalendar(const QByteArray& body) const {
    store(calendarPath(), body);
}

std::optional<QByteArray> BangumiCache::search(const QString& keyword) const {
    return readFresh(searchPath(keyword), kSearchMaxAgeSeconds);
}

std::optional<QByteArray> BangumiCache::readFresh(const QString& path, qint64 maxAgeSeconds) const {
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const qint64 age = info.lastModified().secsTo(QDateTime::currentDateTime());
    if (age < 0 || age > maxAgeSeconds)
        return std::nullopt;
    return readFile(info.filePath());
}

QString BangumiCache::watchingPath(const QString& username) const {
    const QByteArray key =
        QCryptographicHash::hash(username.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
    return QDir(m_folder).filePath(QStringLiteral("watching-%1.json").arg(QString::fromLatin1(key)));
}

std::optional<QByteArray> BangumiCache::watching(const QString& username) const {
    return readFresh(watchingPath(username), kWatchingMaxAgeSeconds);
}

void BangumiCache::storeWatching(const QString& username, const QByteArray& body) const {
    store(watchingPath(username), body);
}

void BangumiCache::dropWatching(const QString& username) const {
    QFile::remove(watchingPath(username));
}

void BangumiCache::storeSearch(const QString& keyword, const QByteArray& body) const {
    store(searchPath(keyword), body);
}

std::optional<QByteArray> BangumiCache::readFile(const QString& path) const {
    QFile file(path);
    if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Use, for the pruning: many systems do not set it on a read.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileAccessTime);
    return file.read(kMaxFileBytes);
}

void BangumiCache::store(const QString& path, const QByteArray& body) const {
    if (body.size() > kMaxFileBytes || !QDir().mkpath(m_folder))
        return;
    SafeFile::write(path, body);
    CachePruner::trim(m_folder, m_capBytes, m_capBytes - m_capBytes / 10);
}
