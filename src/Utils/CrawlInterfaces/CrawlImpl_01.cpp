#include "Utils/CrawlInterfaces/CrawlImpl_01.h"

#include "Failure.h"
#include "Utils/TextCodecs.h"
#include "net/HttpClient.h"

CrawlImpl_01::CrawlImpl_01(const Endpoints& endpoints) : m_endpoints(endpoints) {}

static HttpClient clientFor(const Endpoints& e) {
    HttpOptions options = HttpOptions::defaults();
    options.proxy = e.proxy;
    return HttpClient(options);
}

QString CrawlImpl_01::search(const QString& searchword) const {
    const QString url = m_endpoints.URL + QStringLiteral("?top=10&q=") + QString::fromLatin1(HttpClient::formEncode(searchword)) +
                        QStringLiteral("&dect=0");
    const HttpResponse response = clientFor(m_endpoints).get(url);
    QByteArray body = response.body;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QString text;
    if (!TextCodecs::decodeUtf8Strict(body, &text))
        throw Failure(QStringLiteral("搜索结果不是有效的 UTF-8 文本"));
    return text.trimmed();
}

static QString field(const nlohmann::json& element, const char* key) {
    const auto it = element.find(key);
    if (it == element.end())
        throw Failure(QStringLiteral("搜索结果缺少键 %1").arg(QString::fromLatin1(key)));
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_null())
        return QString();
    // Numbers and the like keep their JSON spelling.
    return QString::fromStdString(it->dump());
}

QList<SearchItem> CrawlImpl_01::parseSearchResult(const nlohmann::json& json) const {
    if (!json.is_array())
        throw Failure(QStringLiteral("搜索结果不是数组"));
    QList<SearchItem> items;
    items.reserve(int(json.size()));
    for (const auto& element : json) {
        if (!element.is_object())
            throw Failure(QStringLiteral("搜索结果的元素不是对象"));
        SearchItem item;
        item.url = field(element, "url");
        item.cover = field(element, "thumb");
        item.title = field(element, "title");
        item.latest = field(element, "lianzaijs");
        item.area = field(element, "area");
        item.time = field(element, "time");
        item.stars = field(element, "star");
        if (item.url.size() >= 2 && item.url.startsWith(QLatin1Char('/')) && item.url.endsWith(QLatin1Char('/')) &&
            !item.url.contains(QLatin1Char('\n')) && !item.url.contains(QLatin1Char('\r')))
            item.url = m_endpoints.SITE1_ORIGIN + item.url;
        items.append(item);
    }
    return items;
}

EpisodeTable CrawlImpl_01::detail(const LogSink&, const QString&) const {
    throw Failure(QStringLiteral("剧集列表尚不可用"));
}

QString CrawlImpl_01::getVideoUrl(const QString&) const {
    throw Failure(QStringLiteral("链接解析尚不可用"));
}

void CrawlImpl_01::getAllLinks(const EpisodeTable&, const LogSink&) const {
    throw Failure(QStringLiteral("链接抓取尚不可用"));
}
