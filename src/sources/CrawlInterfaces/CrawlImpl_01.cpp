#include "sources/CrawlInterfaces/CrawlImpl_01.h"

#include "jobs/Failure.h"
#include "sources/CrawlInterfaces/EpisodeScan.h"
#include "base/TextCodecs.h"
#include "net/HttpClient.h"

#include <QDateTime>
#include <QRegularExpression>

CrawlImpl_01::CrawlImpl_01(const NetContext& net) : m_net(net) {
    // What the sites' replies name is a stranger's; the endpoints themselves are the user's.
    for (HttpOptions* o : {&m_net.http.page, &m_net.http.resolver, &m_net.http.cover})
        o->addressPolicy = m_net.endpoints.strangerPolicy();
}

QString CrawlImpl_01::search(const QString& searchword) const {
    const QString url = m_net.endpoints.URL + QStringLiteral("?top=10&q=") +
                        QString::fromLatin1(HttpClient::formEncode(searchword)) + QStringLiteral("&dect=0");
    QByteArray body = fetch(m_net.http.page, url).body;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    return utf8Text(body, QStringLiteral("搜索结果不是有效的 UTF-8 文本")).trimmed();
}

QList<SearchItem> CrawlImpl_01::parseSearchResult(const nlohmann::json& json) const {
    return searchRecords(json, [this](const nlohmann::json& element) {
        SearchItem item;
        item.url = textField(element, "url");
        item.cover = textField(element, "thumb");
        item.title = textField(element, "title");
        item.latest = textField(element, "lianzaijs");
        item.area = textField(element, "area");
        item.time = textField(element, "time");
        item.stars = textField(element, "star");
        if (item.url.size() >= 2 && item.url.startsWith(QLatin1Char('/')) &&
            item.url.endsWith(QLatin1Char('/')) && !item.url.contains(QLatin1Char('\n')) &&
            !item.url.contains(QLatin1Char('\r')))
            item.url = m_net.endpoints.SITE1_ORIGIN + item.url;
        return item;
    });
}

EpisodeTable CrawlImpl_01::detail(const LogSink& func, const QString& url) const {
    const int com = url.indexOf(QStringLiteral("com"));
    if (com < 0)
        throw Failure(QStringLiteral("剧集地址中没有 com：%1").arg(url));
    const QString path = url.mid(com + 3);

    const QStringList names = getEpisodeDir(getHtmlSrc(url), path);
    if (func) {
        func(QStringLiteral("正在获取总集数（含备用链接，结果可能比正片集数多）"));
        func(QStringLiteral("正在获取js文件..."));
    }
    const QStringList links = getJsonLinkDir(getJsSrc(url), names.size());

    EpisodeTable table;
    for (int i = 0; i < names.size(); ++i)
        table.insert(i + 1, qMakePair(names.at(i), links.at(i)));
    return table;
}

QString CrawlImpl_01::getHtmlSrc(const QString& url) const {
    return utf8Text(fetch(m_net.http.page, url, browserHeaders(BROWSER_UA_1)).body,
                    QStringLiteral("剧集页面不是有效的 UTF-8 文本：%1").arg(url));
}

QStringList CrawlImpl_01::getEpisodeDir(const QString& src, const QString& path) const {
    return EpisodeScan::names(src, path);
}

QString CrawlImpl_01::getJsSrc(const QString& url) const {
    const HttpHeaders headers = browserHeaders(BROWSER_UA_1);
    const QString page =
        QString::fromUtf8(fetch(m_net.http.page, url + QStringLiteral("1.html"), headers).body);
    const std::optional<QString> script = scriptAddress(page);
    if (!script)
        throw Failure(QStringLiteral("第 1 集页面中没有播放数据脚本：%1").arg(url));
    // Fetched as written: the page gives an absolute address.
    return QString::fromUtf8(fetch(m_net.http.page, *script, headers).body);
}

std::optional<QString> CrawlImpl_01::scriptAddress(const QString& page) {
    static const QString open = QStringLiteral("</head><script type=\"text/javascript\" src=\"");
    static const QString close = QStringLiteral("\"></script>");
    // The shortest capture ends at the first closing after the opening, unless a line ends first
    // (the pattern's "." stops at a line feed). Both positions only move forward.
    int closeAt = -1;
    int lineEnd = -1;
    for (int at = page.indexOf(open); at >= 0; at = page.indexOf(open, at + 1)) {
        const int start = at + open.size();
        if (closeAt < start && (closeAt = page.indexOf(close, start)) < 0)
            return std::nullopt;
        if (lineEnd < start && (lineEnd = page.indexOf(QLatin1Char('\n'), start)) < 0)
            lineEnd = page.size();
        if (closeAt < lineEnd)
            return page.mid(start, closeAt - start);
    }
    return std::nullopt;
}

QStringList CrawlImpl_01::getJsonLinkDir(const QString& jsSrc, int num) const {
    const QVector<QStringList> candidates = EpisodeScan::candidates(jsSrc, num);
    QStringList links;
    links.reserve(candidates.size());
    for (const QStringList& list : candidates) {
        QString suffix;
        int priority = getSuffixPriority(suffix);
        for (const QString& candidate : list) {
            const int p = getSuffixPriority(candidate);
            if (p < priority) {
                suffix = candidate;
                priority = p;
            }
        }
        links.append(m_net.endpoints.RESOLVER1_URL + QStringLiteral("?time=") +
                     QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral("&url=") + suffix);
    }
    return links;
}

int CrawlImpl_01::getSuffixPriority(const QString& suffix) {
    const QString s = suffix.trimmed();
    if (s.isEmpty())
        return 6;
    if (s.size() == 37 && s.at(4) == QLatin1Char('_'))
        return 1;
    const QString lower = s.toLower();
    if (lower.endsWith(QLatin1String(".mp4")))
        return 2;
    if (lower.endsWith(QLatin1String(".m3u8")))
        return 3;
    if (lower.endsWith(QLatin1String(".html")))
        return 4;
    return 5;
}

// Suffixes go into the link raw. On the way out blanks and control characters (which the HTTP client
// refuses in an address) and non-ASCII letters are percent-encoded as UTF-8; printable ASCII stays.
static QString sendable(const QString& url) {
    static const QByteArray printable = QByteArrayLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    return QString::fromLatin1(HttpClient::percentEncode(url.toUtf8(), printable, false));
}

QString CrawlImpl_01::getVideoUrl(const QString& url) const {
    const HttpHeaders headers = {
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json, text/javascript, */*; q=0.01")},
        {QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate")},
        {QByteArrayLiteral("Accept-Language"),
         QByteArrayLiteral("zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6")},
        {QByteArrayLiteral("Connection"), QByteArrayLiteral("keep-alive")},
        {QByteArrayLiteral("Host"), m_net.endpoints.RESOLVER1_HOST.toUtf8()},
        {QByteArrayLiteral("Origin"), m_net.endpoints.PLAYER1_ORIGIN.toUtf8()},
        {QByteArrayLiteral("Referer"),
         (m_net.endpoints.PLAYER1_ORIGIN + QStringLiteral("/1717yun/mytest.php?url=")).toUtf8()},
        {QByteArrayLiteral("User-Agent"), QByteArray(BROWSER_UA_1)},
    };
    return videoUrlFromReply(QString::fromUtf8(fetch(m_net.http.resolver, sendable(url), headers).body));
}

QString CrawlImpl_01::videoUrlFromReply(const QString& reply) {
    static const QString pattern = QStringLiteral("\"url\":\"(.*?)\"");
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(reply);
    if (!m.hasMatch())
        throw Failure(QStringLiteral("解析服务的回复中没有视频地址"));
    return m.captured(1).remove(QLatin1Char('\\'));
}

void CrawlImpl_01::getAllLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                               const NameWriter& rename) const {
    grabLinks(result, func, rename);
}
