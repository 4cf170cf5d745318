#include "sources/CrawlInterfaces/CrawlImpl_02.h"

#include "jobs/Failure.h"
#include "base/TextCodecs.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <climits>

CrawlImpl_02::CrawlImpl_02(const NetContext& net) : m_net(net) {
    // What the sites' replies name is a stranger's; the endpoints themselves are the user's.
    for (HttpOptions* o : {&m_net.http.page, &m_net.http.resolver, &m_net.http.cover})
        o->addressPolicy = m_net.endpoints.strangerPolicy();
}

QString CrawlImpl_02::page(const QString& url, const QString& what) const {
    return gbkText(fetch(m_net.http.page, url, browserHeaders(BROWSER_UA_2)).body,
                   QStringLiteral("%1不是有效的 GBK 文本：%2").arg(what, url));
}

QString CrawlImpl_02::search(const QString& searchword) const {
    QByteArray gbk;
    if (!TextCodecs::encodeGbk(searchword, &gbk))
        throw Failure(QStringLiteral("搜索词含有 GBK 无法表示的字符：%1").arg(searchword));
    const QString url = m_net.endpoints.SITE2_ORIGIN + QStringLiteral("/search.asp?searchword=") +
                        QString::fromLatin1(HttpClient::percentEncode(gbk, "-._~/", false));
    const QString text =
        gbkText(fetchByPost(m_net.http.page, url, QByteArray(), browserHeaders(BROWSER_UA_2)).body,
                QStringLiteral("搜索页面不是有效的 GBK 文本"));

    return searchHits(text, m_net.endpoints.SITE2_ORIGIN);
}

QString CrawlImpl_02::searchHits(const QString& text, const QString& origin) {
    const QVector<QStringList> count =
        scanGaps(text, {QStringLiteral("查到<em>"), QStringLiteral("</em>部动漫")}, 1);
    if (count.isEmpty())
        throw Failure(QStringLiteral("搜索页面中没有结果数"));
    // Digits only: a sign or a fraction is no count of hits.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString countText = count.first().first().trimmed();
    bool ok = false;
    const qlonglong wanted = countText.toLongLong(&ok);
    if (!digits.match(countText).hasMatch() || !ok)
        throw Failure(QStringLiteral("搜索页面的结果数不是整数：%1").arg(countText));

    const QVector<QStringList> hits =
        scanGaps(text,
                 {QStringLiteral("<a href=\""), QStringLiteral("\" target=\"_blank\"><img src=\""),
                  QStringLiteral("\" alt=\""), QStringLiteral("\" /></a>")},
                 wanted < INT_MAX ? int(wanted) : -1);
    if (hits.size() < wanted)
        throw Failure(QStringLiteral("搜索页面报告 %1 部，只找到 %2 部").arg(wanted).arg(hits.size()));

    // nlohmann escapes whatever a title holds; ordered_json keeps url, cover, title in this order.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const QStringList& hit : hits) {
        nlohmann::ordered_json object;
        object["url"] = (origin + hit.at(0)).toStdString();
        object["cover"] = hit.at(1).toStdString();
        object["title"] = hit.at(2).toStdString();
        array.push_back(std::move(object));
    }
    return QString::fromStdString(array.dump());
}

QList<SearchItem> CrawlImpl_02::parseSearchResult(const nlohmann::json& json) const {
    return titledRecords(json);
}

QList<CrawlImpl_02::EpisodePair> CrawlImpl_02::trimList(const QList<EpisodePair>& obj) {
    QList<EpisodePair> kept;
    for (const EpisodePair& pair : obj) {
        if (!kept.isEmpty() && pair.second == kept.first().second)
            break;
        kept.append(pair);
    }
    return kept;
}

EpisodeTable CrawlImpl_02::episodes(const QString& url) const {
    const QList<EpisodePair> kept = episodeList(page(url, QStringLiteral("剧集页面")));

    // Joined as the site writes it: an href with a leading "/" gives a double slash.
    const QString playerUrl = m_net.endpoints.SITE2_ORIGIN + QStringLiteral("/") + kept.first().first;
    const QString script = playDataPath(page(playerUrl, QStringLiteral("播放页面")));
    const HttpResponse data =
        fetch(m_net.http.page, m_net.endpoints.SITE2_ORIGIN + QStringLiteral("/playdata") + script,
              browserHeaders(BROWSER_UA_2));
    const QStringList links = playLinks(data.body, data.contentType, kept.size());

    EpisodeTable table;
    for (int i = 0; i < kept.size(); ++i)
        table.insert(i + 1, qMakePair(kept.at(i).second, links.at(i)));
    return table;
}

QList<CrawlImpl_02::EpisodePair> CrawlImpl_02::episodeList(const QString& series) {
    QList<EpisodePair> pairs;
    const QVector<QStringList> entries =
        scanGaps(series, {QStringLiteral("<li><a title='"), QStringLiteral("' href='"),
                          QStringLiteral("' target=\"_blank\">"), QStringLiteral("</a></li>")});
    for (const QStringList& entry : entries)
        pairs.append(qMakePair(entry.at(1), entry.at(2)));
    const QList<EpisodePair> kept = trimList(pairs);
    if (kept.isEmpty())
        throw Failure(QStringLiteral("剧集页面中没有剧集"));
    return kept;
}

QString CrawlImpl_02::playDataPath(const QString& player) {
    const QVector<QStringList> script = scanGaps(
        player,
        {QStringLiteral("<script type=\"text/javascript\" src=\"/playdata"), QStringLiteral("\"></script>")},
        1);
    if (script.isEmpty())
        throw Failure(QStringLiteral("播放页面中没有播放数据脚本"));
    return script.first().first();
}

QStringList CrawlImpl_02::playLinks(const QByteArray& script, const QByteArray& contentType, int count) {
    // The links are ASCII; a script that declares UTF-8 is read so, any other as the site's GBK.
    const bool utf8 = contentType.toLower().contains("charset=utf-8");
    const QString js =
        (utf8 ? QTextCodec::codecForName("UTF-8") : QTextCodec::codecForName("GBK"))->toUnicode(script);
    const QVector<QStringList> links = scanGaps(js, {QStringLiteral("http"), QStringLiteral("'")}, count);
    if (links.size() < count)
        throw Failure(QStringLiteral("播放数据中只有 %1 个链接，少于 %2 集").arg(links.size()).arg(count));
    QStringList out;
    out.reserve(links.size());
    for (const QStringList& link : links)
        out.append(QStringLiteral("http") + link.first());
    return out;
}

EpisodeTable CrawlImpl_02::detail(const LogSink& func, const QString& url) const {
    try {
        return episodes(url);
    } catch (const std::exception&) {
        if (func) {
            func(QStringLiteral("暂无信息！"));
            func(QStringLiteral("暂无信息！"));
        }
        return {};
    }
}

QString CrawlImpl_02::getVideoUrl(const QString& url) const {
    // Four characters, not four UTF-16 units: a surrogate pair is never split.
    int end = url.size();
    for (int i = 0; i < 4 && end > 0; ++i)
        end -= (end >= 2 && url.at(end - 1).isLowSurrogate() && url.at(end - 2).isHighSurrogate()) ? 2 : 1;
    return url.left(end);
}

void CrawlImpl_02::getAllLinks(const std::shared_ptr<EpisodeTable>&, const LogSink&,
                               const NameWriter&) const {}
