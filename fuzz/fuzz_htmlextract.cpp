// A hostile page read the way a rule reads it (the HTML5 tree, expressions from their node): results,
// roads, the media address scan and the site engine's player data.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/RuleAdapter.h"
#include "rules/HtmlPage.h"
#include "rules/EpisodePage.h"

namespace {

Rule fixedRule() {
    Rule rule;
    rule.name = QStringLiteral("fuzz");
    rule.baseURL = QStringLiteral("http://rules.example/dir/");
    rule.searchURL = QStringLiteral("http://rules.example/s?q=@keyword");
    rule.searchList = QStringLiteral("//ul/li|//div[@class='item']");
    rule.searchName = QStringLiteral("//h3|//a/@title");
    rule.searchResult = QStringLiteral("//a");
    rule.searchImg = QStringLiteral("//img/@src");
    rule.chapterRoads = QStringLiteral("//div[contains(@class,'road')]|//ul");
    rule.chapterResult =
        QStringLiteral("/self::*[@class='t']/following-sibling::a | //a/@href | //li//text()");
    rule.encoding = QStringLiteral("GBK");
    return rule;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RuleAdapter adapter(fixedRule(), NetContext{Endpoints::defaults(), HttpProfiles{}},
                                     QString());
    const QByteArray bytes = fuzz::bytes(data, size);
    fuzz::allowFailure([&] {
        for (const RuleAdapter::Hit& hit : adapter.readSearchPage(bytes, QByteArray()).hits)
            if (!HtmlPage::isWebAddress(hit.url) ||
                (!hit.cover.isEmpty() && !HtmlPage::isWebAddress(hit.cover)))
                fuzz::mismatch("a hit's address is not http(s)", QString(),
                               hit.url + QLatin1Char(' ') + hit.cover);
        for (const RuleAdapter::Road& road : adapter.readRoads(bytes, QByteArray()))
            for (const auto& episode : road.second)
                if (!HtmlPage::isWebAddress(episode.second))
                    fuzz::mismatch("an episode's address is not http(s)", QString(), episode.second);
        const HtmlPage page(bytes);
        page.select(QStringLiteral("//iframe/@src"));
        const QString media = EpisodePage::mediaIn(page.text());
        if (!media.isEmpty() && !HtmlPage::isWebAddress(media))
            fuzz::mismatch("media address is not http(s)", QString(), media);
        const QString data = EpisodePage::playerDataAddress(page.text());
        if (!data.isEmpty() && !HtmlPage::isWebAddress(data))
            fuzz::mismatch("player data address is not http(s)", QString(), data);
    });
    return 0;
}
