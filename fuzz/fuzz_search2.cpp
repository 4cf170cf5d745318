// Interface 2's search page: GBK bytes, read into the JSON text search() returns, which the result
// list then reads back through parseJson and parseSearchResult.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/CrawlImpl_02.h"
#include "base/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CrawlImpl_02 crawl(NetContext{Endpoints::defaults(), HttpProfiles{}});
    QString page;
    if (!TextCodecs::decodeGbkStrict(fuzz::bytes(data, size), &page))
        return 0;
    fuzz::allowFailure([&] {
        const QString json = CrawlImpl_02::searchHits(page, crawl.endpoints().SITE2_ORIGIN);
        // What search() returns must always read back.
        try {
            crawl.parseSearchResult(CrawlUtil::parseJson(json));
        } catch (const Failure& f) {
            fuzz::mismatch("search() text does not read back", json, f.message());
        }
    });
    return 0;
}
