#pragma once

#include <QString>

// One episode of a watched series, as stored.
struct HistoryEpisode {
    QString name;
    // Place in the series' episode list, from 1.
    int index = 0;
    double position = 0; // seconds
    double duration = 0; // seconds, 0 when unknown
    bool finished = false;
    qint64 updatedAt = 0; // ms since the epoch
};
