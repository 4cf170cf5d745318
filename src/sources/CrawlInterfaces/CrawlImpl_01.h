#pragma once

#include "base/NetContext.h"
#include "sources/CrawlUtil.h"

#include <QStringList>
#include <optional>

// Interface 1: a JSON search API, a catalogue site and a link-resolving service.
class CrawlImpl_01 : public CrawlUtil {
public:
    // The User-Agent of every catalogue and resolver request.
    static constexpr char BROWSER_UA_1[] =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/81.0.4044.83 Safari/537.36 Edg/81.0.416.41";

    explicit CrawlImpl_01(const NetContext& net);

    QString search(const QString& searchword) const override;
    QList<SearchItem> parseSearchResult(const nlohmann::json& json) const override;
    EpisodeTable detail(const LogSink& func, const QString& url) const override;
    QString getVideoUrl(const QString& url) const override;
    void getAllLinks(const std::shared_ptr<EpisodeTable>& result, const LogSink& func,
                     const NameWriter& rename) const override;

    // The steps of detail().
    QString getHtmlSrc(const QString& url) const;
    QStringList getEpisodeDir(const QString& src, const QString& path) const;
    QString getJsSrc(const QString& url) const;
    QStringList getJsonLinkDir(const QString& jsSrc, int num) const;
    // 1 (best) to 6: a resource identifier, .mp4, .m3u8, .html, anything else, blank.
    static int getSuffixPriority(const QString& suffix);
    // The play-data script's address in episode 1's page: what the pattern
    // </head><script type="text/javascript" src="(.*?)"></script> captures first, found in linear
    // time (without PCRE's JIT the plain pattern takes quadratic time on a long line of openings).
    static std::optional<QString> scriptAddress(const QString& page);
    // The video address in a resolver reply, backslashes dropped. Throws Failure when it names none.
    static QString videoUrlFromReply(const QString& reply);

    const Endpoints& endpoints() const { return m_net.endpoints; }

private:
    NetContext m_net;
};
