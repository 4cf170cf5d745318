#pragma once

#include "jobs/CancelToken.h"
#include "net/HttpTypes.h"
#include "player/DanmakuComment.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The comment service's v2 API: an episode's id (by the series' anime-database subject, else by title
// and number) and its comments, each reply bounded and the comments cached on disk for a day.
// Requests are signed with the user's AppId and AppSecret when both are given; a server that needs no
// signature takes requests without. Blocking calls, for workers; every failure throws Failure.
class DanmakuClient {
public:
    static constexpr qint64 kMaxReplyBytes = 24LL * 1024 * 1024;
    static constexpr qint64 kCacheSeconds = 24 * 3600;
    static constexpr qint64 kCacheCapBytes = 64LL * 1024 * 1024;

    DanmakuClient(const QString& base, const HttpOptions& options, const QString& appId,
                  const QString& appSecret, const QString& cacheFolder);

    // base64(SHA-256(appId + timestamp + path + secret)), the path without its query.
    static QByteArray signature(const QByteArray& appId, qint64 timestamp, const QByteArray& path,
                                const QByteArray& secret);
    // The service's own address: it answers nobody without a signature.
    static bool isDefaultService(const QString& base);
    // What a 403 means, said once.
    static QString refusal();

    bool signs() const { return !m_appId.isEmpty() && !m_appSecret.isEmpty(); }

    // The episode numbered number of the series: by subject (0: none), else by title. None when the
    // service knows no such episode.
    std::optional<qint64> episodeId(int subjectId, const QString& title, int number,
                                    const CancelToken& token);
    DanmakuComments comments(qint64 episodeId, const CancelToken& token);

    // Where an episode's comments are kept.
    QString cachePath(qint64 episodeId) const;

private:
    QByteArray get(const QString& pathAndQuery, const CancelToken& token) const;

    QString m_base;
    HttpOptions m_options;
    QByteArray m_appId;
    QByteArray m_appSecret;
    QString m_cacheFolder;
};
