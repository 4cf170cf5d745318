#pragma once

#include "base/EpisodeTable.h"
#include "base/SearchItem.h"
#include "sources/CrawlUtil.h"
#include "sources/PlayerHeaders.h"
#include "sources/SourceKey.h"

#include <QString>
#include <QStringList>
#include <memory>

// Where an episode is played from: the source, the series on it and its episode list. A play keeps
// its origin to the end, so that play on and the history follow the source that played.
struct PlayOrigin {
    // In the source list at the time of the play; key is what the store records.
    int number = 0;
    SourceKey key;
    QString sourceName;
    SearchItem item;
    std::shared_ptr<CrawlUtil> adapter;
    std::shared_ptr<const EpisodeTable> table;
    PlayerHeaders headers;
    // Sources this play was tried on before, by name: a fallback never goes back to them.
    QStringList triedBefore;
};
