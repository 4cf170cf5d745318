#pragma once

#include "base/EpisodeTable.h"
#include "base/SearchItem.h"

#include <QList>
#include <QString>

// A source found to carry a series: its hit and the episode lists of the series' page there.
struct SourceMatch {
    // In the source list at the search.
    int number = 0;
    QString source;
    SearchItem item;
    QList<Road> roads;

    // The first list's size and its last episode, for the choice.
    int count() const { return roads.isEmpty() ? 0 : roads.first().second.size(); }
    QString latest() const {
        return roads.isEmpty() || roads.first().second.isEmpty() ? QString()
                                                                 : roads.first().second.last().first;
    }
};
