#pragma once

#include "base/SearchItem.h"
#include "library/SeriesIdentity.h"
#include "sources/SourceKey.h"

#include <QString>

// One watched series: the whole search record, so it opens again without a search.
struct HistorySeries {
    int interfaceIndex = 0;
    // The added source's name when interfaceIndex is 0 (see SourceKey).
    QString rule;
    // item.url is the series address, item.title and item.cover its title and cover.
    SearchItem item;
    QString lastEpisode;
    int lastIndex = 0;
    // Episodes the source listed when the series was last opened; 0 when not known.
    int known = 0;
    qint64 playedAt = 0; // ms since the epoch
    // Where the source's list numbering starts (see EpisodeNumber::firstOf); 0 when not known.
    int firstNumber = 0;
    // Filled by the store's reads; a write takes the title's.
    SeriesIdentity identity;

    SourceKey source() const { return {interfaceIndex, rule}; }
};
