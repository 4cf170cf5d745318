#include "Utils/CrawlInterfaces/RuleAdapter.h"

#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/HtmlPage.h"
#include "rules/MediaFinder.h"

#include <QTextCodec>
#include <QUrl>
#include <libxml/tree.h>

namespace {

constexpr int kMaxRoads = 50;
// A road's own label longer than this is the text of its episodes, not a name.
constexpr int kMaxRoadName = 40;

// The text directly inside a road node, without its episodes' text.
QString ownText(xmlNodePtr node) {
    QString text;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_TEXT_NODE && child->content)
            text += QString::fromUtf8(reinterpret_cast<const char*>(child->content));
    return text.simplified();
}

} // namespace

RuleAdapter::RuleAdapter(const Rule& rule, const NetContext& net, const QString& resolverPath)
    : m_rule(rule), m_net(net), m_resolverPath(resolverPath) {}

QByteArray RuleAdapter::userAgent() const {
    return m_rule.userAgent.isEmpty() ? QByteArray(DEFAULT_UA) : m_rule.userAgent.toUtf8();
}

QByteArray RuleAdapter::referer() const {
    return m_rule.referer.toUtf8();
}

RuleAdapter::Request RuleAdapter::searchRequest(const QString& searchword) const {
    // The site's own encoding when the rule names one: such sites read their form in it.
    QTextCodec* codec =
        m_rule.encoding.isEmpty() ? nullptr : QTextCodec::codecForName(m_rule.encoding.toLatin1());
    const QByteArray bytes = codec ? codec->fromUnicode(searchword) : searchword.toUtf8();
    const QString word = QString::fromLatin1(HttpClient::percentEncode(bytes, "-._~", false));
    const QString address = QString(m_rule.searchURL).replace(QStringLiteral("@keyword"), word);

    Request request;
    request.headers = browserHeaders(userAgent());
    if (!m_rule.referer.isEmpty())
        request.headers.append({QByteArrayLiteral("Referer"), referer()});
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
    const Request request = searchRequest(searchword);
    const HttpResponse reply = request.post
                                   ? fetchByPost(m_net.http.page, request.url, request.body, request.headers)
                                   : fetch(m_net.http.page, request.url, request.headers);
    if (reply.status >= 400)
        throw Failure(QStringLiteral("搜索页面返回 HTTP %1").arg(reply.status));

    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Hit& hit : readSearchPage(reply.body, reply.contentType).hits) {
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
    const HtmlPage page(body, m_rule.encoding, contentType);
    SearchPage out;
    const HtmlPage::Nodes list = page.select(m_rule.searchList);
    out.capped = list.capped;
    for (int i = 0; i < list.nodes.size(); ++i) {
        xmlNodePtr node = list.nodes.at(i);
        const QString title = HtmlPage::textOf(page.first(m_rule.searchName, node));
        const QString href = HtmlPage::linkOf(page.first(m_rule.searchResult, node), "href");
        const QString url = HtmlPage::resolveLink(m_rule.baseURL, href);
        if (title.isEmpty()) {
            out.skipped.append(QStringLiteral("第 %1 项：没有名称").arg(i + 1));
            continue;
        }
        if (url.isEmpty()) {
            out.skipped.append(
                href.isEmpty()
                    ? QStringLiteral("第 %1 项：没有链接").arg(i + 1)
                    : QStringLiteral("第 %1 项：链接不是 http(s) 地址：%2").arg(i + 1).arg(href.left(200)));
            continue;
        }
        QString cover;
        if (!m_rule.searchImg.isEmpty())
            cover = HtmlPage::resolveLink(m_rule.baseURL,
                                          HtmlPage::linkOf(page.first(m_rule.searchImg, node), "src"));
        out.hits.append({title, url, cover});
    }
    if (out.capped)
        out.skipped.append(QStringLiteral("结果超过 %1 项，其余未读").arg(HtmlPage::kMaxResults));
    return out;
}

QList<SearchItem> RuleAdapter::parseSearchResult(const nlohmann::json& json) const {
    return titledRecords(json);
}

HttpResponse RuleAdapter::page(const QString& url) const {
    if (!HtmlPage::isWebAddress(url))
        throw Failure(QStringLiteral("地址不是 http(s) 地址：%1").arg(url.left(200)));
    HttpHeaders headers = browserHeaders(userAgent());
    if (!m_rule.referer.isEmpty())
        headers.append({QByteArrayLiteral("Referer"), referer()});
    const HttpResponse reply = fetch(m_net.http.page, url, headers);
    if (reply.status >= 400)
        throw Failure(QStringLiteral("页面返回 HTTP %1：%2").arg(reply.status).arg(url.left(200)));
    return reply;
}

QList<RuleAdapter::Road> RuleAdapter::readRoads(const QByteArray& body, const QByteArray& contentType) const {
    const HtmlPage page(body, m_rule.encoding, contentType);
    QList<Road> roads;
    for (xmlNodePtr road : page.select(m_rule.chapterRoads, nullptr, kMaxRoads).nodes) {
        EpisodeTable table;
        for (xmlNodePtr episode : page.select(m_rule.chapterResult, road, HtmlPage::kMaxEpisodes).nodes) {
            const QString link = HtmlPage::resolveLink(m_rule.baseURL, HtmlPage::linkOf(episode, "href"));
            if (link.isEmpty())
                continue;
            QString name = HtmlPage::textOf(episode);
            if (name.isEmpty() || name == link)
                name = QStringLiteral("第%1集").arg(table.size() + 1);
            table.insert(table.size() + 1, qMakePair(name, link));
        }
        if (table.isEmpty())
            continue;
        const QString label = ownText(road);
        roads.append(qMakePair(label.isEmpty() || label.size() > kMaxRoadName
                                   ? QStringLiteral("线路%1").arg(roads.size() + 1)
                                   : label,
                               table));
    }
    return roads;
}

QList<RuleAdapter::Road> RuleAdapter::roads(const LogSink& func, const QString& url) const {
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
