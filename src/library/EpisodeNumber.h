#pragma once

#include "base/EpisodeTable.h"

#include <QString>
#include <QStringList>

// What an episode's name says of its place in the series, so that two sources' lists can be laid
// side by side. A plain number is compared by number, and only between lists that start their
// numbering alike: a second season numbered on from the first (13–24) is not another site's 1–12,
// whatever the names say. Half episodes (12.5), specials (SP, OVA) and plain numbers of a list whose
// start is unknown are the same episode only by an identical name.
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
    // What the episode called name, of a list whose numbering starts at first (0: unknown), is found
    // by: a saved episode is filed under the first key, and an episode on screen looks up every key.
    // Two episodes are the same when a key of one is the other's first.
    static QStringList keys(const QString& name, int first);
    // Whether episode a, of a list whose numbering starts at firstA, is episode b of one starting at
    // firstB, by keys.
    static bool same(const QString& a, int firstA, const QString& b, int firstB);
};
