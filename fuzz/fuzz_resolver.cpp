// The link resolver's reply, decoded as getVideoUrl decodes it.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/CrawlImpl_01.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::allowFailure([&] {
        const QString url = CrawlImpl_01::videoUrlFromReply(fuzz::text(data, size));
        if (url.contains(QLatin1Char('\\')) || url.contains(QLatin1Char('\n')))
            fuzz::mismatch("address keeps a backslash or line break", QString(), url);
    });
    return 0;
}
