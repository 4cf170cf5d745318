#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>

// The anime database's replies kept in the cache folder: the calendar for the day it was read, a
// subject search for a week. Best effort: a folder that cannot be written only means more requests.
// Beyond the size cap the least recently used replies go, as covers do.
class BangumiCache {
public:
    static constexpr qint64 kSearchMaxAgeSeconds = 7LL * 24 * 3600;
    static constexpr qint64 kWatchingMaxAgeSeconds = 3600;
    static constexpr qint64 kMaxFileBytes = 8LL * 1024 * 1024;
    static constexpr qint64 kDefaultCapBytes = 32LL * 1024 * 1024;

    explicit BangumiCache(const QString& folder, qint64 capBytes = kDefaultCapBytes);
    // The cache folder's "bangumi".
    static QString defaultFolder();

    // The calendar stored on today (local time), if any.
    std::optional<QByteArray> calendar(const QDate& today) const;
    void storeCalendar(const QByteArray& body) const;
    // The reply to a search for keyword stored within the last week, if any.
    std::optional<QByteArray> search(const QString& keyword) const;
    void storeSearch(const QString& keyword, const QByteArray& body) const;

    // The user's 在看 collection, read within the last hour, if any; dropped when the user changes
    // a collection here, so that the welcome page shows the change.
    std::optional<QByteArray> watching(const QString& username) const;
    void storeWatching(const QString& username, const QByteArray& body) const;
    void dropWatching(const QString& username) const;

    QString calendarPath() const;
    QString watchingPath(const QString& username) const;
    QString searchPath(const QString& keyword) const;

private:
    std::optional<QByteArray> readFile(const QString& path) const;
    std::optional<QByteArray> readFresh(const QString& path, qint64 maxAgeSeconds) const;
    void store(const QString& path, const QByteArray& body) const;
    QString m_folder;
    qint64 m_capBytes;
};
