// Interface 2's series page (episode list) and player page (play-data script address), GBK bytes.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/CrawlImpl_02.h"
#include "base/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString page;
    if (!TextCodecs::decodeGbkStrict(fuzz::bytes(data, size), &page))
        return 0;
    fuzz::allowFailure([&] {
        const QList<CrawlImpl_02::EpisodePair> list = CrawlImpl_02::episodeList(page);
        if (list.isEmpty())
            fuzz::mismatch("an episode list is never empty", QStringLiteral("1+"), QStringLiteral("0"));
        for (int i = 1; i < list.size(); ++i)
            if (list.at(i).second == list.first().second)
                fuzz::mismatch("trimmed list repeats its first name", list.first().second, list.at(i).second);
    });
    fuzz::allowFailure([&] { CrawlImpl_02::playDataPath(page); });
    return 0;
}
