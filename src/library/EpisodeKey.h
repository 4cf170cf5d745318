#pragma once

#include <QString>
#include <utility>

// Where a position belongs. Never the video address: resolved addresses expire.
struct EpisodeKey {
    int interfaceIndex = 0;
    QString seriesUrl;
    QString episode;
    // The added source's name when interfaceIndex is 0 (see SourceKey).
    QString rule;

    // A built-in interface's key needs no name.
    EpisodeKey(int interfaceIndex = 0, QString seriesUrl = {}, QString episode = {}, QString rule = {})
        : interfaceIndex(interfaceIndex), seriesUrl(std::move(seriesUrl)), episode(std::move(episode)),
          rule(std::move(rule)) {}

    bool operator==(const EpisodeKey& o) const {
        return interfaceIndex == o.interfaceIndex && seriesUrl == o.seriesUrl && episode == o.episode &&
               rule == o.rule;
    }
};
