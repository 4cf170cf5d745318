#pragma once

#include "Endpoints.h"
#include "Utils/CrawlUtil.h"

// Interface 1: a JSON search API, a catalogue site and a link-resolving service.
class CrawlImpl_01 : public CrawlUtil {
public:
    explicit CrawlImpl_01(const Endpoints& endpoints = Endpoints::current());

    QString search(const QString& searchword) const override;
    QList<SearchItem> parseSearchResult(const nlohmann::json& json) const override;
    EpisodeTable detail(const LogSink& func, const QString& url) const override;
    QString getVideoUrl(const QString& url) const override;
    void getAllLinks(const EpisodeTable& result, const LogSink& func) const override;

    const Endpoints& endpoints() const { return m_endpoints; }

private:
    Endpoints m_endpoints;
};
