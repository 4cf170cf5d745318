// The anime database's replies, read as a calendar, a subject search and a title match: every item
// read has an id and a name within the caps, a score from 0 to 10, an http(s) picture or none, and a
// bad reply fails with a reason.
#include "FuzzSupport.h"

#include "sources/animedb/BangumiReply.h"
#include "sources/animedb/SubjectMatch.h"

#include <QUrl>

namespace {

void check(const AnimeSubject& s) {
    if (s.id <= 0 || s.displayName().isEmpty())
        fuzz::mismatch("an item without an id or a name", QString::number(s.id), s.displayName());
    if (s.name.size() > BangumiReply::kMaxNameChars || s.nameCn.size() > BangumiReply::kMaxNameChars ||
        s.summary.size() > BangumiReply::kMaxSummaryChars || s.tags.size() > BangumiReply::kMaxTags)
        fuzz::mismatch("a text beyond its cap", QString(), s.displayName().left(80));
    if (s.score < 0 || s.score > 10)
        fuzz::mismatch("a score out of range", QString(), QString::number(s.score));
    const QUrl picture(s.image);
    if (!s.image.isEmpty() && picture.scheme() != QLatin1String("http") &&
        picture.scheme() != QLatin1String("https"))
        fuzz::mismatch("a picture that is no web address", QString(), s.image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray reply = fuzz::bytes(data, size);
    fuzz::allowFailure([&] {
        int items = 0;
        for (const AirDay& day : BangumiReply::calendar(reply)) {
            if (day.weekday < 1 || day.weekday > 7)
                fuzz::mismatch("a weekday out of range", QString(), QString::number(day.weekday));
            for (const AnimeSubject& s : day.items)
                check(s);
            items += day.items.size();
        }
        if (items > BangumiReply::kMaxItems)
            fuzz::mismatch("more items than the cap", QString(), QString::number(items));
    });
    fuzz::allowFailure([&] {
        const QVector<AnimeSubject> found = BangumiReply::subjects(reply);
        for (const AnimeSubject& s : found)
            check(s);
        // The same bytes as a site's title, matched against what was read.
        SubjectMatch::best(found, fuzz::text(data, size), SubjectMatch::yearIn(fuzz::text(data, size)));
    });
    // A title alone: cleaning never empties a title that is not blank.
    const QString title = fuzz::text(data, size);
    const QString cleaned = SubjectMatch::cleaned(title);
    if (!title.left(500).simplified().isEmpty() &&
        (cleaned.isEmpty() || SubjectMatch::withoutSeason(cleaned).isEmpty()))
        fuzz::mismatch("a title cleaned away", title.left(80), cleaned);
    return 0;
}
