#include "DemoDanmaku.h"

#include "DemoCatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {
// What the demo's viewers say.
const char* const kLines[] = {
    "来了来了", "前方高能",         "这段作画好用心", "OP 太好听了",   "名场面！",
    "笑死我了", "第一次看，好期待", "这个配乐绝了",   "主角好帅",      "泪目",
    "补番中",   "哈哈哈哈哈哈",     "这里有伏笔吧",   "演示弹幕飘过~", "弹幕护体",
    "原来如此", "每周就等这一集",   "这集节奏真好",   "好可爱啊啊啊",  "前排围观",
};
constexpr int kEarly = 48;  // in the first seconds, where the short sample videos play
constexpr int kLater = 240; // over the rest of a usual episode
constexpr int kEpisodeSeconds = 24 * 60;

QJsonObject comment(qint64 cid, double time, int mode, int colour, const QString& text) {
    QJsonObject c;
    c.insert(QStringLiteral("cid"), cid);
    c.insert(QStringLiteral("p"),
             QStringLiteral("%1,%2,%3,demo%4").arg(time, 0, 'f', 2).arg(mode).arg(colour).arg(cid % 97));
    c.insert(QStringLiteral("m"), text);
    return c;
}

const DemoSeries* seriesOfEpisode(qint64 episodeId, int* episode) {
    const DemoSeries* s = DemoCatalogue::byId(int(episodeId / 1000));
    *episode = int(episodeId % 1000);
    return s && *episode >= 1 && *episode <= s->episodes ? s : nullptr;
}
} // namespace

bool DemoDanmaku::serve(const ServedRequest& request, ServedReply* reply) {
    static const QRegularExpression subject(QStringLiteral("^/api/v2/bangumi/bgmtv/(\\d+)$"));
    static const QRegularExpression comments(QStringLiteral("^/api/v2/comment/(\\d+)$"));
    const QString path = QString::fromLatin1(request.path);
    if (request.host == commentHost()) {
        const auto m = comments.match(path);
        const QByteArray body = m.hasMatch() ? commentsReply(m.captured(1).toLongLong()) : QByteArray();
        *reply = body.isEmpty() ? ServedReply::notFound()
                                : ServedReply::text(body, "application/json; charset=utf-8");
        return true;
    }
    if (request.host != apiHost())
        return false;
    if (const auto m = subject.match(path); m.hasMatch()) {
        *reply = ServedReply::text(subjectReply(m.captured(1).toInt()), "application/json; charset=utf-8");
    } else if (request.path == "/api/v2/search/episodes") {
        *reply = ServedReply::text(searchReply(QString::fromUtf8(request.queryValue("anime")),
                                               request.queryValue("episode").toInt()),
                                   "application/json; charset=utf-8");
    } else if (comments.match(path).hasMatch()) {
        // The service hands the comments over from another host.
        *reply = ServedReply::redirect("http://" + commentHost() + request.path + "?" + request.query);
    } else {
        *reply = ServedReply::notFound();
    }
    return true;
}

QByteArray DemoDanmaku::subjectReply(int subjectId) {
    QJsonObject o;
    o.insert(QStringLiteral("success"), true);
    o.insert(QStringLiteral("errorCode"), 0);
    const DemoSeries* s = DemoCatalogue::byId(subjectId - kSubjectBase);
    if (!s || s->id == kUnmappedSeries) {
        o.insert(QStringLiteral("bangumi"), QJsonValue::Null);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    QJsonArray episodes;
    // A special first, as the service lists them: its number is no episode's.
    episodes.append(QJsonObject{{QStringLiteral("episodeId"), episodeId(s->id, 999)},
                                {QStringLiteral("episodeTitle"), QStringLiteral("S1 特别篇")},
                                {QStringLiteral("episodeNumber"), QStringLiteral("S1")}});
    for (int n = 1; n <= s->episodes; ++n)
        episodes.append(QJsonObject{{QStringLiteral("episodeId"), episodeId(s->id, n)},
                                    {QStringLiteral("episodeTitle"), QStringLiteral("第%1话").arg(n)},
                                    {QStringLiteral("episodeNumber"), QString::number(n)}});
    QJsonObject bangumi;
    bangumi.insert(QStringLiteral("animeTitle"), s->title);
    bangumi.insert(QStringLiteral("episodes"), episodes);
    o.insert(QStringLiteral("bangumi"), bangumi);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray DemoDanmaku::searchReply(const QString& anime, int episode) {
    QJsonArray animes;
    for (const DemoSeries& s : DemoCatalogue::search(anime)) {
        QJsonArray episodes;
        if (episode >= 1 && episode <= s.episodes)
            episodes.append(
                QJsonObject{{QStringLiteral("episodeId"), episodeId(s.id, episode)},
                            {QStringLiteral("episodeTitle"), QStringLiteral("第%1话").arg(episode)}});
        animes.append(QJsonObject{{QStringLiteral("animeId"), s.id},
                                  {QStringLiteral("animeTitle"), s.title},
                                  {QStringLiteral("episodes"), episodes}});
    }
    QJsonObject o;
    o.insert(QStringLiteral("hasMore"), false);
    o.insert(QStringLiteral("animes"), animes);
    o.insert(QStringLiteral("success"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray DemoDanmaku::commentsReply(qint64 id) {
    int episode = 0;
    const DemoSeries* s = seriesOfEpisode(id, &episode);
    if (!s)
        return QByteArray();
    QJsonArray list;
    const int lines = int(sizeof kLines / sizeof kLines[0]);
    // The same every time for an episode, different from episode to episode.
    quint32 seed = quint32(id * 2654435761u);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < kEarly + kLater; ++i) {
        const double time =
            i < kEarly ? 0.1 + (next() % 380) / 100.0 : 4 + (next() % ((kEpisodeSeconds - 4) * 10)) / 10.0;
        const quint32 kind = next() % 10;
        const int mode = kind == 0 ? 5 : kind == 1 ? 4 : 1;
        static const int colours[] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                                      0xFE0302, 0x00CD00, 0xFFFF00, 0x4FC3F7};
        const int colour = colours[next() % 8];
        QString text = QString::fromUtf8(kLines[next() % lines]);
        if (i == 0)
            text = QStringLiteral("欢迎来到 %1 第%2集").arg(s->title).arg(episode);
        list.append(comment(id * 10000 + i, time, mode, colour, text));
    }
    QJsonObject o;
    o.insert(QStringLiteral("count"), list.size());
    o.insert(QStringLiteral("comments"), list);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
