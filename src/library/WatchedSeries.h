#pragma once

#include "library/HistorySeries.h"

#include <QVector>

// One series of the history: every source it was watched on, the one watched last first.
struct WatchedSeries {
    QVector<HistorySeries> sources;

    const HistorySeries& latest() const { return sources.first(); }
    // The store's rows (newest first) as series, newest first; rows of one identity join.
    static QVector<WatchedSeries> group(const QVector<HistorySeries>& rows);
};
