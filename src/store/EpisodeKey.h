#pragma once

#include <QString>

// Where a position belongs. Never the video address: resolved addresses expire.
struct EpisodeKey {
    int interfaceIndex = 0;
    QString seriesUrl;
    QString episode;

    bool operator==(const EpisodeKey& o) const {
        return interfaceIndex == o.interfaceIndex && seriesUrl == o.seriesUrl && episode == o.episode;
    }
};
