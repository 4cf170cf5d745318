// The play-data script's address in episode 1's page, against the plain pattern it stands for.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/CrawlImpl_01.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString page = fuzz::text(data, size);
    const std::optional<QString> got = CrawlImpl_01::scriptAddress(page);
    static const QRegularExpression pattern(
        QStringLiteral("</head><script type=\"text/javascript\" src=\"(.*?)\"></script>"));
    const QRegularExpressionMatch m = pattern.match(page);
    const std::optional<QString> expected =
        m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;
    if (expected != got)
        fuzz::mismatch("scriptAddress differs from the pattern", expected.value_or(QStringLiteral("(none)")),
                       got.value_or(QStringLiteral("(none)")));
    return 0;
}
