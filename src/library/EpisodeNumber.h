#pragma once

#include "base/EpisodeTable.h"

#include <QString>

// What an episode's name says of its place in the series, so that two sources' lists can be laid
// side by side. Only a plain number is compared across sources, and only between lists that start
// their numbering alike: a second season numbered on from the first (13–24) is not another site's
// 1–12. Half episodes (12.5) and specials (SP, OVA) are the same episode only by an identical name.
struct EpisodeNumber {
    enum class Kind { None, Regular, Half, Special };
    Kind kind = Kind::None;
    // The whole number of a regular episode; 0 otherwise.
    int number = 0;

    static EpisodeNumber of(const QString& name);
    // The lowest regular number of a list (where the source's numbering starts); 0 when none.
    static int firstOf(const EpisodeTable& table);
    // The name as two names are called identical: width and case folded, spaces dropped.
    static QString identity(const QString& name);
    // Whether episode a, of a list whose numbering starts at firstA, is episode b of one starting at
    // firstB. An unknown start (0) allows only an identical name.
    static bool same(const QString& a, int firstA, const QString& b, int firstB);
};
