#include "Utils/CrawlInterfaces/EpisodeScan.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// Every match of these patterns runs over the same subject, so the subject is checked for valid
// UTF-16 once up front instead of on each match (which would make the loops quadratic again).
QRegularExpression::MatchOptions subjectOptions(const QString& subject) {
    return subject.isValidUtf16() ? QRegularExpression::DontCheckSubjectStringMatchOption
                                  : QRegularExpression::NoMatchOption;
}

// The number whose decimal form the digits are, or -1: a leading zero fits no number, and more than
// nine digits name a number that no page can reach (the count stops at the first missing number,
// and a QString cannot hold 10^9 links), so dropping them changes nothing.
int episodeNumber(const QStringRef& digits) {
    if (digits.isEmpty() || digits.size() > 9 || digits.at(0) == QLatin1Char('0'))
        return -1;
    return digits.toInt();
}

// Answers where "(.*?)TERM" started at a position ends, the way the engine would, from two caches:
// the end of the current run of characters that "." accepts (asked of the engine itself, so its
// idea of a line break holds) and the next terminator. A long line with many starts on it is then
// read once instead of once per start.
class ShortestTail {
public:
    ShortestTail(const QString& text, const QString& term) : m_text(text), m_term(term) {}

    // Index of the terminator that ends the shortest capture starting at `from`, or -1.
    int find(int from) {
        if (m_runFrom < 0 || from < m_runFrom || from > m_runEnd) {
            const auto m = m_run.match(m_text, from, QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchoredMatchOption |
                                           QRegularExpression::DontCheckSubjectStringMatchOption);
            m_runFrom = from;
            m_runEnd = m.hasMatch() ? m.capturedEnd() : from;
        }
        if (m_termFrom < 0 || from < m_termFrom || (m_termAt >= 0 && from > m_termAt)) {
            m_termFrom = from;
            m_termAt = m_text.indexOf(m_term, from);
        }
        return m_termAt >= 0 && m_termAt < m_runEnd ? m_termAt : -1;
    }

private:
    const QString& m_text;
    const QString m_term;
    const QRegularExpression m_run{QStringLiteral(".*")};
    int m_runFrom = -1, m_runEnd = -1;
    int m_termFrom = -1, m_termAt = -1;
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
    const QRegularExpression::MatchOptions options = subjectOptions(page);
    QStringList names;
    for (int n = 1;; ++n) {
        const QRegularExpression re(QStringLiteral("<a href=\"") + seriesPath + QString::number(n) +
                                    QStringLiteral(".html\">(.*?)</a>"));
        if (!re.isValid())
            break;
        const QRegularExpressionMatch m = re.match(page, 0, QRegularExpression::NormalMatch, options);
        if (!m.hasMatch())
            break;
        names.append(m.captured(1));
    }
    return names;
}

QStringList EpisodeScan::names(const QString& page, const QString& seriesPath) {
    if (hasPatternSyntax(seriesPath) || !page.isValidUtf16())
        return namesByNumber(page, seriesPath);

    // Every place where some episode's pattern can match. At one place at most one number fits: the
    // digits run up to the wildcard, or the wildcard is their last digit, never both, since "html"
    // has to follow. So trying each place once, left to right, gives each number its first match.
    const QRegularExpression head(QStringLiteral("<a href=\"") + seriesPath + QStringLiteral("([0-9]+).html\">"));
    ShortestTail tail(page, QStringLiteral("</a>"));
    QHash<int, QString> first;
    for (int from = 0;;) {
        const QRegularExpressionMatch m = head.match(page, from, QRegularExpression::NormalMatch,
                                                     QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!m.hasMatch())
            break;
        // The next link may start inside this one's text.
        from = m.capturedStart() + 1;
        const int n = episodeNumber(m.capturedRef(1));
        if (n < 1 || first.contains(n))
            continue;
        const int start = m.capturedEnd();
        const int end = tail.find(start);
        if (end >= 0)
            first.insert(n, page.mid(start, end - start));
    }
    QStringList names;
    for (int n = 1; first.contains(n); ++n)
        names.append(first.value(n));
    return names;
}

QStringList EpisodeScan::candidatesByNumber(const QString& script, int episode) {
    const QRegularExpression re(QStringLiteral("\\[%1\\]=\"(.*?),").arg(episode));
    QStringList found;
    QRegularExpressionMatchIterator it =
        re.globalMatch(script, 0, QRegularExpression::NormalMatch, subjectOptions(script));
    while (it.hasNext())
        found.append(it.next().captured(1));
    return found;
}

QVector<QStringList> EpisodeScan::candidates(const QString& script, int count) {
    QVector<QStringList> found(qMax(count, 0));
    if (count <= 0)
        return found;
    if (!script.isValidUtf16()) {
        for (int i = 1; i <= count; ++i)
            found[i - 1] = candidatesByNumber(script, i);
        return found;
    }

    const QRegularExpression head(QStringLiteral("\\[([0-9]+)\\]=\""));
    ShortestTail tail(script, QStringLiteral(","));
    // Per episode, where its own search would go on after its last match: matches of one number
    // never overlap, while those of different numbers may.
    QVector<int> resumeAt(count, 0);
    for (int from = 0;;) {
        const QRegularExpressionMatch m = head.match(script, from, QRegularExpression::NormalMatch,
                                                     QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!m.hasMatch())
            break;
        from = m.capturedStart() + 1;
        const int n = episodeNumber(m.capturedRef(1));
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
