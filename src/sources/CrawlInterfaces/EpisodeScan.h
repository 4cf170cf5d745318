#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Readers of the Interface 1 series page and play-data script.
//
// The site is read with one pattern per episode number, each searched from the top of the text.
// That is quadratic in the number of episodes, so the adapter uses the one-pass readers, which give
// exactly the same results; the per-number readers stay as the reference they are checked against.
// Texts must be valid UTF-16, as every text decoded from bytes is: the engine does not re-check them.
class EpisodeScan {
public:
    // Names of episodes 1..N: for n = 1, 2, ... the first match of <a href="PATHn.html">(.*?)</a>
    // (PATH unescaped, so the "." of ".html" is a wildcard) until a number has none.
    // Throws Failure when PATH makes a pattern invalid, or lets it match a link without the number.
    static QStringList names(const QString& page, const QString& seriesPath);
    static QStringList namesByNumber(const QString& page, const QString& seriesPath);

    // For episodes 1..count, every non-overlapping match of \[i\]="(.*?), in text order.
    static QVector<QStringList> candidates(const QString& script, int count);
    static QStringList candidatesByNumber(const QString& script, int episode);
};
