#include "DemoBangumiUser.h"

#include "DemoBangumi.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>

namespace {

// "少女剣士物語 第2期" on the database: its first episode is the thirteenth of the story.
constexpr int kSecondSeason = 302135;
constexpr int kEpisodeIdBase = 1000;

struct State {
    QMutex mutex;
    QMap<int, int> collections;        // subject → collection type
    QHash<int, int> epStatus;          // subject → episodes watched
    QHash<int, QHash<int, int>> marks; // subject → episode id → mark
};

State& state() {
    static State s;
    return s;
}

void startState(State& s) {
    s.collections = {{302131, 3}, {302134, 3}, {302142, 3}, {302137, 1}};
    s.epStatus = {{302131, 2}, {302134, 0}, {302142, 5}};
    s.marks.clear();
}

ServedReply json(const QJsonDocument& doc, int status = 200) {
    ServedReply r = ServedReply::text(doc.toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
    r.status = status;
    return r;
}

ServedReply problem(int status, const QString& title) {
    return json(QJsonDocument(QJsonObject{{QStringLiteral("title"), title}}), status);
}

ServedReply noContent() {
    ServedReply r;
    r.status = 204;
    return r;
}

QJsonObject subjectOf(int id) {
    return QJsonDocument::fromJson(DemoBangumi::subject(id)).object();
}

int episodeCount(int id) {
    return std::max(1, subjectOf(id).value(QStringLiteral("eps")).toInt());
}

// Episode ids: subject id × 100 + the number, plus a base so that no id is a subject's.
int episodeId(int subject, int ep) {
    return kEpisodeIdBase + subject * 100 + ep;
}

QJsonObject episodeObject(int subject, int ep) {
    const int sort = DemoBangumiUser::firstSort(subject) + ep - 1;
    return {{QStringLiteral("id"), episodeId(subject, ep)},
            {QStringLiteral("type"), 0},
            {QStringLiteral("name"), QStringLiteral("第%1话").arg(ep)},
            {QStringLiteral("name_cn"), QString()},
            {QStringLiteral("sort"), sort},
            {QStringLiteral("ep"), ep},
            {QStringLiteral("subject_id"), subject}};
}

// The subject whose episode this id is, or 0.
int subjectOfEpisode(int id, int* ep) {
    const int rest = id - kEpisodeIdBase;
    const int subject = rest / 100;
    *ep = rest % 100;
    if (rest <= 0 || subjectOf(subject).isEmpty() || *ep < 1 || *ep > episodeCount(subject))
        return 0;
    return subject;
}

QJsonObject collectionObject(State& s, int subject) {
    return {{QStringLiteral("subject_id"), subject},
            {QStringLiteral("subject_type"), 2},
            {QStringLiteral("type"), s.collections.value(subject)},
            {QStringLiteral("ep_status"), s.epStatus.value(subject)},
            {QStringLiteral("vol_status"), 0},
            {QStringLiteral("private"), false},
            {QStringLiteral("subject"), subjectOf(subject)}};
}

QJsonObject page(const QJsonArray& all, const ServedRequest& r, int defaultLimit) {
    bool ok = false;
    int limit = r.queryValue("limit").toInt(&ok);
    if (!ok || limit <= 0)
        limit = defaultLimit;
    limit = std::min(limit, 100);
    const int offset = std::max(0, r.queryValue("offset").toInt());
    QJsonArray data;
    for (int i = offset; i < all.size() && i < offset + limit; ++i)
        data.append(all.at(i));
    return {{QStringLiteral("total"), all.size()},
            {QStringLiteral("limit"), limit},
            {QStringLiteral("offset"), offset},
            {QStringLiteral("data"), data}};
}

int typeIn(const QByteArray& body, bool* ok) {
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QJsonValue type = o.value(QStringLiteral("type"));
    *ok = type.isDouble();
    return type.toInt();
}

void recount(State& s, int subject) {
    int watched = 0;
    for (const int mark : s.marks.value(subject))
        watched += mark == 2 ? 1 : 0;
    s.epStatus[subject] = watched;
}

} // namespace

int DemoBangumiUser::firstSort(int subjectId) {
    return subjectId == kSecondSeason ? 13 : 1;
}

void DemoBangumiUser::reset() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    startState(s);
}

bool DemoBangumiUser::serve(const ServedRequest& r, ServedReply* reply) {
    const QString path = QString::fromLatin1(r.path);
    if (!(path == QLatin1String("/v0/me") || path.startsWith(QLatin1String("/v0/users/")) ||
          path == QLatin1String("/v0/episodes")))
        return false;
    State& s = state();
    QMutexLocker lock(&s.mutex);
    static bool started = false;
    if (!started) {
        started = true;
        startState(s);
    }
    // The episode list is public; everything of the user's needs the token.
    const bool authorized = r.header("Authorization") == "Bearer " + token();
    if (path == QLatin1String("/v0/episodes") && r.method == "GET") {
        const int subject = r.queryValue("subject_id").toInt();
        if (subjectOf(subject).isEmpty()) {
            *reply = problem(404, QStringLiteral("subject not found"));
            return true;
        }
        QJsonArray all;
        if (r.queryValue("type").isEmpty() || r.queryValue("type") == "0")
            for (int ep = 1; ep <= episodeCount(subject); ++ep)
                all.append(episodeObject(subject, ep));
        *reply = json(QJsonDocument(page(all, r, 100)));
        return true;
    }
    if (!authorized) {
        *reply = problem(401, QStringLiteral("Unauthorized"));
        return true;
    }
    static const QRegularExpression list(QStringLiteral("^/v0/users/([^/]+)/collections$"));
    static const QRegularExpression one(QStringLiteral("^/v0/users/([^/]+)/collections/(\\d{1,9})$"));
    static const QRegularExpression episodes(QStringLiteral("^/v0/users/-/collections/(\\d{1,9})/episodes$"));
    static const QRegularExpression episode(
        QStringLiteral("^/v0/users/-/collections/-/episodes/(\\d{1,12})$"));
    const QString me = QString::fromLatin1(username());
    QRegularExpressionMatch m;
    if (path == QLatin1String("/v0/me") && r.method == "GET") {
        *reply = json(QJsonDocument(QJsonObject{{QStringLiteral("id"), 900001},
                                                {QStringLiteral("username"), me},
                                                {QStringLiteral("nickname"), QStringLiteral("演示用户")},
                                                {QStringLiteral("user_group"), 10}}));
    } else if ((m = list.match(path)).hasMatch() && r.method == "GET") {
        if (m.captured(1) != me) {
            *reply = problem(404, QStringLiteral("user not found"));
            return true;
        }
        const int type = r.queryValue("type").toInt();
        QJsonArray all;
        for (auto it = s.collections.cbegin(); it != s.collections.cend(); ++it)
            if (type == 0 || it.value() == type)
                all.append(collectionObject(s, it.key()));
        *reply = json(QJsonDocument(page(all, r, 30)));
    } else if ((m = one.match(path)).hasMatch() && r.method == "GET") {
        const int subject = m.captured(2).toInt();
        *reply = m.captured(1) == me && s.collections.contains(subject)
                     ? json(QJsonDocument(collectionObject(s, subject)))
                     : problem(404, QStringLiteral("collection not found"));
    } else if ((m = one.match(path)).hasMatch() && m.captured(1) == QLatin1String("-") &&
               r.method == "POST") {
        const int subject = m.captured(2).toInt();
        bool ok = false;
        const int type = typeIn(r.body, &ok);
        if (subjectOf(subject).isEmpty())
            *reply = problem(404, QStringLiteral("subject not found"));
        else if (!ok || type < 1 || type > 5)
            *reply = problem(400, QStringLiteral("bad type"));
        else {
            s.collections[subject] = type;
            *reply = noContent();
        }
    } else if ((m = episodes.match(path)).hasMatch() && r.method == "GET") {
        const int subject = m.captured(1).toInt();
        if (!s.collections.contains(subject)) {
            *reply = problem(404, QStringLiteral("collection not found"));
            return true;
        }
        QJsonArray all;
        for (int ep = 1; ep <= episodeCount(subject); ++ep)
            all.append(
                QJsonObject{{QStringLiteral("episode"), episodeObject(subject, ep)},
                            {QStringLiteral("type"), s.marks.value(subject).value(episodeId(subject, ep))}});
        *reply = json(QJsonDocument(page(all, r, 100)));
    } else if ((m = episode.match(path)).hasMatch() && r.method == "PUT") {
        int ep = 0;
        const int subject = subjectOfEpisode(m.captured(1).toInt(), &ep);
        bool ok = false;
        const int type = typeIn(r.body, &ok);
        if (subject == 0)
            *reply = problem(404, QStringLiteral("episode not found"));
        else if (!ok || type < 0 || type > 3)
            *reply = problem(400, QStringLiteral("bad type"));
        else if (!s.collections.contains(subject))
            *reply = problem(400, QStringLiteral("subject not collected"));
        else {
            s.marks[subject][m.captured(1).toInt()] = type;
            recount(s, subject);
            *reply = noContent();
        }
    } else if ((m = episodes.match(path)).hasMatch() && r.method == "PATCH") {
        const int subject = m.captured(1).toInt();
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        const int type = o.value(QStringLiteral("type")).toInt(-1);
        if (!s.collections.contains(subject)) {
            *reply = problem(400, QStringLiteral("subject not collected"));
            return true;
        }
        if (type < 0 || type > 3) {
            *reply = problem(400, QStringLiteral("bad type"));
            return true;
        }
        for (const QJsonValue id : o.value(QStringLiteral("episode_id")).toArray()) {
            int ep = 0;
            if (subjectOfEpisode(id.toInt(), &ep) == subject)
                s.marks[subject][id.toInt()] = type;
        }
        recount(s, subject);
        *reply = noContent();
    } else {
        *reply = problem(404, QStringLiteral("no such page"));
    }
    return true;
}
