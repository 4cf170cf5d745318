/*
 * Builds a catalogue site from DemoCatalogue and reads its sample clips from disk; serve() picks
 * the reply by path. A client goes from the series page to an episode page, from there to the
 * /playdata/ script, hands one of that script's candidates to the resolver as url, and gets back a
 * media address that media() answers. The page builders return an empty array for an unknown
 * series or episode, and serve() makes a not-found reply of it.
 */
#include "DemoSite1.h"

#include "DemoCatalogue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef LUMORA_DEMO_MEDIA_DIR
// This fallback is relative, so it is looked up from the process's working directory.
#define LUMORA_DEMO_MEDIA_DIR "media"
#endif

namespace {

const QByteArray kSiteHost = "www.anime-site1.com";

QByteArray html(const QString& text) {
    return text.toHtmlEscaped().toUtf8();
}

// A 37-character resource identifier: the four-digit series id, "_" and 32 hex digits.
QByteArray resourceId(int seriesId, int episode) {
    // The hash depends on nothing but the two numbers, so an episode keeps its identifier from run
    // to run. The dash keeps pairs apart: without it 213 with 45 and 2134 with 5 would share a
    // seed.
    const QByteArray seed = QByteArray::number(seriesId) + "-" + QByteArray::number(episode);
    // Padding and right(4) hold the prefix at four digits: 42 becomes 0042, and a longer id keeps
    // its last four.
    return QByteArray::number(seriesId).rightJustified(4, '0').right(4) + "_" +
           QCryptographicHash::hash(seed, QCryptographicHash::Md5).toHex();
}

QByteArray mediaAddress(const QByteArray& path) {
    return "http://" + DemoSite1::mediaHost() + "/video/" + path;
}

// Episodes whose only candidates are blank: the resolver has nothing to answer for them.
bool blankOnly(int seriesId, int episode) {
    // Episode 4 is the last one of series 2144; the three before it get ordinary candidates.
    return seriesId == 2144 && episode == 4;
}

} // namespace

// Affects the printed list alone: episodePage and playData still answer for the episode named
// here.
QList<int> DemoSite1::unlisted(int seriesId) {
    if (seriesId == 2145)
        return {4};
    return {};
}

QString DemoSite1::mediaFolder() {
    return QString::fromUtf8(LUMORA_DEMO_MEDIA_DIR);
}

bool DemoSite1::serve(const ServedRequest& request, ServedReply* reply) {
    // The patterns are anchored at both ends, so /acg/2130/ is a series page but /acg/2130 is not.
    // A number too long for an int becomes 0 in toInt(), which is no catalogue id and ends as not
    // found.
    static const QRegularExpression series(QStringLiteral("^/acg/(\\d+)/$"));
    static const QRegularExpression episode(QStringLiteral("^/acg/(\\d+)/(\\d+)\\.html$"));
    static const QRegularExpression script(QStringLiteral("^/playdata/(\\d+)\\.js$"));
    // Other demo services may use the same paths on their own hosts.
    if (!request.host.endsWith("anime-site1.com") && request.host != "127.0.0.1" &&
        request.host != "localhost")
        return false;
    const QString path = QString::fromLatin1(request.path);

    if (request.path == "/testapi888.php") {
        *reply = resolve(request);
        return true;
    }
    // The prefix is cut off here and media() puts its own video/ back, so /video/hls/index.m3u8
    // arrives there as hls/index.m3u8.
    if (request.path.startsWith("/video/")) {
        *reply = media(request.path.mid(int(qstrlen("/video/"))));
        return true;
    }
    if (const auto m = series.match(path); m.hasMatch()) {
        const QByteArray page = seriesPage(m.captured(1).toInt());
        *reply =
            page.isEmpty() ? ServedReply::notFound() : ServedReply::text(page, "text/html; charset=utf-8");
        return true;
    }
    if (const auto m = episode.match(path); m.hasMatch()) {
        // The raw header is used because it carries the port if the client named one. A page
        // fetched through the loopback address then points its script at that same address and
        // port; without a header the site's own name stands in.
        QByteArray host = request.header("Host");
        if (host.isEmpty())
            host = kSiteHost;
        const QByteArray page = episodePage(m.captured(1).toInt(), m.captured(2).toInt(), host);
        *reply =
            page.isEmpty() ? ServedReply::notFound() : ServedReply::text(page, "text/html; charset=utf-8");
        return true;
    }
    if (const auto m = script.match(path); m.hasMatch()) {
        const QByteArray js = playData(m.captured(1).toInt());
        *reply = js.isEmpty() ? ServedReply::notFound() : ServedReply::text(js, "application/javascript");
        return true;
    }
    // Unlike DemoSite2 and DemoSite3, an unknown path on a matching host is left to the caller
    // instead of being answered as not found.
    return false;
}

QByteArray DemoSite1::seriesPage(int seriesId) {
    const DemoSeries* s = DemoCatalogue::byId(seriesId);
    if (!s)
        return {};
    const QByteArray id = QByteArray::number(seriesId);
    const QList<int> gaps = unlisted(seriesId);
    QByteArray page;
    page += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
            html(s->title) + " - 在线观看</title>\n</head>\n<body>\n";
    page += "<div class=\"nav\"><a href=\"/\">首页</a> <a href=\"/acg/\">动漫</a></div>\n";
    page += "<div class=\"info\">\n<h1>" + html(s->title) + "</h1>\n<p>地区：" + html(s->area) + "　年代：" +
            html(s->time) + "</p>\n<p>主演：" + html(s->star) + "</p>\n";
    // The same link as the list's, so the first one of a number always carries the right name.
    page += "<p>最新：<a href=\"/acg/" + id + "/" + QByteArray::number(s->episodes) + ".html\">" +
            DemoCatalogue::episodeName(s->episodes, s->episodes) + "</a></p>\n</div>\n";
    page += "<div class=\"playlist\">\n<h2>播放列表</h2>\n<ul>\n";
    // A skipped number does not shift the later ones: series 2145 lists 1, 2, 3, 5 and so on to 9,
    // with name and link still agreeing.
    for (int n = 1; n <= s->episodes; ++n) {
        if (gaps.contains(n))
            continue;
        page += "<li><a href=\"/acg/" + id + "/" + QByteArray::number(n) + ".html\">" +
                DemoCatalogue::episodeName(n, s->episodes) + "</a></li>\n";
    }
    page += "</ul>\n</div>\n<div class=\"related\"><h2>相关推荐</h2>\n";
    // These links end after the series id, which tells them apart from the episode links above.
    for (const DemoSeries& other : DemoCatalogue::all())
        if (other.id != seriesId)
            page += "<a href=\"/acg/" + QByteArray::number(other.id) + "/\">" + html(other.title) + "</a>\n";
    page += "</div>\n</body>\n</html>\n";
    return page;
}

QByteArray DemoSite1::episodePage(int seriesId, int episode, const QByteArray& host) {
    const DemoSeries* s = DemoCatalogue::byId(seriesId);
    // Episodes count from 1 up to and including the series' count, so for 12 episodes both 0 and
    // 13 give an empty page.
    if (!s || episode < 1 || episode > s->episodes)
        return {};
    const QByteArray id = QByteArray::number(seriesId);
    QByteArray page;
    page += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
            html(s->title) + " " + DemoCatalogue::episodeName(episode, s->episodes) + "</title>\n";
    // Written as the site writes it: an absolute address right after </head>.
    page += "</head><script type=\"text/javascript\" src=\"http://" + host + "/playdata/" + id +
            ".js\"></script>\n";
    page += "<body>\n<div id=\"player\"></div>\n<script type=\"text/javascript\">var pn=" +
            QByteArray::number(episode) + ";</script>\n</body>\n</html>\n";
    return page;
}

// Every episode gets candidates in several lists, so that each suffix priority wins somewhere:
// a resource identifier (1), .mp4 (2), .m3u8 (3), .html (4), anything else (5) and blanks (6).
QByteArray DemoSite1::playData(int seriesId) {
    const DemoSeries* s = DemoCatalogue::byId(seriesId);
    if (!s)
        return {};
    const QByteArray id = QByteArray::number(seriesId);
    // One slot for each candidate position, filled across all episodes: slot 0 becomes playarr,
    // slot 1 playarr_1, slot 2 playarr_2. The loop below indexes this array by position, so a case
    // with more than five candidates would write past its end.
    QByteArray lists[5];
    for (int n = 1; n <= s->episodes; ++n) {
        const QByteArray num = QByteArray::number(n);
        const QByteArray ids = resourceId(seriesId, n);
        // The remainder spreads the episodes over three clips: for series 2130, episode 1 gives
        // 2131 % 3 = 1 and so sample-2, episode 2 gives sample-3 and episode 3 sample-1.
        const QByteArray mp4 = mediaAddress("sample-" + QByteArray::number(1 + (seriesId + n) % 3) + ".mp4");
        const QByteArray m3u8 = mediaAddress("hls/index.m3u8");
        const QByteArray share = "http://" + kSiteHost + "/share/" + id + "-" + num + ".html";
        const QByteArray other = "vid" + id + "x" + num;
        QList<QByteArray> c; // in list order
        if (blankOnly(seriesId, n)) {
            c = {" ", ""};
        } else {
            // The same clip with its suffix in capitals, which is recognised only if the case of
            // the suffix is ignored, as resolve() does.
            QByteArray mp4Upper = mp4;
            mp4Upper.replace(".mp4", ".MP4");
            // Episodes 1 to 6 take the six cases in turn and episode 7 starts again. In each case
            // the best candidate by the priorities above is not the first, so taking the first
            // list blindly gives another answer: episode 1 has its identifier second, episode 2
            // its .mp4 third. A series with fewer than six episodes does not reach all the cases.
            switch ((n - 1) % 6) {
            case 0:
                c = {mp4, ids, m3u8};
                break;
            case 1:
                c = {share, m3u8, mp4};
                break;
            case 2:
                c = {share, m3u8, ""};
                break;
            case 3:
                c = {other, share};
                break;
            case 4:
                c = {" ", other};
                break;
            default:
                c = {"", mp4Upper, mp4};
                break;
            }
        }
        // A blank candidate still gets its line, so episode 5 yields playarr[5]=" ,hd,0"; in the
        // first list.
        for (int list = 0; list < c.size(); ++list)
            lists[list] += "playarr" + (list ? "_" + QByteArray::number(list) : QByteArray()) + "[" + num +
                           "]=\"" + c[list] + ",hd,0\";\n";
    }
    // The episode page loads this script before its own var pn, so pn is undefined at this point
    // and becomes 1 until the page sets the real number.
    QByteArray js = "var pn=pn||1;\nvar title=\"" + html(s->title) + "\";\n";
    // Each array has to be declared ahead of the assignments gathered for it. Positions that no
    // episode filled are left out altogether.
    for (int list = 0; list < 5; ++list) {
        if (lists[list].isEmpty())
            continue;
        js += "var playarr" + (list ? "_" + QByteArray::number(list) : QByteArray()) + "=new Array();\n" +
              lists[list];
    }
    js += "var playlist_count=" + QByteArray::number(s->episodes) + ";\n";
    return js;
}

ServedReply DemoSite1::resolve(const ServedRequest& request) {
    // Trimming makes a candidate of spaces equal to a missing one; both get code 404 inside the
    // JSON.
    const QString suffix = QString::fromUtf8(request.queryValue("url")).trimmed();
    QByteArray json;
    if (suffix.isEmpty()) {
        json = "{\"code\":404,\"msg\":\"not found\"}";
    } else {
        QByteArray address;
        const QString lower = suffix.toLower();
        if (lower.endsWith(QLatin1String(".m3u8"))) {
            address = mediaAddress("hls/index.m3u8");
        } else if (lower.startsWith(QLatin1String("http://")) && lower.endsWith(QLatin1String(".mp4"))) {
            // Lower case matters here: an address ending in .MP4 comes back as .mp4, the spelling
            // that the sample addresses use.
            address = lower.toUtf8();
        } else {
            // Identifiers, .html links and other text end here. The character sum ties each suffix
            // to one fixed clip: "ab" gives 97 + 98 = 195, remainder 0, hence sample-1.
            int sum = 0;
            for (const QChar c : suffix)
                sum += c.unicode();
            address = mediaAddress("sample-" + QByteArray::number(1 + sum % 3) + ".mp4");
        }
        // The service escapes every slash, as PHP's json_encode does.
        json = "{\"code\":200,\"msg\":\"success\",\"url\":\"" + address.replace("/", "\\/") +
               "\",\"type\":\"" + (address.endsWith(".m3u8") ? "m3u8" : "mp4") + "\"}";
    }
    ServedReply reply = ServedReply::text(json, "application/json; charset=utf-8");
    reply.gzip = true;
    return reply;
}

ServedReply DemoSite1::media(const QByteArray& path) {
    // Decoding comes first so that an encoded ".." meets the check below in its plain form.
    // DemoSite3 calls this method for its own /video/ paths too.
    const QString relative = QString::fromUtf8(QByteArray::fromPercentEncoding(path));
    if (relative.isEmpty() || relative.contains(QLatin1String("..")) || relative.startsWith(QLatin1Char('/')))
        return ServedReply::notFound();
    QFile file(QDir(mediaFolder()).filePath(QStringLiteral("video/") + relative));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return ServedReply::notFound();
    // Suffixes are compared with case here, and an unlisted one keeps this general type.
    QByteArray type = "application/octet-stream";
    if (relative.endsWith(QLatin1String(".mp4")))
        type = "video/mp4";
    else if (relative.endsWith(QLatin1String(".m3u8")))
        type = "application/vnd.apple.mpegurl";
    else if (relative.endsWith(QLatin1String(".ts")))
        type = "video/mp2t";
    // The file is read into memory whole; text() carries the clip's raw bytes here as well.
    return ServedReply::text(file.readAll(), type);
}
