#pragma once

#include "base/NetContext.h"
#include "sources/CrawlUtil.h"
#include "rules/Rule.h"
#include "rules/RuleReader.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The adapter of any source described by a rule: search page, series page and episode pages read
// with the rule's XPath expressions, the video found by MediaFinder.
class RuleAdapter : public CrawlUtil {
public:
    // The User-Agent of a rule that names none.
    static constexpr char DEFAULT_UA[] =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";

    // The failure of a search that met the rule's verification page.
    static QString needsVerification() { return QStringLiteral("需要验证"); }

    // One request as it goes out (the rule tester shows it).
    struct Request {
        QString url;
        bool post = false;
        QByteArray body;
        HttpHeaders headers;
    };
    using Hit = RuleReader::Hit;
    using SearchPage = RuleReader::SearchPage;

    // resolverPath: see MediaFinder (MediaFinder::defaultResolverPath() in the program).
    RuleAdapter(const Rule& rule, const NetContext& net, const QString& resolverPath);

    // The hits as the JSON text of an array of {title, url, cover}.
    QString search(const QString& searchword) const override;
    QList<SearchItem> parseSearchResult(const nlohmann::json& json) const override;
    // The first road's episodes; throws Failure when the page has none.
    EpisodeTable detail(const LogSink& func, const QString& url) const override;
    bool playsPages() const override { return true; }
    QString getVideoUrl(const QString& url) const override;
    // The same grab as Interface 1's, each address found by getVideoUrl.
    void getAllLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                     const NameWriter& rename) const override;

    // Every road of a series page, in page order, none empty. Throws Failure when there is none.
    QList<Road> roads(const LogSink& func, const QString& url) const override;

    // The steps, for the rule tester. Pages are read as ExtractProcess says.
    Request searchRequest(const QString& searchword) const;
    SearchPage readSearchPage(const QByteArray& body, const QByteArray& contentType) const;
    QList<Road> readRoads(const QByteArray& body, const QByteArray& contentType) const;
    // A JSON source (searchMode / chapterMode "api"): searchRequest builds its API request, these the
    // chapter request and read the replies, each path's matches said in *steps.
    Request chapterRequest(const QString& source) const;
    SearchPage readSearchReply(const QByteArray& body, QStringList* steps = nullptr) const;
    QList<Road> readChapterReply(const QByteArray& body, const QString& source,
                                 QStringList* steps = nullptr) const;
    // The limits of an API request: a page's, with a body small enough to parse here.
    HttpOptions apiOptions() const;
    // A page request's limits and the rule's address policy.
    const HttpOptions& pageOptions() const { return m_net.http.page; }

    const Rule& rule() const { return m_rule; }
    // What the player sends with the address (the rule's, else the defaults of our requests).
    QByteArray userAgent() const;
    QByteArray referer() const;

private:
    HttpResponse page(const QString& url) const;
    HttpResponse send(const Request& request, const HttpOptions& options) const;
    // With what a passed verification left for the rule: its cookies for url, its User-Agent.
    HttpHeaders pageHeaders(const QString& url) const;

    Rule m_rule;
    NetContext m_net;
    QString m_resolverPath;
};
