/*
 * Answers requests for two hosts: an API host that returns JSON for search and series details, and
 * a page host that serves play pages. Both draw on the demo catalogue, and the builders signal
 * "nothing to show" with an empty byte array, which becomes a not-found reply. A client searches
 * for an id, reads the slug and sources of that series, then opens a play page whose iframe points
 * to /player on the same host. That request comes back through serve and is passed on to
 * DemoSite3.
 */
#include "DemoApiSite.h"

#include "DemoCatalogue.h"
#include "DemoSite3.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// The position in this array is the source number a play address carries, so the range check in
// episodePage must change with its length.
const char* const kRoads[] = {"线路A", "线路B"};

ServedReply json(const QByteArray& body) {
    return body.isEmpty() ? ServedReply::notFound()
                          : ServedReply::text(body, "application/json; charset=utf-8");
}

} // namespace

// Returns false, with the reply untouched, only when the host is neither of this site's two or
// DemoSite3 itself declines. An unknown API path is still handled here, as not found.
bool DemoApiSite::serve(const ServedRequest& request, ServedReply* reply) {
    static const QRegularExpression series(QStringLiteral("^/api/videos/(\\d+)$"));
    static const QRegularExpression play(QStringLiteral("^/video/([A-Za-z0-9-]+)/play$"));
    const QString path = QString::fromLatin1(request.path);
    if (request.host == apiHost()) {
        if (request.path == "/api/videos/search") {
            // A missing or non-numeric pageSize converts to 0 and so falls back to 10.
            const int size = request.queryValue("pageSize").toInt();
            *reply = json(searchReply(QString::fromUtf8(request.queryValue("q")), size > 0 ? size : 10));
        } else if (const auto m = series.match(path); m.hasMatch()) {
            *reply = json(seriesReply(m.captured(1).toInt()));
        } else {
            *reply = ServedReply::notFound();
        }
        return true;
    }
    if (request.host != host())
        return false;
    if (const auto m = play.match(path); m.hasMatch()) {
        // A failed conversion yields 0, which is a valid source and episode, so the flags are
        // needed to reject a missing parameter.
        bool roadOk = false;
        bool episodeOk = false;
        const int road = request.queryValue("source").toInt(&roadOk);
        const int episode = request.queryValue("episode").toInt(&episodeOk);
        const QByteArray page =
            roadOk && episodeOk ? episodePage(m.captured(1).toLatin1(), road, episode) : QByteArray();
        *reply =
            page.isEmpty() ? ServedReply::notFound() : ServedReply::text(page, "text/html; charset=utf-8");
    } else {
        // The player and the videos are the third site's.
        ServedRequest asSite3 = request;
        // The request is const, so a copy carries the host name of the third site.
        asSite3.host = DemoSite3::host();
        return DemoSite3::serve(asSite3, reply);
    }
    return true;
}

QByteArray DemoApiSite::searchReply(const QString& word, int pageSize) {
    QJsonArray videos;
    const QList<DemoSeries> hits = DemoCatalogue::search(word);
    for (const DemoSeries& s : hits) {
        if (videos.size() >= pageSize)
            break;
        videos.append(QJsonObject{{QStringLiteral("id"), s.id},
                                  {QStringLiteral("name"), s.title},
                                  {QStringLiteral("year"), s.time}});
    }
    // The total counts every hit, even those cut off by pageSize: 12 hits with a page size of 10
    // give 10 videos and a total of 12.
    const QJsonObject data{{QStringLiteral("videos"), videos}, {QStringLiteral("total"), hits.size()}};
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

QByteArray DemoApiSite::seriesReply(int seriesId) {
    const DemoSeries* s = DemoCatalogue::byId(seriesId);
    if (!s)
        return {};
    QJsonArray sources;
    for (const char* road : kRoads) {
        QJsonArray episodes;
        for (int n = 1; n <= s->episodes; ++n)
            episodes.append(QJsonObject{
                {QStringLiteral("name"), QString::fromUtf8(DemoCatalogue::episodeName(n, s->episodes))},
                {QStringLiteral("order"), n}});
        sources.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(road)},
                                   {QStringLiteral("episodes"), episodes}});
    }
    const QJsonObject data{{QStringLiteral("id"), s->id},
                           {QStringLiteral("slug"), QString::fromLatin1(slugOf(s->id))},
                           {QStringLiteral("name"), s->title},
                           {QStringLiteral("playSources"), sources}};
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

// Source and episode count from 0 here, but from 1 in the media address: slug s12-jk with source 1
// and episode 0 asks for series 12, road 2, episode 1. A malformed slug, unknown series or number
// out of range gives an empty result.
QByteArray DemoApiSite::episodePage(const QByteArray& slug, int road, int episode) {
    static const QRegularExpression re(QStringLiteral("^s(\\d+)-jk$"));
    const auto m = re.match(QString::fromLatin1(slug));
    const DemoSeries* s = m.hasMatch() ? DemoCatalogue::byId(m.captured(1).toInt()) : nullptr;
    if (!s || road < 0 || road > 1 || episode < 0 || episode >= s->episodes)
        return {};
    const QByteArray address = DemoSite3::mediaAddress(s->id, road + 1, episode + 1);
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           s->title.toHtmlEscaped().toUtf8() +
           "</title>\n</head>\n<body>\n<div class=\"player\"><iframe src=\"/player?url=" + address +
           "\"></iframe></div>\n</body>\n</html>\n";
}
