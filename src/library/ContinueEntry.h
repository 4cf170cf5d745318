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
};
