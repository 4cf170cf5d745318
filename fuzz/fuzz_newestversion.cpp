// The release-notes heading, against the plain pattern it stands for.
#include "FuzzSupport.h"

#include "base/TextCodecs.h"
#include "base/UpdateCheck.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = fuzz::bytes(data, size);
    const std::optional<QString> got = UpdateCheck::newestVersion(body);
    QString text;
    if (!TextCodecs::decodeUtf8Strict(body, &text)) {
        if (got)
            fuzz::mismatch("a version from a body that is no UTF-8", QString(), *got);
        return 0;
    }
    static const QRegularExpression heading(QStringLiteral("h3 id=\".*?\">(.*?)</h3>"));
    const QRegularExpressionMatch m = heading.match(text);
    const std::optional<QString> expected =
        m.hasMatch() ? std::optional<QString>(m.captured(1).trimmed()) : std::nullopt;
    if (expected != got)
        fuzz::mismatch("newestVersion differs from the pattern", expected.value_or(QStringLiteral("(none)")),
                       got.value_or(QStringLiteral("(none)")));
    return 0;
}
