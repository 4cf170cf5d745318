// The one-pass episode readers against the per-number readers they replace: same names, same
// candidates, same failures. First byte: which reader and how many episodes; for names the first
// line is the series path.
#include "FuzzSupport.h"

#include "sources/CrawlInterfaces/EpisodeScan.h"

static QString joined(const QStringList& list) {
    return list.join(QStringLiteral(" | "));
}

static void names(const QString& input) {
    const int lf = input.indexOf(QLatin1Char('\n'));
    const QString path = lf < 0 ? input : input.left(lf);
    const QString page = lf < 0 ? QString() : input.mid(lf + 1);
    bool referenceFailed = false;
    QStringList reference;
    try {
        reference = EpisodeScan::namesByNumber(page, path);
    } catch (const Failure&) {
        referenceFailed = true;
    }
    try {
        const QStringList fast = EpisodeScan::names(page, path);
        if (referenceFailed)
            fuzz::mismatch("names: the per-number reader fails, the one-pass reader does not", QString(),
                           joined(fast));
        if (fast != reference)
            fuzz::mismatch("names differ", joined(reference), joined(fast));
    } catch (const Failure& f) {
        if (!referenceFailed)
            fuzz::mismatch("names: only the one-pass reader fails", joined(reference), f.message());
    }
}

static void candidates(const QString& script, int count) {
    const QVector<QStringList> fast = EpisodeScan::candidates(script, count);
    if (fast.size() != count)
        fuzz::mismatch("candidates: wrong number of episodes", QString::number(count),
                       QString::number(fast.size()));
    for (int e = 1; e <= count; ++e) {
        const QStringList reference = EpisodeScan::candidatesByNumber(script, e);
        if (fast.at(e - 1) != reference)
            fuzz::mismatch(qPrintable(QStringLiteral("candidates of episode %1 differ").arg(e)),
                           joined(reference), joined(fast.at(e - 1)));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QString input = fuzz::text(data + 1, size - 1);
    if (data[0] & 0x80)
        candidates(input, data[0] & 0x1F);
    else
        names(input);
    return 0;
}
