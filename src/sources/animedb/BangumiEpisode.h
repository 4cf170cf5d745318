#pragma once

// One episode of a subject, as the database numbers it.
struct BangumiEpisode {
    // An episode's collection type, as the API numbers it.
    enum Mark { NotMarked = 0, Wish = 1, Watched = 2, Dropped = 3 };

    int id = 0;
    int type = 0;         // 0 the main story; specials, openings and so on are others
    double ep = -1;       // the number within this subject; below 0 when the database gives none
    double sort = 0;      // the number counted on across the seasons
    int mark = NotMarked; // the user's, in a reply that carries one
};
