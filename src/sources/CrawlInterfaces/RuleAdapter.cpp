#include "sources/CrawlInterfaces/RuleAdapter.h"

#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "rules/JsonApi.h"
#include "rules/MediaFinder.h"
#include "rules/RuleCookies.h"
#include "rules/RuleFile.h"

#include <QTextCodec>
#include <algorithm>
#include <QUrl>

RuleAdapter::RuleAdapter(const Rule& rule, const NetContext& net, const QString& resolverPath)
    : m_rule(rule), m_net(net), m_resolverPath(resolverPath) {
    // A rule is a stranger's file: only its own site may be on this machine or its network.
    for (HttpOptions* o : {&m_net.http.page, &m_net.http.resolver, &m_net.http.cover})
        o->addressPolicy = AddressPolicy::stranger(m_rule.baseURL);
}

QByteArray RuleAdapter::userAgent() const {
    return m_rule.userAgent.isEmpty() ? QByteArray(DEFAULT_UA) : m_rule.userAgent.toUtf8();
}

QByteArray RuleAdapter::referer() const {
    return m_rule.referer.toUtf8();
}

HttpHeaders RuleAdapter::pageHeaders(const QString& url) const {
    // As a browser on the site would ask; the rule's own user agent and referer are the video's.
    // Read at each request: a verification passed meanwhile counts at once.
    const RuleCookies kept = m_rule.antiCrawler ? RuleCookies::of(m_rule) : RuleCookies();
    HttpHeaders headers = browserHeaders(kept.userAgent.isEmpty() ? QByteArray(DEFAULT_UA) : kept.userAgent);
    headers.append({QByteArrayLiteral("Referer"), m_rule.baseURL.toUtf8()});
    const QByteArray cookie = kept.headerFor(QUrl(url));
    if (!cookie.isEmpty())
        headers.append({QByteArrayLiteral("Cookie"), cookie});
    return headers;
}

namespace {

// The rule's own headers replace the page headers of the same name.
RuleAdapter::Request apiRequest(const JsonApi::Built& built, HttpHeaders headers) {
    for (const auto& header : built.headers) {
        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                     [&header](const auto& h) {
                                         return h.first.compare(header.first, Qt::CaseInsensitive) == 0;
                                     }),
                      headers.end());
        headers.append(header);
    }
    return {built.url, built.post, built.body, headers};
}

} // namespace

HttpOptions RuleAdapter::apiOptions() const {
    HttpOptions options = m_net.http.page;
    options.maxBodyBytes = JsonApi::kMaxReplyBytes;
    return options;
}

RuleAdapter::Request RuleAdapter::chapterRequest(const QString& source) const {
    JsonApi::Chapters chapters;
    QString reason;
    if (!JsonApi::chaptersConfig(m_rule.chapterApiConfig, &chapters, &reason))
        throw Failure(reason);
    const JsonApi::Built built =
        JsonApi::build(chapters.request, {{QStringLiteral("source"), source}}, m_rule.baseURL);
    return apiRequest(built, pageHeaders(built.url));
}

RuleAdapter::SearchPage RuleAdapter::readSearchReply(const QByteArray& body, QStringList* steps) const {
    JsonApi::Search search;
    QString reason;
    if (!JsonApi::searchConfig(m_rule.searchApiConfig, &search, &reason))
        throw Failure(reason);
    const JsonApi::SearchRead read =
        JsonApi::readSearch(search, body, !m_rule.chaptersByApi(), m_rule.baseURL);
    if (steps)
        *steps << read.steps;
    SearchPage page;
    page.hits = read.hits;
    page.skipped = read.skipped;
    return page;
}

QList<RuleAdapter::Road> RuleAdapter::readChapterReply(const QByteArray& body, const QString& source,
                                                       QStringList* steps) const {
    JsonApi::Chapters chapters;
    QString reason;
    if (!JsonApi::chaptersConfig(m_rule.chapterApiConfig, &chapters, &reason))
        throw Failure(reason);
    const JsonApi::RoadsRead read = JsonApi::readRoads(chapters, body, source, m_rule.baseURL);
    if (steps)
        *steps << read.steps;
    return read.roads;
}

HttpResponse RuleAdapter::send(const Request& request, const HttpOptions& options) const {
    return request.post ? fetchByPost(options, request.url, request.body, request.headers)
                        : fetch(options, request.url, request.headers);
}

RuleAdapter::Request RuleAdapter::searchRequest(const QString& searchword) const {
    if (m_rule.searchByApi()) {
        JsonApi::Search search;
        QString reason;
        if (!JsonApi::searchConfig(m_rule.searchApiConfig, &search, &reason))
            throw Failure(reason);
        const JsonApi::Built built =
            JsonApi::build(search.request, {{QStringLiteral("keyword"), searchword}}, m_rule.baseURL);
        return apiRequest(built, pageHeaders(built.url));
    }
    // The site's own encoding when the rule names one: such sites read their form in it.
    QTextCodec* codec =
        m_rule.encoding.isEmpty() ? nullptr : QTextCodec::codecForName(m_rule.encoding.toLatin1());
    const QByteArray bytes = codec ? codec->fromUnicode(searchword) : searchword.toUtf8();
    const QString word = QString::fromLatin1(HttpClient::formEncode(bytes));
    const QString address = QString(m_rule.searchURL).replace(QStringLiteral("@keyword"), word);

    Request request;
    request.headers = pageHeaders(address);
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
    const bool api = m_rule.searchByApi();
    const HttpResponse reply = send(request, api ? apiOptions() : m_net.http.page);
    if (reply.status >= 400)
        throw Failure(api ? QStringLiteral("搜索接口返回 HTTP %1").arg(reply.status)
                          : QStringLiteral("搜索页面返回 HTTP %1").arg(reply.status));

    const SearchPage read = api ? readSearchReply(reply.body) : readSearchPage(reply.body, reply.contentType);
    if (read.challenged)
        throw Failure(needsVerification());
    const QList<Hit>& hits = read.hits;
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
    const HttpResponse reply = fetch(m_net.http.page, url, pageHeaders(url));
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
    QList<Road> found;
    if (m_rule.chaptersByApi()) {
        const HttpResponse reply = send(chapterRequest(url), apiOptions());
        if (reply.status >= 400)
            throw Failure(QStringLiteral("剧集接口返回 HTTP %1").arg(reply.status));
        found = readChapterReply(reply.body, url);
        if (found.isEmpty())
            throw Failure(QStringLiteral("剧集接口的回复中没有剧集"));
    } else {
        const HttpResponse reply = page(url);
        found = readRoads(reply.body, reply.contentType);
        if (found.isEmpty())
            throw Failure(QStringLiteral("剧集页面中没有剧集"));
    }
    if (func && found.size() > 1)
        func(QStringLiteral("共 %1 条线路").arg(found.size()));
    return found;
}

EpisodeTable RuleAdapter::detail(const LogSink& func, const QString& url) const {
    return roads(func, url).first().second;
}

QString RuleAdapter::getVideoUrl(const QString& url) const {
    MediaFinder finder(m_net, userAgent(), referer(), m_resolverPath);
    if (m_rule.antiCrawler)
        finder.setCookies(RuleCookies::of(m_rule));
    return finder.find(url);
}

void RuleAdapter::getAllLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                              const NameWriter& rename) const {
    grabLinks(result, func, rename);
}
