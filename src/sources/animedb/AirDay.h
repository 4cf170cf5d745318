#pragma once

#include "sources/animedb/AnimeSubject.h"

#include <QVector>

// One weekday of the airing calendar.
struct AirDay {
    int weekday = 0; // 1 (Monday) to 7 (Sunday)
    QVector<AnimeSubject> items;
};
