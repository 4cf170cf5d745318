// The user API's replies (who the token is, collections, episodes and their marks): every item read
// has an id within range, a page never exceeds the cap, a user name fit for a path, and a bad reply
// fails with a reason.
#include "FuzzSupport.h"

#include "sources/animedb/BangumiAccount.h"
#include "sources/animedb/BangumiReply.h"

#include <QRegularExpression>

namespace {

void check(const BangumiEpisode& e) {
    if (e.id <= 0 || e.mark < 0 || e.mark > 3 || e.sort < 0 || e.ep == 0)
        fuzz::mismatch("an episode out of range", QString::number(e.id), QString::number(e.ep));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray reply = fuzz::bytes(data, size);
    fuzz::allowFailure([&] {
        const BangumiUser user = BangumiReply::me(reply);
        static const QRegularExpression fit(QStringLiteral("^[A-Za-z0-9_-]+$"));
        if (!fit.match(user.username).hasMatch())
            fuzz::mismatch("a user name unfit for a path", QString(), user.username.left(80));
    });
    fuzz::allowFailure([&] {
        int total = 0;
        const QVector<BangumiCollection> found = BangumiReply::collections(reply, &total);
        if (found.size() > BangumiReply::kMaxItems || total < 0)
            fuzz::mismatch("a page beyond the cap", QString(), QString::number(found.size()));
        for (const BangumiCollection& c : found)
            if (c.subject.id <= 0 || c.type < 0 || c.type > 5 || c.epStatus < 0)
                fuzz::mismatch("a collection out of range", QString(), QString::number(c.subject.id));
    });
    fuzz::allowFailure([&] { BangumiReply::collection(reply); });
    fuzz::allowFailure([&] {
        const QVector<BangumiEpisode> episodes = BangumiReply::episodes(reply);
        for (const BangumiEpisode& e : episodes)
            check(e);
        // Whatever came, looking an episode up by a number never reads outside the list.
        for (const double n : {1.0, 13.0, double(size % 2000)})
            if (const BangumiEpisode* e = BangumiAccount::byNumber(episodes, n);
                e && (e < episodes.data() || e >= episodes.data() + episodes.size()))
                fuzz::mismatch("an episode outside the list", QString(), QString::number(n));
    });
    fuzz::allowFailure([&] {
        for (const BangumiEpisode& e : BangumiReply::episodeMarks(reply))
            check(e);
    });
    return 0;
}
