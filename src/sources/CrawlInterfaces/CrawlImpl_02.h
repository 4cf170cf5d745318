#pragma once

#include "base/NetContext.h"
#include "sources/CrawlUtil.h"

// Interface 2: a GBK-encoded site whose search, series and player pages are read as HTML, with the
// episode links in a play-data script.
class CrawlImpl_02 : public CrawlUtil {
public:
    // The User-Agent of every request of this site.
    static constexpr char BROWSER_UA_2[] =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/81.0.4044.113 Safari/537.36 Edg/81.0.416.60";

    // One entry of a series page's episode list: (href, name).
    using EpisodePair = QPair<QString, QString>;

    explicit CrawlImpl_02(const NetContext& net);

    // The hits as the JSON text of an array of {url, cover, title}.
    QString search(const QString& searchword) const override;
    QList<SearchItem> parseSearchResult(const nlohmann::json& json) const override;
    // Every failure ends in two "暂无信息！" lines and the empty table.
    EpisodeTable detail(const LogSink& func, const QString& url) const override;
    // The link without its last four characters; no request.
    QString getVideoUrl(const QString& url) const override;
    // The site has no link grab.
    void getAllLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                     const NameWriter& rename) const override;

    // The first list of a page that repeats its episode list: up to the first pair named like the
    // first one.
    static QList<EpisodePair> trimList(const QList<EpisodePair>& obj);

    // The steps of search() and detail() that read a page, each fed the decoded text. Throw Failure.
    // The search page's hits as search() returns them, addresses joined to origin.
    static QString searchHits(const QString& text, const QString& origin);
    // The series page's episode list, trimmed; never empty.
    static QList<EpisodePair> episodeList(const QString& series);
    // The player page's play-data script address after "/playdata".
    static QString playDataPath(const QString& player);
    // The first count links of the play-data script, read in the encoding its content type names.
    static QStringList playLinks(const QByteArray& script, const QByteArray& contentType, int count);

    const Endpoints& endpoints() const { return m_net.endpoints; }

private:
    EpisodeTable episodes(const QString& url) const;
    QString page(const QString& url, const QString& what) const;

    NetContext m_net;
};
