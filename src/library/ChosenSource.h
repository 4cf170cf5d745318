#pragma once

#include "base/SearchItem.h"
#include "sources/SourceKey.h"

#include <QString>

// The source the user switched a series to ("换源"), kept per series (its title's key, see
// SeriesIdentity): the series opens there the next time.
struct ChosenSource {
    QString titleKey;
    SourceKey source;
    SearchItem item;
};
