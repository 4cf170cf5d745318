#pragma once

#include "base/SearchItem.h"
#include "sources/SourceKey.h"

#include <QString>

// One followed series: the search record it opens with, and what the user and the last check saw.
struct FollowEntry {
    int interfaceIndex = 0;
    // The added source's name when interfaceIndex is 0 (see SourceKey).
    QString rule;
    SearchItem item;
    // Episodes the user saw when they last opened the series, and the newest count known.
    int seenCount = 0;
    int count = 0;
    // Name of the newest episode known.
    QString latest;
    qint64 followedAt = 0; // ms since the epoch
    qint64 checkedAt = 0;  // 0: never checked
    // Why the last check failed; empty when it did not.
    QString failure;

    SourceKey source() const { return {interfaceIndex, rule}; }
    int newEpisodes() const { return count > seenCount ? count - seenCount : 0; }
};
