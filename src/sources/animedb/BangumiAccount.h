#pragma once

#include "jobs/CancelToken.h"
#include "sources/animedb/BangumiCache.h"
#include "sources/animedb/BangumiCollection.h"
#include "sources/animedb/BangumiEpisode.h"
#include "sources/animedb/BangumiUser.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>
#include <atomic>
#include <memory>
#include <optional>

class BangumiApi;

// The user's account on the anime database, through the client's own pacing: who they are, what
// they watch, and marks on subjects and episodes. One per token; shared by the workers that use it.
// Once the database has said the token is no good (401), nothing more is asked with it. Blocking
// calls, for workers; reads throw Failure, marks say how they went.
class BangumiAccount {
public:
    static constexpr int kPageSize = 50;
    // Pages read of one list at most: a hostile total must not keep a worker asking.
    static constexpr int kMaxPages = 40;
    static inline const QString kUnauthorized =
        QStringLiteral("Bangumi 令牌无效或已过期，请在设置中重新填写");

    // How a mark went: taken, to be sent again later (no answer, 5xx, a 429 after its wait), refused
    // for good (another 4xx) or refused for the token.
    enum class Outcome { Taken, Later, Refused, Unauthorized };
    struct Result {
        Outcome outcome = Outcome::Later;
        QString why; // for the line that says a mark was dropped
    };

    BangumiAccount(std::shared_ptr<BangumiApi> api, const QString& token, const BangumiCache& cache);

    // GET /v0/me; remembered for the calls that name the user.
    BangumiUser me(const CancelToken& token);
    // The 在看 collection of anime, every page, kept in the cache for an hour.
    QVector<BangumiCollection> watching(const CancelToken& token);
    // The user's collection of subjectId; none when they have not collected it.
    std::optional<BangumiCollection> collectionOf(int subjectId, const CancelToken& token);
    // The subject's main episodes, every page, read once a run.
    QVector<BangumiEpisode> episodes(int subjectId, const CancelToken& token);
    // Those of the subject's episodes the user marked, each with its mark.
    QVector<BangumiEpisode> episodeMarks(int subjectId, const CancelToken& token);

    Result setCollection(int subjectId, int type, const CancelToken& token);
    Result markEpisode(int episodeId, int mark, const CancelToken& token);
    // Marks an episode of subjectId; watched, the subject is collected as 在看 first when the user has
    // not collected it.
    Result markEpisodeOf(int subjectId, int episodeId, int mark, const CancelToken& token);
    // Marks the episode numbered number (as the source counts) of subjectId watched, collecting the
    // subject as 在看 first when the user has not.
    Result markWatched(int subjectId, double number, const CancelToken& token);

    // The episode a source's number names: by its number in this subject, by the count across
    // seasons when the subject gives no numbers of its own or the source counts on from an earlier
    // season past this one's numbers. Null when none.
    static const BangumiEpisode* byNumber(const QVector<BangumiEpisode>& episodes, double number);

    bool unauthorized() const { return m_unauthorized; }
    std::optional<BangumiUser> user() const;

private:
    QByteArray read(const QString& path, const CancelToken& token, bool* missing = nullptr);
    Result write(const QByteArray& method, const QString& path, const QByteArray& body,
                 const CancelToken& token);
    QString username(const CancelToken& token);
    // Every page of an episode list at path (which has a query already), marks or the subject's own.
    QVector<BangumiEpisode> episodePages(const QString& path, bool marks, const CancelToken& token);
    // Whether the user collected subjectId, asked once a run; a failed read is a Result.
    std::optional<Result> ensureCollected(int subjectId, const CancelToken& token);

    std::shared_ptr<BangumiApi> m_api;
    QString m_token;
    BangumiCache m_cache;
    std::atomic<bool> m_unauthorized{false};
    mutable QMutex m_mutex;
    std::optional<BangumiUser> m_user;              // guarded by m_mutex
    QHash<int, QVector<BangumiEpisode>> m_episodes; // guarded by m_mutex
    QHash<int, bool> m_collected;                   // guarded by m_mutex
};
