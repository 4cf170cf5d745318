// Interface 1's search reply: bytes as search() gets them, through parseJson to the mapped items.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/CrawlImpl_01.h"
#include "base/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CrawlImpl_01 crawl(NetContext{Endpoints::defaults(), HttpProfiles{}});
    QByteArray body = fuzz::bytes(data, size);
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QString text;
    if (!TextCodecs::decodeUtf8Strict(body, &text))
        return 0;
    fuzz::allowFailure([&] {
        const QList<SearchItem> items = crawl.parseSearchResult(CrawlUtil::parseJson(text.trimmed()));
        const QString& origin = crawl.endpoints().SITE1_ORIGIN;
        for (const SearchItem& item : items)
            if (item.url.startsWith(origin) && item.url.contains(QLatin1Char('\n')))
                fuzz::mismatch("a mapped address holds a line break", QString(), item.url);
    });
    return 0;
}
