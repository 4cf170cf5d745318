#include "library/SeriesIdentity.h"

#include "sources/animedb/SubjectMatch.h"

SeriesIdentity SeriesIdentity::of(const QString& title, int subjectId) {
    return {titleKeyOf(title), subjectId > 0 ? subjectId : 0};
}

QString SeriesIdentity::titleKeyOf(const QString& title) {
    int season = 1;
    QString base =
        SubjectMatch::normalized(SubjectMatch::withoutSeason(SubjectMatch::cleaned(title), &season));
    // A title of signs alone ("？？？") is still itself, not one key shared by every such title.
    if (base.isEmpty())
        base = title.left(500).simplified().toCaseFolded();
    // The normalised name holds letters and digits only, so the mark cannot be part of a title.
    return season > 1 ? base + QLatin1Char('#') + QString::number(season) : base;
}

QString SeriesIdentity::key() const {
    if (subjectId <= 0 && titleKey.isEmpty())
        return QString();
    return subjectId > 0 ? QStringLiteral("subject:") + QString::number(subjectId)
                         : QStringLiteral("title:") + titleKey;
}
