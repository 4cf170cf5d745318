#include "sources/CrawlInterfaces/RuleAdapter.h"

#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "rules/MediaFinder.h"
#include "rules/RuleFile.h"

#include <QTextCodec>
#include <QUrl>

RuleAdapter::RuleAdapter(const Rule& rule, const NetContext& net, const QString& resolverPath)
    : m_rule(rule), m_net(net), m_resolverPath(resolverPath) {}

QByteArray RuleAdapter::userAgent() const {
    return m_rule.userAgent.isEmpty() ? QByteArray(DEFAULT_UA) : m_rule.userAgent.toUtf8();
}

QByteArray RuleAdapter::referer() const {
    return m_rule.referer.toUtf8();
}

HttpHeaders RuleAdapter::pageHeaders() const {
    // As a browser on the site would ask; the rule's own user agent and referer are the video's.
    HttpHeaders headers = browserHeaders(DEFAULT_UA);
    headers.append({QByteArrayLiteral("Referer"), m_rule.baseURL.toUtf8()});
    return headers;
}

RuleAdapter::Request RuleAdapter::searchRequest(const QString& searchword) const {
    // The site's own encoding when the rule names one: such sites read their form in it.
    QTextCodec* codec =
        m_rule.encoding.isEmpty() ? nullptr : QTextCodec::codecForName(m_rule.encoding.toLatin1());
    const QByteArray bytes = codec ? codec->fromUnicode(searchword) : searchword.toUtf8();
    const QString word = QString::fromLatin1(HttpClient::formEncode(bytes));
    const QString address = QString(m_rule.searchURL).replace(QStringLiteral("@keyword"), word);

    Request request;
    request.headers = pageHeaders();
    request.url = address;
    if (m_rule.usePost) {
        // A POST rule writes its form fields as the address's query.
        const int query = address.indexOf(QLatin1Char('?'));
        request.post = true;
        if (query >= 0) {
            request.url = address.left(query);
            request.body = address.mid(query + 1).toLatin1();
        }
        request.headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")});
    }
    return request;
}

QString RuleAdapter::search(const QString& searchword) const {
    const QString missing = RuleFile::missingForSearch(m_rule);
    if (!missing.isEmpty())
        throw Failure(missing);
    const Request request = searchRequest(searchword);
    const HttpResponse reply = request.post
                                   ? fetchByPost(m_net.http.page, request.url, request.body, request.headers)
                                   : fetch(m_net.http.page, request.url, request.headers);
    if (reply.status >= 400)
        throw Failure(QStringLiteral("搜索页面返回 HTTP %1").arg(reply.status));

    const QList<Hit> hits = readSearchPage(reply.body, reply.contentType).hits;
    if (hits.isEmpty() && m_rule.antiCrawler)
        throw Failure(QStringLiteral(
            "没有读到结果，该站点可能要求先通过验证（antiCrawlerConfig），本程序尚不支持验证"));
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Hit& hit : hits) {
        nlohmann::ordered_json object;
        object["title"] = hit.title.toStdString();
        object["url"] = hit.url.toStdString();
        object["cover"] = hit.cover.toStdString();
        array.push_back(std::move(object));
    }
    return QString::fromStdString(array.dump());
}

RuleAdapter::SearchPage RuleAdapter::readSearchPage(const QByteArray& body,
                                                    const QByteArray& contentType) const {
    return ExtractProcess::searchPage(m_rule, body, contentType);
}

QList<SearchItem> RuleAdapter::parseSearchResult(const nlohmann::json& json) const {
    return titledRecords(json);
}

HttpResponse RuleAdapter::page(const QString& url) const {
    if (!HtmlPage::isWebAddress(url))
        throw Failure(QStringLiteral("地址不是 http(s) 地址：%1").arg(url.left(200)));
    const HttpResponse reply = fetch(m_net.http.page, url, pageHeaders());
    if (reply.status >= 400)
        throw Failure(QStringLiteral("页面返回 HTTP %1：%2").arg(reply.status).arg(url.left(200)));
    return reply;
}

QList<RuleAdapter::Road> RuleAdapter::readRoads(const QByteArray& body, const QByteArray& contentType) const {
    return ExtractProcess::roads(m_rule, body, contentType);
}

QList<RuleAdapter::Road> RuleAdapter::roads(const LogSink& func, const QString& url) const {
    const QString missing = RuleFile::missingForChapters(m_rule);
    if (!missing.isEmpty()) {
        if (func)
            func(missing);
        throw Failure(missing);
    }
    const HttpResponse reply = page(url);
    const QList<Road> found = readRoads(reply.body, reply.contentType);
    if (found.isEmpty())
        throw Failure(QStringLiteral("剧集页面中没有剧集"));
    if (func && found.size() > 1)
        func(QStringLiteral("共 %1 条线路").arg(found.size()));
    return found;
}

EpisodeTable RuleAdapter::detail(const LogSink& func, const QString& url) const {
    return roads(func, url).first().second;
}

QString RuleAdapter::getVideoUrl(const QString& url) const {
    return MediaFinder(m_net, userAgent(), referer(), m_resolverPath).find(url);
}

void RuleAdapter::getAllLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                              const NameWriter& rename) const {
    grabLinks(result, func, rename);
}
