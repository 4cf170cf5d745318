// The media address scan against the walk-back scan it replaced, which looked up to 2,048
// characters back at every extension: the same address for every text.
#include "FuzzSupport.h"

#include "rules/HtmlPage.h"
#include "rules/EpisodePage.h"

#include <QUrl>
#include <array>
#include <cctype>
#include <cstring>

namespace {

constexpr int kMaxReach = 2048;

bool addressChar(QChar c) {
    const ushort u = c.unicode();
    if (u >= 0x80)
        return false;
    return std::isalnum(u) || std::strchr("-._~:/?#[]@!$&()*+,;=%", char(u)) != nullptr;
}

QString walkBackScan(const QString& text) {
    static const std::array<QString, 3> extensions{QStringLiteral(".m3u8"), QStringLiteral(".mp4"),
                                                   QStringLiteral(".flv")};
    std::array<int, 3> next{};
    for (size_t i = 0; i < extensions.size(); ++i)
        next[i] = text.indexOf(extensions[i], 0, Qt::CaseInsensitive);
    for (;;) {
        size_t which = extensions.size();
        for (size_t i = 0; i < extensions.size(); ++i)
            if (next[i] >= 0 && (which == extensions.size() || next[i] < next[which]))
                which = i;
        if (which == extensions.size())
            return QString();
        const int at = next[which];
        next[which] = text.indexOf(extensions[which], at + 1, Qt::CaseInsensitive);
        int end = at + extensions[which].size();
        if (end < text.size() && text.at(end).isLetterOrNumber())
            continue;
        if (end < text.size() && text.at(end) == QLatin1Char('?'))
            while (end < text.size() && end - at < kMaxReach && addressChar(text.at(end)))
                ++end;
        int start = at;
        while (start > 0 && at - start < kMaxReach && addressChar(text.at(start - 1)))
            --start;
        const QStringView span = QStringView(text).mid(start, at - start);
        const int http = int(qMax(span.lastIndexOf(QLatin1String("http://"), -1, Qt::CaseInsensitive),
                                  span.lastIndexOf(QLatin1String("https://"), -1, Qt::CaseInsensitive)));
        if (http < 0)
            continue;
        const QString address = text.mid(start + http, end - start - http);
        if (HtmlPage::isWebAddress(address))
            return address;
    }
}

QString walkBackMediaIn(const QString& input) {
    QString text = input;
    text.replace(QLatin1String("\\/"), QLatin1String("/"));
    const QString plain = walkBackScan(text);
    if (!plain.isEmpty() || !text.contains(QLatin1Char('%')))
        return plain;
    return walkBackScan(QUrl::fromPercentEncoding(text.toUtf8()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::text(data, size);
    const QString expected = walkBackMediaIn(text);
    const QString got = EpisodePage::mediaIn(text);
    if (got != expected)
        fuzz::mismatch("media addresses differ", expected, got);
    return 0;
}
