// The play-data script's candidate choice: one resolver link per episode, each carrying the best
// candidate of that episode. First byte: the number of episodes.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/CrawlImpl_01.h"
#include "sources/CrawlInterfaces/EpisodeScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CrawlImpl_01 crawl(NetContext{Endpoints::defaults(), HttpProfiles{}});
    if (size < 1)
        return 0;
    const int count = data[0] & 0x3F;
    const QString script = fuzz::text(data + 1, size - 1);
    const QStringList links = crawl.getJsonLinkDir(script, count);
    if (links.size() != count)
        fuzz::mismatch("one link per episode", QString::number(count), QString::number(links.size()));
    const QVector<QStringList> candidates = EpisodeScan::candidates(script, count);
    const QString marker = QStringLiteral("&url=");
    for (int i = 0; i < count; ++i) {
        const QString& link = links.at(i);
        if (!link.startsWith(crawl.endpoints().RESOLVER1_URL + QStringLiteral("?time=")))
            fuzz::mismatch("link does not go to the resolver", crawl.endpoints().RESOLVER1_URL, link);
        const QString chosen = link.mid(link.indexOf(marker) + marker.size());
        if (!chosen.isEmpty() && !candidates.at(i).contains(chosen))
            fuzz::mismatch("chosen suffix is none of the episode's candidates",
                           candidates.at(i).join(QStringLiteral(" | ")), chosen);
        for (const QString& c : candidates.at(i))
            if (CrawlImpl_01::getSuffixPriority(c) < CrawlImpl_01::getSuffixPriority(chosen))
                fuzz::mismatch("a better candidate was passed over", c, chosen);
    }
    return 0;
}
