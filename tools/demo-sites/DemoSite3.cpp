/*
 * Renders a UTF-8 site with search, series, episode and player pages, each series offering two
 * roads. An episode page leads to its video in one of three ways: a frame around /player with the
 * address in its query, a script that sets the video's source, or a script that requests the
 * playlist. mediaAddress() picks the address on this host, and /video/ requests for it are passed
 * to DemoSite1::media(). Builders return an empty body for an unknown series, road or episode,
 * which page() turns into not found.
 */
#include "DemoSite3.h"

#include "DemoCatalogue.h"
#include "DemoSite1.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

QByteArray html(const QString& text) {
    return text.toHtmlEscaped().toUtf8();
}

QByteArray seriesLink(int id) {
    return "/detail/" + QByteArray::number(id) + ".html";
}

// Every page starts with the site's logo, its navigation and a "hot" box of links shaped like the
// results, so that inner expressions evaluated from the whole page instead of the list node pick
// these instead.
QByteArray pageHead(const QString& title) {
    // The title is escaped here, so callers pass plain text; escaping it beforehand would show
    // entities in the title.
    QByteArray page = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                      html(title) + QStringLiteral(" - 演示三站</title>\n</head>\n<body>\n").toUtf8();
    page += QStringLiteral(
                "<div class=\"header\"><a class=\"logo\" href=\"/\"><img src=\"/static/logo.png\" "
                "alt=\"演示三站\"></a>\n<ul class=\"nav\"><li><a href=\"/\">首页</a></li>"
                "<li><a href=\"/type/1.html\">连载动漫</a></li><li><a href=\"/type/2.html\">完结动漫</a>"
                "</li></ul>\n<form action=\"/search\"><input name=\"wd\"></form></div>\n")
                .toUtf8();
    // Used without a null check, so entry 2142 has to stay in the catalogue. Its title does not
    // contain 少女, which keeps this link distinct from the hits for that word.
    const DemoSeries* hot = DemoCatalogue::byId(2142);
    page += QStringLiteral("<div class=\"hot\"><h3>本周热门</h3>\n<ul><li><h4><a href=\"").toUtf8() +
            seriesLink(hot->id) + "\">" + html(hot->title) + "</a></h4></li></ul></div>\n";
    return page;
}

QByteArray pageTail() {
    return QStringLiteral(
               "<div class=\"footer\"><a href=\"/about.html\">关于本站</a></div>\n</body>\n</html>\n")
        .toUtf8();
}

// The address cut into pieces, each written backwards: nothing in the page reads as a media address.
QByteArray scrambled(const QByteArray& address) {
    // Seven bytes at a time, the last piece being whatever is left: "abcdefghij" becomes
    // 'gfedcba','jih'. The script appended at the end turns each piece round again and joins them
    // in order. Reversing bytes and quoting them plainly works for ASCII addresses without an
    // apostrophe, as mediaAddress() builds them.
    QByteArray list;
    for (int at = 0; at < address.size(); at += 7) {
        QByteArray piece = address.mid(at, 7);
        std::reverse(piece.begin(), piece.end());
        list += (list.isEmpty() ? "'" : ",'") + piece + "'";
    }
    return "[" + list + "].map(function (s) { return s.split('').reverse().join(''); }).join('')";
}

ServedReply page(const QByteArray& body) {
    return body.isEmpty() ? ServedReply::notFound() : ServedReply::text(body, "text/html; charset=utf-8");
}

} // namespace

bool DemoSite3::serve(const ServedRequest& request, ServedReply* reply) {
    // Past this check the request counts as answered, so an unknown path gets a not-found reply
    // and true. It also keeps the /video/ paths apart from those of DemoSite1, which look the
    // same.
    if (request.host != host())
        return false;
    static const QRegularExpression series(QStringLiteral("^/detail/(\\d+)\\.html$"));
    // Series, road and episode in that order; the last two count from 1.
    static const QRegularExpression episode(QStringLiteral("^/play/(\\d+)-(\\d+)-(\\d+)\\.html$"));
    const QString path = QString::fromLatin1(request.path);
    if (request.path == "/search") {
        *reply = page(searchPage(QString::fromUtf8(request.queryValue("wd"))));
    } else if (request.path == "/player") {
        *reply = page(playerPage(request.queryValue("url")));
    } else if (request.path.startsWith("/video/")) {
        *reply = DemoSite1::media(request.path.mid(int(qstrlen("/video/"))));
    } else if (const auto m = series.match(path); m.hasMatch()) {
        *reply = page(seriesPage(m.captured(1).toInt()));
    } else if (const auto m = episode.match(path); m.hasMatch()) {
        *reply = page(episodePage(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()));
    } else {
        *reply = ServedReply::notFound();
    }
    return true;
}

QByteArray DemoSite3::searchPage(const QString& word) {
    const QList<DemoSeries> hits = DemoCatalogue::search(word);
    // The word goes in unescaped here because pageHead() escapes it; the heading below goes
    // straight into the body and so escapes it itself.
    QByteArray body = pageHead(QStringLiteral("搜索“%1”").arg(word));
    body +=
        QStringLiteral("<div class=\"result\"><h2>搜索“%1”，找到 %2 部</h2>\n<ul class=\"search-list\">\n")
            .arg(word.toHtmlEscaped())
            .arg(hits.size())
            .toUtf8();
    // Each hit links to its series twice, from the picture and from the heading, so collecting all
    // links of an item yields duplicates.
    for (const DemoSeries& s : hits) {
        const QByteArray link = seriesLink(s.id);
        body += "<li class=\"item\"><a class=\"pic\" href=\"" + link + "\"><img src=\"/cover/" +
                QByteArray::number(s.id) + ".png\" alt=\"" + html(s.title) + "\"></a>\n<h4><a href=\"" +
                link + "\">" + html(s.title) + "</a></h4>\n<p>" + html(s.area) + " " + html(s.time) + " " +
                html(s.latest) + "</p></li>\n";
    }
    // Without hits the list element is still there, empty and followed by a message, so a reader
    // finds the list with no items in it.
    if (hits.isEmpty())
        body += QStringLiteral("</ul>\n<p class=\"empty\">没有找到相关动漫</p>\n</div>\n").toUtf8();
    else
        body += "</ul>\n</div>\n";
    return body + pageTail();
}

QByteArray DemoSite3::seriesPage(int seriesId) {
    const DemoSeries* s = DemoCatalogue::byId(seriesId);
    if (!s)
        return {};
    QByteArray body = pageHead(s->title);
    body += "<div class=\"info\"><h1>" + html(s->title) + QStringLiteral("</h1>\n<p>地区：").toUtf8() +
            html(s->area) + QStringLiteral("　年代：").toUtf8() + html(s->time) + "</p></div>\n";
    body += QStringLiteral("<div class=\"play-tabs\"><ul class=\"tab-head\"><li class=\"on\">线路A</li>"
                           "<li>线路B</li></ul></div>\n<div class=\"play-list\">\n")
                .toUtf8();
    // The lists follow the order of the two tabs above and carry the ids road-1 and road-2. They
    // name the same episodes and differ only in the road number of the link. The gap that
    // DemoSite1 leaves in series 2145 is not applied here.
    for (int road = 1; road <= 2; ++road) {
        body += "<ul class=\"road\" id=\"road-" + QByteArray::number(road) + "\">\n";
        for (int n = 1; n <= s->episodes; ++n)
            body += "<li><a href=\"/play/" + QByteArray::number(seriesId) + "-" + QByteArray::number(road) +
                    "-" + QByteArray::number(n) + ".html\">" + DemoCatalogue::episodeName(n, s->episodes) +
                    "</a></li>\n";
        body += "</ul>\n";
    }
    return body + "</div>\n" + pageTail();
}

QByteArray DemoSite3::episodePage(int seriesId, int road, int episode) {
    const DemoSeries* s = DemoCatalogue::byId(seriesId);
    // The upper bound of 2 has to agree with the number of roads that seriesPage prints.
    if (!s || road < 1 || road > 2 || episode < 1 || episode > s->episodes)
        return {};
    QByteArray body = pageHead(s->title + QLatin1Char(' ') +
                               QString::fromUtf8(DemoCatalogue::episodeName(episode, s->episodes)));
    body += "<div class=\"player\">\n";
    const QByteArray address = mediaAddress(seriesId, road, episode);
    // Ordinary series name the address openly in the frame's query; it holds no "&", "#" or "%",
    // so it needs no encoding there. For the scripted series the address comes together only when
    // the script runs: road 1 then sets it as the video's source, while road 2 only requests it,
    // so there it shows up in the network traffic and not on the video element.
    if (seriesId != scriptedSeries()) {
        body += "<iframe src=\"/player?url=" + address +
                "\" width=\"100%\" height=\"480\" frameborder=\"0\" allowfullscreen></iframe>\n";
    } else if (road == 1) {
        body += "<video id=\"video\" controls></video>\n<script>\n(function () {\n"
                "  document.getElementById('video').src = " +
                scrambled(address) + ";\n})();\n</script>\n";
    } else {
        // As a stream player does: the playlist is fetched by script, the video gets a blob.
        body += "<video id=\"video\" controls></video>\n<script>\n(function () {\n"
                "  var xhr = new XMLHttpRequest();\n  xhr.open('GET', " +
                scrambled(address) + ");\n  xhr.send();\n})();\n</script>\n";
    }
    return body + "</div>\n" + pageTail();
}

QByteArray DemoSite3::playerPage(const QByteArray& address) {
    // A request without url gets not found instead of a player with no source.
    if (address.isEmpty())
        return {};
    // The address is written into an attribute, so it is escaped: an "&" in it becomes "&amp;" and
    // the browser reads it back unchanged.
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta "
           "charset=\"utf-8\">\n<title>player</title>\n</head>\n<body>\n"
           "<video src=\"" +
           QString::fromUtf8(address).toHtmlEscaped().toUtf8() +
           "\" controls width=\"100%\"></video>\n</body>\n</html>\n";
}

// Road 2 gives one and the same stream for all series and episodes. Road 1 shares DemoSite1's
// formula, so both sites play the same clip for an episode: series 2130, episode 1, has remainder
// 1 and gets sample-2.
QByteArray DemoSite3::mediaAddress(int seriesId, int road, int episode) {
    const QByteArray origin = "http://" + host();
    // The stream carries an ad of the demo's own before and after the episode, which its rule asks
    // to be cut.
    if (road == 2)
        return origin + "/video/hls-ads/index.m3u8";
    return origin + "/video/sample-" + QByteArray::number(1 + (seriesId + episode) % 3) + ".mp4";
}
