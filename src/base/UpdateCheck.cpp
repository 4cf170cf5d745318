#include "base/UpdateCheck.h"

#include "base/R.h"
#include "base/TextCodecs.h"
#include "net/HttpClient.h"

#include <QRegularExpression>

std::optional<QString> UpdateCheck::newestVersion(const QByteArray& body) {
    QString text;
    if (!TextCodecs::decodeUtf8Strict(body, &text))
        return std::nullopt;
    // "." stops at a line break, so a match lies within one line. Over a long line of openings that
    // never close, the lazy pattern backtracks: without PCRE's JIT a few thousand of them take seconds,
    // and the match limit then hides a heading further down. Within a line, though, if the first
    // opening has no "\">" and then "</h3>" after it, no later opening has either; so plain searches
    // pick the line, and the pattern runs only where it matches at once.
    static const QRegularExpression heading(QStringLiteral("h3 id=\".*?\">(.*?)</h3>"));
    const QLatin1String open("h3 id=\"");
    const QLatin1String middle("\">");
    const QLatin1String close("</h3>");
    int start = 0;
    while (start <= text.size()) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QStringView line = QStringView(text).mid(start, end - start);
        const int o = line.indexOf(open);
        if (o >= 0) {
            const int m = line.indexOf(middle, o + open.size());
            if (m >= 0 && line.indexOf(close, m + middle.size()) >= 0) {
                const QRegularExpressionMatch match = heading.match(line);
                if (match.hasMatch())
                    return match.captured(1).trimmed();
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool UpdateCheck::namesOtherVersion(const QByteArray& body, const QString& current) {
    const std::optional<QString> newest = newestVersion(body);
    return newest && *newest != current.trimmed();
}

QString UpdateCheck::currentVersion() {
    const QList<ReleaseRecord>& log = R::string::UPDATE_LOG;
    return log.isEmpty() ? R::string::VERSION : log.first().version;
}

bool UpdateCheck::check(const QString& url, const HttpOptions& options) {
    return namesOtherVersion(HttpClient(options, CancelToken::current()).get(url).body, currentVersion());
}
