#pragma once

#include "sources/animedb/AnimeSubject.h"

#include <QString>
#include <QVector>
#include <optional>

// Finds a source's series among the database's subjects. Sites decorate titles ("【完结】",
// "[1080P]", "更新至第12集"); those are dropped before asking. A season suffix ("第二季",
// "Season 2", "2nd Season") is kept for asking and compared as a number, so that the second season
// never takes the first one's facts; only when nothing close comes back is the title asked for
// without it. The best subject is chosen by name (the Chinese and the original alike) and air year;
// none when nothing is close enough.
class SubjectMatch {
public:
    static constexpr double kThreshold = 0.75;

    // The title without site decorations.
    static QString cleaned(const QString& title);
    // cleaned's title without its season suffix; the season number (1 when none) in *season.
    static QString withoutSeason(const QString& title, int* season = nullptr);
    // Letters and digits only, width-folded and case-folded: how two names are compared.
    static QString normalized(const QString& name);
    // 0 (nothing alike) to 1 (the same name).
    static double similarity(const QString& a, const QString& b);
    // The first four-digit year in text, 0 when none.
    static int yearIn(const QString& text);

    // How well subject fits title (cleaned) and year (0: unknown).
    static double score(const AnimeSubject& subject, const QString& title, int year);
    static std::optional<AnimeSubject> best(const QVector<AnimeSubject>& subjects, const QString& title,
                                            int year);
};
