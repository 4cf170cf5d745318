// A JSON source's reply, read with search and chapter configs of both formats: every result has a
// name and a source, every episode an http(s) address, and a bad reply fails with a reason.
#include "FuzzSupport.h"

#include "rules/HtmlPage.h"
#include "rules/JsonApi.h"
#include "rules/JsonPath.h"

namespace {

const QString kBase = QStringLiteral("http://www.fuzz.example/");

JsonApi::Search search() {
    JsonApi::Search s;
    s.request.url = QStringLiteral("/s");
    s.listPath = QStringLiteral("$.data[*]");
    s.namePath = QStringLiteral("$.name");
    s.sourcePath = QStringLiteral("$['url']");
    return s;
}

JsonApi::Chapters nested() {
    JsonApi::Chapters c;
    c.request.url = QStringLiteral("/c/@source");
    c.roadsPath = QStringLiteral("$.data.roads[*]");
    c.roadNamePath = QStringLiteral("$.name");
    c.episodesPath = QStringLiteral("$.episodes[*]");
    c.episodeNamePath = QStringLiteral("$.name");
    c.episodeUrlPath = QStringLiteral("$[0]");
    c.variables = {{QStringLiteral("slug"), QStringLiteral("$.data.slug")}};
    c.episodePage = true;
    c.pageUrl = QStringLiteral("/v/@slug/@episodeUrl");
    c.pageQuery = {{QStringLiteral("r"), QStringLiteral("@roadIndex")}};
    return c;
}

JsonApi::Chapters delimited() {
    JsonApi::Chapters c;
    c.request.url = QStringLiteral("/c/@source");
    c.delimited = true;
    c.roadNamesPath = QStringLiteral("$.from");
    c.roadEpisodesPath = QStringLiteral("$.urls");
    return c;
}

void checkRoads(const QList<Road>& roads) {
    for (const Road& road : roads)
        for (const auto& episode : road.second)
            if (!HtmlPage::isWebAddress(episode.second) || episode.first.isEmpty())
                fuzz::mismatch("episode without a name or an http(s) address", road.first, episode.second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (HtmlPage::globalInit(), true);
    (void)ready;
    const QByteArray reply = fuzz::bytes(data, size);
    fuzz::allowFailure([&] {
        for (const RuleReader::Hit& hit : JsonApi::readSearch(search(), reply, false, kBase).hits)
            if (hit.title.isEmpty() || hit.url.isEmpty())
                fuzz::mismatch("result without a name or a source", hit.title, hit.url);
    });
    fuzz::allowFailure(
        [&] { checkRoads(JsonApi::readRoads(nested(), reply, QStringLiteral("1"), kBase).roads); });
    fuzz::allowFailure(
        [&] { checkRoads(JsonApi::readRoads(delimited(), reply, QStringLiteral("1"), kBase).roads); });
    // The same bytes as a path a rule might write.
    const JsonPath path(fuzz::text(data, size));
    if (!path.isValid() && path.error().isEmpty())
        fuzz::mismatch("invalid path without a reason", path.text(), QString());
    return 0;
}
