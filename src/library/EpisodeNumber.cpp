#include "library/EpisodeNumber.h"

#include <QRegularExpression>

namespace {
// Longer names are no episode numbers; the cut keeps a hostile name from costing the matcher.
constexpr int kMaxName = 200;
} // namespace

QString EpisodeNumber::identity(const QString& name) {
    const QString folded = name.left(kMaxName).normalized(QString::NormalizationForm_KC).toCaseFolded();
    QString out;
    out.reserve(folded.size());
    for (const QChar c : folded)
        if (!c.isSpace())
            out += c;
    return out;
}

EpisodeNumber EpisodeNumber::of(const QString& name) {
    static const QRegularExpression special(
        QStringLiteral("(?<![a-z])(sp|ova|oad|ona|pv|cm|ncop|nced|op|ed)(?![a-z])|特别|特別|番外|总集|總集|"
                       "剧场|劇場|预告|預告|特典|映像"));
    // "第12.5集", "12.5", "ep12.5".
    static const QRegularExpression half(
        QStringLiteral("^(?:第)?(?:ep|e|#)?\\.?(\\d{1,4})\\.(\\d{1,2})(?:[集话話回])?(?!\\d)"));
    // "第05集", "05", "ep5", "#5", "5话 标题".
    static const QRegularExpression regular(
        QStringLiteral("^(?:第)?(?:ep|e|#)?\\.?(\\d{1,4})(?:[集话話回])?(?![\\d.])"));
    const QString text = identity(name);
    EpisodeNumber n;
    if (text.contains(special)) {
        n.kind = Kind::Special;
    } else if (half.match(text).hasMatch()) {
        n.kind = Kind::Half;
    } else if (const auto m = regular.match(text); m.hasMatch()) {
        n.kind = Kind::Regular;
        n.number = m.captured(1).toInt();
    }
    return n;
}

int EpisodeNumber::firstOf(const EpisodeTable& table) {
    int first = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const EpisodeNumber n = of(it.value().first);
        if (n.kind == Kind::Regular && (first == 0 || n.number < first))
            first = n.number;
    }
    return first;
}

QStringList EpisodeNumber::keys(const QString& name, int first) {
    const QString byName = QStringLiteral("name:") + identity(name);
    const EpisodeNumber n = of(name);
    if (n.kind != Kind::Regular || first <= 0)
        return {byName};
    // The name too, for a saved list whose start was never recorded.
    return {QStringLiteral("number:%1:%2").arg(first).arg(n.number), byName};
}

bool EpisodeNumber::same(const QString& a, int firstA, const QString& b, int firstB) {
    return keys(a, firstA).contains(keys(b, firstB).first());
}
