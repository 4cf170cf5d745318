#pragma once

#include <QString>

// One entry of a rule repository's catalogue (index.json), as the repository lists it. The api level
// is not among them: it is known once the rule itself is read.
struct CatalogueEntry {
    QString name;
    QString version;
    bool useNativePlayer = true;
    bool antiCrawlerEnabled = false;
    QString author;
    qint64 lastUpdate = 0; // milliseconds since 1970; 0 when the catalogue gives none
};
