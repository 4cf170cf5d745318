#pragma once

#include "jobs/CancelToken.h"
#include "net/HttpTypes.h"
#include "sources/animedb/AirDay.h"
#include "sources/animedb/AnimeSubject.h"
#include "sources/animedb/BangumiCache.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVector>
#include <atomic>
#include <optional>

// The public anime database (Bangumi's API): the weekly calendar and subject searches, each reply
// cached on disk. One per run, shared by the workers that ask it: it keeps to two requests at once and
// one a second. A 429 reply is waited out as Retry-After asks and the request tried once more; a second
// one, or a wait longer than a minute, gives the database up for the rest of the run. Blocking calls,
// for workers; every failure throws Failure.
class BangumiApi {
public:
    static constexpr int kConcurrent = 2;
    static constexpr int kGapMs = 1000;
    static constexpr int kMaxRetryWaitSeconds = 60;
    static constexpr int kDefaultRetryWaitSeconds = 5;
    static constexpr qint64 kMaxReplyBytes = 4LL * 1024 * 1024;

    // base: the API's address (no trailing path needed); options: the request limits; project: the
    // program's home page, named in the User-Agent as the API's rules ask.
    BangumiApi(const QString& base, const HttpOptions& options, const QString& cacheFolder,
               const QString& project);

    QVector<AirDay> calendar(const QDate& today, const CancelToken& token);
    // Anime only.
    QVector<AnimeSubject> search(const QString& keyword, const CancelToken& token);
    // The subject of a source's series titled title, aired in year (0: unknown); none when nothing
    // is close enough. Asks with the cleaned title, then, if that finds nothing close, without its
    // season suffix.
    std::optional<AnimeSubject> find(const QString& title, int year, const CancelToken& token);

    // The user API: a request with the user's token as a bearer, paced with every other and with 429
    // waited out as for them; any other status is the caller's to judge. The token goes only to the
    // API's own address, over https or a loopback connection (the demo), and never follows a
    // redirect. Throws Failure when it cannot be sent or no answer came.
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray* body,
                      const QString& bearer, const CancelToken& token);
    // Whether send may carry a token to this API at all.
    bool carriesToken() const;

    bool givenUp() const { return m_givenUp; }
    const QByteArray& userAgent() const { return m_userAgent; }
    // "lumora/Lumora/1.2.0 (project)".
    static QByteArray userAgentFor(const QString& version, const QString& project);
    // The subject's page on the database's site, for the browser.
    static QString subjectPage(int id);

private:
    QByteArray ask(const QString& path, const QByteArray* postBody, const CancelToken& token);
    HttpResponse exchange(const QByteArray& method, const QString& path, const QByteArray* body,
                          const HttpHeaders& extra, const HttpOptions& options, const CancelToken& token);

    QString m_base;
    HttpOptions m_options;
    BangumiCache m_cache;
    QByteArray m_userAgent;
    std::atomic<bool> m_givenUp{false};
};
