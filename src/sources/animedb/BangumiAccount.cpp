#include "sources/animedb/BangumiAccount.h"

#include "jobs/Failure.h"
#include "net/HttpTypes.h"
#include "rules/JsonApi.h"
#include "sources/animedb/BangumiApi.h"
#include "sources/animedb/BangumiReply.h"

#include <QMutexLocker>
#include <cmath>
#include <nlohmann/json.hpp>

namespace {

QByteArray typeBody(int type) {
    return QByteArrayLiteral("{\"type\":") + QByteArray::number(type) + '}';
}

// The status of the last reply read on this thread, so that a mark can tell a refusal from trouble.
thread_local long lastReadStatus = 0;

bool sameNumber(double a, double b) {
    return std::abs(a - b) < 1e-6;
}

} // namespace

BangumiAccount::BangumiAccount(std::shared_ptr<BangumiApi> api, const QString& token,
                               const BangumiCache& cache)
    : m_api(std::move(api)), m_token(token.trimmed()), m_cache(cache) {}

std::optional<BangumiUser> BangumiAccount::user() const {
    QMutexLocker lock(&m_mutex);
    return m_user;
}

QByteArray BangumiAccount::read(const QString& path, const CancelToken& token, bool* missing) {
    if (m_unauthorized)
        throw Failure(kUnauthorized);
    lastReadStatus = 0;
    const HttpResponse reply = m_api->send(QByteArrayLiteral("GET"), path, nullptr, m_token, token);
    lastReadStatus = reply.status;
    if (reply.status == 401) {
        m_unauthorized = true;
        throw Failure(kUnauthorized);
    }
    if (missing && reply.status == 404) {
        *missing = true;
        return QByteArray();
    }
    if (reply.status != 200)
        throw Failure(QStringLiteral("番剧数据库回复 HTTP %1").arg(reply.status));
    return reply.body;
}

BangumiAccount::Result BangumiAccount::write(const QByteArray& method, const QString& path,
                                             const QByteArray& body, const CancelToken& token) {
    if (m_unauthorized)
        return {Outcome::Unauthorized, kUnauthorized};
    HttpResponse reply;
    try {
        reply = m_api->send(method, path, &body, m_token, token);
    } catch (const Failure& failure) {
        return {Outcome::Later, failure.message()};
    }
    if (reply.status >= 200 && reply.status < 300)
        return {Outcome::Taken, QString()};
    if (reply.status == 401) {
        m_unauthorized = true;
        return {Outcome::Unauthorized, kUnauthorized};
    }
    if (reply.status >= 400 && reply.status < 500)
        return {Outcome::Refused, QStringLiteral("番剧数据库拒绝了（HTTP %1）").arg(reply.status)};
    return {Outcome::Later, QStringLiteral("番剧数据库回复 HTTP %1").arg(reply.status)};
}

BangumiUser BangumiAccount::me(const CancelToken& token) {
    const BangumiUser found = BangumiReply::me(read(QStringLiteral("/v0/me"), token));
    QMutexLocker lock(&m_mutex);
    m_user = found;
    return found;
}

QString BangumiAccount::username(const CancelToken& token) {
    if (const std::optional<BangumiUser> known = user())
        return known->username;
    return me(token).username;
}

QVector<BangumiCollection> BangumiAccount::watching(const CancelToken& token) {
    const QString name = username(token);
    if (const std::optional<QByteArray> kept = m_cache.watching(name)) {
        try {
            return BangumiReply::collections(*kept);
        } catch (const Failure&) {
            // A damaged copy: asked again below.
        }
    }
    // Every page into one list, kept as one reply.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (int page = 0; page < kMaxPages; ++page) {
        const QByteArray body =
            read(QStringLiteral("/v0/users/%1/collections?subject_type=2&type=3&limit=%2&offset=%3")
                     .arg(name)
                     .arg(kPageSize)
                     .arg(page * kPageSize),
                 token);
        int total = 0;
        const int got = BangumiReply::collections(body, &total).size();
        const nlohmann::ordered_json root = JsonApi::parseReply(body);
        for (const auto& item : root.at("data")) {
            if (all.size() >= size_t(BangumiReply::kMaxItems))
                break;
            all.push_back(item);
        }
        if (got == 0 || (page + 1) * kPageSize >= total || all.size() >= size_t(BangumiReply::kMaxItems))
            break;
    }
    const QByteArray merged =
        QByteArray::fromStdString(nlohmann::ordered_json{{"total", all.size()}, {"data", all}}.dump());
    m_cache.storeWatching(name, merged);
    return BangumiReply::collections(merged);
}

std::optional<BangumiCollection> BangumiAccount::collectionOf(int subjectId, const CancelToken& token) {
    const QString name = username(token);
    bool missing = false;
    const QByteArray body =
        read(QStringLiteral("/v0/users/%1/collections/%2").arg(name).arg(subjectId), token, &missing);
    {
        QMutexLocker lock(&m_mutex);
        m_collected.insert(subjectId, !missing);
    }
    if (missing)
        return std::nullopt;
    BangumiCollection c = BangumiReply::collection(body);
    c.subject.id = subjectId;
    return c;
}

QVector<BangumiEpisode> BangumiAccount::episodePages(const QString& path, bool marks,
                                                     const CancelToken& token) {
    QVector<BangumiEpisode> all;
    const int size = kPageSize * 2;
    for (int page = 0; page < kMaxPages; ++page) {
        int total = 0;
        const QByteArray body =
            read(path + QStringLiteral("&limit=%1&offset=%2").arg(size).arg(page * size), token);
        const QVector<BangumiEpisode> got =
            marks ? BangumiReply::episodeMarks(body, &total) : BangumiReply::episodes(body, &total);
        all += got;
        if (got.isEmpty() || all.size() >= total || all.size() >= BangumiReply::kMaxItems)
            break;
    }
    return all;
}

QVector<BangumiEpisode> BangumiAccount::episodes(int subjectId, const CancelToken& token) {
    {
        QMutexLocker lock(&m_mutex);
        if (m_episodes.contains(subjectId))
            return m_episodes.value(subjectId);
    }
    const QVector<BangumiEpisode> all =
        episodePages(QStringLiteral("/v0/episodes?subject_id=%1&type=0").arg(subjectId), false, token);
    QMutexLocker lock(&m_mutex);
    m_episodes.insert(subjectId, all);
    return all;
}

QVector<BangumiEpisode> BangumiAccount::episodeMarks(int subjectId, const CancelToken& token) {
    return episodePages(QStringLiteral("/v0/users/-/collections/%1/episodes?episode_type=0").arg(subjectId),
                        true, token);
}

BangumiAccount::Result BangumiAccount::setCollection(int subjectId, int type, const CancelToken& token) {
    const Result result =
        write(QByteArrayLiteral("POST"), QStringLiteral("/v0/users/-/collections/%1").arg(subjectId),
              typeBody(type), token);
    if (result.outcome == Outcome::Taken) {
        QMutexLocker lock(&m_mutex);
        m_collected.insert(subjectId, true);
        if (m_user)
            m_cache.dropWatching(m_user->username);
    }
    return result;
}

BangumiAccount::Result BangumiAccount::markEpisode(int episodeId, int mark, const CancelToken& token) {
    const Result result =
        write(QByteArrayLiteral("PUT"),
              QStringLiteral("/v0/users/-/collections/-/episodes/%1").arg(episodeId), typeBody(mark), token);
    // "看过 N 集" changed.
    if (result.outcome == Outcome::Taken)
        if (const std::optional<BangumiUser> known = user())
            m_cache.dropWatching(known->username);
    return result;
}

namespace {

// A read that failed, as a mark's outcome: a subject the database refuses to list is refused for
// good; no answer, a 5xx or a database given up for the run may do better later.
BangumiAccount::Result failedRead(const Failure& failure, bool unauthorized) {
    if (unauthorized)
        return {BangumiAccount::Outcome::Unauthorized, BangumiAccount::kUnauthorized};
    const bool refused = lastReadStatus >= 400 && lastReadStatus < 500 && lastReadStatus != 429;
    return {refused ? BangumiAccount::Outcome::Refused : BangumiAccount::Outcome::Later, failure.message()};
}

} // namespace

std::optional<BangumiAccount::Result> BangumiAccount::ensureCollected(int subjectId,
                                                                      const CancelToken& token) {
    bool known = false;
    bool collected = false;
    {
        QMutexLocker lock(&m_mutex);
        known = m_collected.contains(subjectId);
        collected = m_collected.value(subjectId);
    }
    try {
        if (!known)
            collected = collectionOf(subjectId, token).has_value();
    } catch (const Failure& failure) {
        return failedRead(failure, m_unauthorized);
    }
    if (collected)
        return std::nullopt;
    // The API refuses an episode of a subject the user has not collected.
    const Result collecting = setCollection(subjectId, BangumiCollection::Doing, token);
    if (collecting.outcome != Outcome::Taken)
        return collecting;
    return std::nullopt;
}

BangumiAccount::Result BangumiAccount::markEpisodeOf(int subjectId, int episodeId, int mark,
                                                     const CancelToken& token) {
    if (m_unauthorized)
        return {Outcome::Unauthorized, kUnauthorized};
    if (mark == BangumiEpisode::Watched)
        if (const std::optional<Result> failed = ensureCollected(subjectId, token))
            return *failed;
    return markEpisode(episodeId, mark, token);
}

BangumiAccount::Result BangumiAccount::markWatched(int subjectId, double number, const CancelToken& token) {
    if (m_unauthorized)
        return {Outcome::Unauthorized, kUnauthorized};
    QVector<BangumiEpisode> list;
    try {
        list = episodes(subjectId, token);
    } catch (const Failure& failure) {
        return failedRead(failure, m_unauthorized);
    }
    const BangumiEpisode* episode = byNumber(list, number);
    if (!episode)
        return {Outcome::Refused, QStringLiteral("Bangumi 上找不到第 %1 集").arg(number)};
    return markEpisodeOf(subjectId, episode->id, BangumiEpisode::Watched, token);
}

const BangumiEpisode* BangumiAccount::byNumber(const QVector<BangumiEpisode>& episodes, double number) {
    double lastEp = -1;
    for (const BangumiEpisode& e : episodes) {
        if (e.type != 0)
            continue;
        lastEp = std::max(lastEp, e.ep);
        if (e.ep >= 0 && sameNumber(e.ep, number))
            return &e;
    }
    // No number of this subject's own fits: the count across seasons, when the subject has no numbers
    // of its own or the source counts past them.
    if (lastEp < 0 || number > lastEp)
        for (const BangumiEpisode& e : episodes)
            if (e.type == 0 && sameNumber(e.sort, number))
                return &e;
    return nullptr;
}
