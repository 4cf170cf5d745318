#pragma once

#include "library/HistorySeries.h"

#include <QString>

// One "continue watching" card: where to pick the series up.
struct ContinueEntry {
    HistorySeries series;
    // The episode to play: the last one played, or the one after it when that was finished (then
    // only its index is known here; the name comes from the series' episode list).
    QString episode;
    int index = 0;
    double position = 0;
    double duration = 0;
    bool next = false;
    // The last known episode was finished: nothing to continue with until the source lists more.
    bool ended = false;
    // Episodes known of the series (the source's list, or a follow's check); 0 when not known.
    int known = 0;
};
