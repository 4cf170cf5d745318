#include "sources/CrawlInterfaces/EpisodeScan.h"

#include "jobs/Failure.h"

#include <QRegularExpression>
#include <vector>

namespace {

// Every match of a loop runs over the same text, which is valid UTF-16 (it was decoded from bytes),
// so the engine is told not to check it again: a check per match would read the whole text each
// time and make the loops quadratic.
constexpr QRegularExpression::MatchOptions kSameSubject =
    QRegularExpression::DontCheckSubjectStringMatchOption;

// The number written by the `length` digits at `digits`, or -1: a leading zero fits no number, and
// more than nine digits name a number that no page can reach (the count stops at the first missing
// number, and a QString cannot hold 10^9 links), so dropping them changes nothing.
int episodeNumber(const QChar* digits, int length) {
    if (length < 1 || length > 9 || digits[0] == QLatin1Char('0'))
        return -1;
    int n = 0;
    for (int i = 0; i < length; ++i)
        n = n * 10 + (digits[i].unicode() - '0');
    return n;
}

// Where "." stops matching. PCRE2's newline convention is a build setting, so the engine itself is
// asked once which of the possible line-break characters it refuses; under the CRLF convention a CR
// is refused only right before an LF.
class DotStops {
public:
    static const DotStops& engine() {
        static const DotStops stops;
        return stops;
    }

    // Only called for the candidates (U+0000..U+000D, U+0085, U+2028, U+2029): "." takes anything else.
    bool at(const QChar* text, int size, int i) const {
        const ushort c = text[i].unicode();
        if (m_refused.contains(c))
            return true;
        return m_crBeforeLf && c == 0x0D && i + 1 < size && text[i + 1].unicode() == 0x0A;
    }

private:
    DotStops() {
        const QRegularExpression dot(QStringLiteral("^.x"));
        for (const ushort c : {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029})
            if (!dot.match(QString(QChar(c)) + QLatin1Char('x')).hasMatch())
                m_refused.append(c);
        m_crBeforeLf = !m_refused.contains(0x0D) &&
                       !QRegularExpression(QStringLiteral("^.")).match(QStringLiteral("\r\n")).hasMatch();
    }

    QVector<ushort> m_refused;
    bool m_crBeforeLf = false;
};

// Where "(.*?)TERM" started at a position ends: at the next terminator, if "." accepts everything
// before it. Both the next terminator and the stretch already known to be free of line breaks are
// remembered, so a long line with many starts on it is read once instead of once per start.
class ShortestTail {
public:
    ShortestTail(const QString& text, const QString& term)
        : m_text(text), m_data(text.constData()), m_size(text.size()), m_term(term) {}

    // Index of the terminator that ends the shortest capture starting at `from`, or -1.
    int find(int from) {
        if (m_termFrom < 0 || from < m_termFrom || (m_termAt >= 0 && from > m_termAt)) {
            m_termFrom = from;
            m_termAt = m_text.indexOf(m_term, from);
        }
        if (m_termAt < 0)
            return -1;
        if (from < m_cleanFrom || from > m_cleanTo) {
            m_cleanFrom = m_cleanTo = from;
            m_stopAt = -1;
        }
        while (m_stopAt < 0 && m_cleanTo < m_termAt) {
            const ushort c = m_data[m_cleanTo].unicode();
            if ((c <= 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029) &&
                m_stops.at(m_data, m_size, m_cleanTo))
                m_stopAt = m_cleanTo;
            else
                ++m_cleanTo;
        }
        return m_stopAt >= 0 && m_stopAt < m_termAt ? -1 : m_termAt;
    }

private:
    const QString& m_text;
    const QChar* const m_data;
    const int m_size;
    const QString m_term;
    const DotStops& m_stops = DotStops::engine();
    int m_termFrom = -1, m_termAt = -1; // the first terminator at or after m_termFrom (-1: none)
    int m_cleanFrom = 0, m_cleanTo = 0; // "." accepts every character in [m_cleanFrom, m_cleanTo)
    int m_stopAt = -1;                  // m_cleanTo holds a line break, when not -1
};

// Characters that would make the series path mean something else inside a pattern.
bool hasPatternSyntax(const QString& path) {
    static const QString syntax = QStringLiteral("\\^$.[]|()?*+{}");
    for (const QChar c : path)
        if (syntax.contains(c))
            return true;
    return false;
}

} // namespace

QStringList EpisodeScan::namesByNumber(const QString& page, const QString& seriesPath) {
    QStringList names;
    for (int n = 1;; ++n) {
        const QRegularExpression re(QStringLiteral("<a href=\"") + seriesPath + QString::number(n) +
                                    QStringLiteral(".html\">(.*?)</a>"));
        // The page cannot be read with such a path: a failure, not a series without episodes.
        if (!re.isValid())
            throw Failure(QStringLiteral("剧集路径“%1”无法用于查找第 %2 集").arg(seriesPath).arg(n));
        const QRegularExpressionMatch m = re.match(page, 0, QRegularExpression::NormalMatch, kSameSubject);
        if (!m.hasMatch())
            break;
        // The number is literal in the pattern, so every link it reads holds it. A path that lets the
        // pattern match without it ("|", a comment) would match every number and never end the list.
        if (!m.capturedView(0).contains(QString::number(n)))
            throw Failure(QStringLiteral("剧集路径“%1”无法用于查找第 %2 集").arg(seriesPath).arg(n));
        names.append(m.captured(1));
    }
    return names;
}

QStringList EpisodeScan::names(const QString& page, const QString& seriesPath) {
    if (hasPatternSyntax(seriesPath))
        return namesByNumber(page, seriesPath);

    // Every place where some episode's pattern matches, left to right. At one place at most one number
    // fits: the digits run up to the wildcard, or the wildcard is their last digit, never both, since
    // "html" has to follow.
    const QRegularExpression head(QStringLiteral("<a href=\"") + seriesPath +
                                  QStringLiteral("([0-9]+).html\">"));
    if (!head.isValid())
        return namesByNumber(page, seriesPath);
    ShortestTail tail(page, QStringLiteral("</a>"));
    struct Link {
        int number, nameStart, nameEnd;
    };
    std::vector<Link> links;
    for (int from = 0;;) {
        const QRegularExpressionMatch m =
            head.match(page, from, QRegularExpression::NormalMatch, kSameSubject);
        if (!m.hasMatch())
            break;
        // The next link may start inside this one's text.
        from = m.capturedStart() + 1;
        const int n = episodeNumber(page.constData() + m.capturedStart(1), m.capturedLength(1));
        if (n < 1)
            continue;
        const int start = m.capturedEnd();
        const int end = tail.find(start);
        if (end >= 0)
            links.push_back({n, start, end});
    }

    // The first link of each number; a number above the count of links cannot be reached.
    const int count = int(links.size());
    std::vector<int> first(size_t(count) + 2, -1);
    for (int i = 0; i < count; ++i) {
        const int n = links[size_t(i)].number;
        if (n <= count && first[size_t(n)] < 0)
            first[size_t(n)] = i;
    }
    QStringList names;
    names.reserve(count);
    for (int n = 1; first[size_t(n)] >= 0; ++n) {
        const Link& link = links[size_t(first[size_t(n)])];
        names.append(page.mid(link.nameStart, link.nameEnd - link.nameStart));
    }
    return names;
}

QStringList EpisodeScan::candidatesByNumber(const QString& script, int episode) {
    const QRegularExpression re(QStringLiteral("\\[%1\\]=\"(.*?),").arg(episode));
    QStringList found;
    QRegularExpressionMatchIterator it =
        re.globalMatch(script, 0, QRegularExpression::NormalMatch, kSameSubject);
    while (it.hasNext())
        found.append(it.next().captured(1));
    return found;
}

QVector<QStringList> EpisodeScan::candidates(const QString& script, int count) {
    QVector<QStringList> found(qMax(count, 0));
    if (count <= 0)
        return found;
    const QRegularExpression head(QStringLiteral("\\[([0-9]+)\\]=\""));
    ShortestTail tail(script, QStringLiteral(","));
    // Per episode, where its own search would go on after its last match: matches of one number
    // never overlap, while those of different numbers may.
    QVector<int> resumeAt(count, 0);
    for (int from = 0;;) {
        const QRegularExpressionMatch m =
            head.match(script, from, QRegularExpression::NormalMatch, kSameSubject);
        if (!m.hasMatch())
            break;
        from = m.capturedStart() + 1;
        const int n = episodeNumber(script.constData() + m.capturedStart(1), m.capturedLength(1));
        if (n < 1 || n > count || m.capturedStart() < resumeAt[n - 1])
            continue;
        const int start = m.capturedEnd();
        const int end = tail.find(start);
        if (end < 0)
            continue;
        found[n - 1].append(script.mid(start, end - start));
        resumeAt[n - 1] = end + 1;
    }
    return found;
}
