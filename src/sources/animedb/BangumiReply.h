#pragma once

#include "sources/animedb/AirDay.h"
#include "sources/animedb/AnimeSubject.h"

#include <QByteArray>
#include <QVector>

// Reads the anime database's replies. Anything may come: a wrong shape throws Failure, odd fields
// (a score given as text, a missing name, a picture that is no web address) are read leniently or
// left out, and sizes are bounded so that a hostile calendar costs the window little.
class BangumiReply {
public:
    static constexpr int kMaxItems = 2000;    // over the whole calendar, or one search
    static constexpr int kMaxNameChars = 300; // longer names are cut
    static constexpr int kMaxSummaryChars = 3000;
    static constexpr int kMaxTags = 8;

    // GET /calendar: an array of weekdays, each with its items.
    static QVector<AirDay> calendar(const QByteArray& body);
    // POST /v0/search/subjects: {"data": [subjects]}.
    static QVector<AnimeSubject> subjects(const QByteArray& body);
};
