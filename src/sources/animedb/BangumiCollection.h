#pragma once

#include "sources/animedb/AnimeSubject.h"

// One subject of the user's collection.
struct BangumiCollection {
    // The collection types the API numbers so.
    enum Type { None = 0, Wish = 1, Done = 2, Doing = 3, OnHold = 4, Dropped = 5 };

    AnimeSubject subject;
    int type = None;
    int epStatus = 0; // episodes the user marked watched
};
