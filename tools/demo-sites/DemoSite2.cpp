/*
 * Generates a GBK site whose search, series and player pages and play-data scripts are chosen by
 * path in serve(). The series are the shared catalogue plus one title of this site's own, and the
 * clip links lead to DemoSite1's media host. Chinese text goes through gbk() before it joins the
 * page, while plain ASCII markup is appended directly because its bytes are the same in GBK. An
 * empty body from a builder ends as not found.
 */
#include "DemoSite2.h"

#include "DemoCatalogue.h"
#include "DemoSite1.h"
#include "DemoSites.h"

#include <QRegularExpression>
#include <QTextCodec>

namespace {

// Must stay clear of the catalogue's ids: byId returns the first match, so a shared id would hide
// this entry.
constexpr int kQuotedId = 2201;
// Anchors of the same shape as the hits follow them on every search page, so the page's count is
// what tells the two apart.
constexpr int kRecommended = 2;

QByteArray gbk(const QString& text) {
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

// The label says gb2312 while the bytes are GBK, which contains GB2312 and more. Browsers read
// that label as GBK; a strict GB2312 decoder can fail on the extra characters.
ServedReply gbkReply(const QByteArray& body) {
    return body.isEmpty() ? ServedReply::notFound() : ServedReply::text(body, "text/html; charset=gb2312");
}

// Appends to a copy, so the other sites do not see the extra title.
QList<DemoSeries> catalogue() {
    QList<DemoSeries> all = DemoCatalogue::all();
    all.append({kQuotedId, DemoSite2::quotedTitle(), QString(), QString(), QString(), QString(), 4});
    return all;
}

const DemoSeries* byId(int id) {
    // Static because the returned pointer leads into this list; with a local one it would dangle
    // after the return.
    static const QList<DemoSeries> all = catalogue();
    for (const DemoSeries& s : all)
        if (s.id == id)
            return &s;
    return nullptr;
}

QByteArray anchor(const DemoSeries& s) {
    return "<li><a href=\"/vod/" + QByteArray::number(s.id) + ".html\" target=\"_blank\"><img src=\"http://" +
           DemoSites::coverHost() + "/cover/" + QByteArray::number(s.id) + ".png\" alt=\"" + gbk(s.title) +
           "\" /></a></li>\n";
}

// Not padded, unlike DemoCatalogue::episodeName: the first episode is 第1集 here, whatever the
// count.
QString episodeName(int n) {
    return QStringLiteral("第%1集").arg(n);
}

} // namespace

QString DemoSite2::quotedTitle() {
    return QStringLiteral("少女\"乐队\"的'夏日'演唱会");
}

bool DemoSite2::serve(const ServedRequest& request, ServedReply* reply) {
    if (request.host != host())
        return false;
    static const QRegularExpression series(QStringLiteral("^/vod/(\\d+)\\.html$"));
    // More than one leading slash is accepted, as in //play/2130-1-5.html. The source number is
    // fixed at 1, since both sources on the series page link to the same players.
    static const QRegularExpression player(QStringLiteral("^/+play/(\\d+)-1-(\\d+)\\.html$"));
    static const QRegularExpression script(QStringLiteral("^/playdata/(\\d+)\\.js$"));
    const QString path = QString::fromLatin1(request.path);
    // The search word arrives as GBK bytes and has to be decoded as such; read as UTF-8, a Chinese
    // word would match nothing.
    if (request.path == "/search.asp") {
        *reply = gbkReply(
            searchPage(QTextCodec::codecForName("GBK")->toUnicode(request.queryValue("searchword"))));
    } else if (const auto m = series.match(path); m.hasMatch()) {
        *reply = gbkReply(seriesPage(m.captured(1).toInt()));
    } else if (const auto m = player.match(path); m.hasMatch()) {
        *reply = gbkReply(playerPage(m.captured(1).toInt(), m.captured(2).toInt()));
    } else if (const auto m = script.match(path); m.hasMatch()) {
        const QByteArray js = playData(m.captured(1).toInt());
        *reply = js.isEmpty() ? ServedReply::notFound() : ServedReply::text(js, "application/javascript");
    } else {
        *reply = ServedReply::notFound();
    }
    return true;
}

QByteArray DemoSite2::searchPage(const QString& word) {
    const QString w = word.trimmed();
    QList<DemoSeries> hits;
    QList<DemoSeries> others;
    // Splits the catalogue in two, so that a recommended title is not also a hit. A blank word
    // makes no hits.
    for (const DemoSeries& s : catalogue())
        (!w.isEmpty() && s.title.contains(w, Qt::CaseInsensitive) ? hits : others).append(s);
    // The count covers the hits alone: "demo" finds one title, so the page says 1 yet holds three
    // anchors of the same shape.
    QByteArray page =
        gbk(QStringLiteral("<html><head><meta charset=\"gb2312\"><title>搜索结果</title></head><body>\n"
                           "<div class=\"count\">共查到<em> %1 </em>部动漫</div>\n<ul class=\"hits\">\n")
                .arg(hits.size()));
    for (const DemoSeries& s : hits)
        page += anchor(s);
    page += gbk(QStringLiteral("</ul>\n<h2>热门推荐</h2>\n<ul class=\"hot\">\n"));
    for (int i = 0; i < kRecommended && i < others.size(); ++i)
        page += anchor(others.at(i));
    return page + "</ul>\n</body></html>\n";
}

QByteArray DemoSite2::seriesPage(int seriesId) {
    const DemoSeries* s = byId(seriesId);
    if (!s)
        return {};
    QByteArray page =
        gbk(QStringLiteral("<html><head><meta charset=\"gb2312\"><title>%1</title></head><body>\n")
                .arg(s->title.toHtmlEscaped()));
    // Every play source lists the same episodes again.
    for (int source = 1; source <= 2; ++source) {
        // Both sources print identical links, so a series of 12 episodes shows 24 anchors for 12
        // addresses.
        page += gbk(QStringLiteral("<h3>播放线路%1</h3>\n<ul>\n").arg(source));
        for (int n = 1; n <= s->episodes; ++n)
            page += "<li><a title='" + gbk(episodeName(n)) + "' href='/play/" + QByteArray::number(seriesId) +
                    "-1-" + QByteArray::number(n) + ".html' target=\"_blank\">" + gbk(episodeName(n)) +
                    "</a></li>\n";
        page += "</ul>\n";
    }
    return page + "</body></html>\n";
}

QByteArray DemoSite2::playerPage(int seriesId, int episode) {
    const DemoSeries* s = byId(seriesId);
    if (!s || episode < 1 || episode > s->episodes)
        return {};
    // The number after the question mark names the episode, but playData returns the whole series
    // whichever it is.
    return gbk(QStringLiteral("<html><head><meta charset=\"gb2312\"><title>%1 %2</title>\n")
                   .arg(s->title.toHtmlEscaped(), episodeName(episode))) +
           "<script type=\"text/javascript\" src=\"/playdata/" + QByteArray::number(seriesId) + ".js?" +
           QByteArray::number(episode) +
           "\"></script>\n</head><body><div id=\"player\"></div></body></html>\n";
}

QByteArray DemoSite2::playData(int seriesId) {
    const DemoSeries* s = byId(seriesId);
    if (!s)
        return {};
    // Each link ends in "$mp4", which the program drops.
    QByteArray list;
    // An entry is a quoted name, address and type joined by "$"; for series 2201, episode 1, the
    // remainder of 2202 by 3 is 0, so it names sample-1.mp4.
    for (int n = 1; n <= s->episodes; ++n)
        list += "'" + gbk(episodeName(n)) + "$http://" + DemoSite1::mediaHost() + "/video/sample-" +
                QByteArray::number(1 + (seriesId + n) % 3) + ".mp4$mp4',";
    // Drops the comma after the last entry.
    list.chop(1);
    // The outer array holds one source, a name with its entries. The marks <from> and <pos> go out
    // literally, for the reader of the script to fill in.
    return "var VideoListJson=[['demo',[" + list + "]]],urlinfo='http://" + host() + "/play/" +
           QByteArray::number(seriesId) + "-1-<from>-<pos>.html';\n";
}
