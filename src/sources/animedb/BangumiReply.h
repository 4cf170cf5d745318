#pragma once

#include "sources/animedb/AirDay.h"
#include "sources/animedb/AnimeSubject.h"
#include "sources/animedb/BangumiCollection.h"
#include "sources/animedb/BangumiEpisode.h"
#include "sources/animedb/BangumiUser.h"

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

    // The user API. A page's "total" goes to *total (0 when it names none) so that the caller knows
    // whether to ask for the next; a page never holds more than kMaxItems.
    // GET /v0/me: a user without a name is no user.
    static BangumiUser me(const QByteArray& body);
    // GET /v0/users/{name}/collections: {"data": [{"subject": …, "type", "ep_status"}]}.
    static QVector<BangumiCollection> collections(const QByteArray& body, int* total = nullptr);
    // GET /v0/users/{name}/collections/{subject}: one of those.
    static BangumiCollection collection(const QByteArray& body);
    // GET /v0/episodes: {"data": [episodes]}.
    static QVector<BangumiEpisode> episodes(const QByteArray& body, int* total = nullptr);
    // GET /v0/users/-/collections/{subject}/episodes: {"data": [{"episode": …, "type"}]}, the type
    // as each episode's mark.
    static QVector<BangumiEpisode> episodeMarks(const QByteArray& body, int* total = nullptr);
};
