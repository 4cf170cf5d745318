// Interface 2's play-data script. First byte: the number of episodes wanted and whether the reply
// declares UTF-8 or nothing (GBK).
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/CrawlImpl_02.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int count = data[0] & 0x3F;
    const QByteArray contentType =
        (data[0] & 0x40) ? QByteArrayLiteral("application/javascript; charset=UTF-8") : QByteArray();
    fuzz::allowFailure([&] {
        const QStringList links =
            CrawlImpl_02::playLinks(fuzz::bytes(data + 1, size - 1), contentType, count);
        if (links.size() != count)
            fuzz::mismatch("one link per episode", QString::number(count), QString::number(links.size()));
        for (const QString& link : links)
            if (!link.startsWith(QLatin1String("http")) || link.contains(QLatin1Char('\n')))
                fuzz::mismatch("link is no single-line http text", QString(), link);
    });
    return 0;
}
