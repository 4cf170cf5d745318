#include "player/SourceFinder.h"

#include "jobs/Worker.h"
#include "sources/AllSearch.h"
#include "library/EpisodeNumber.h"
#include "library/SeriesIdentity.h"

#include <algorithm>

namespace {

struct Pending {
    QString title;
    SourceFinder::Done done;
    QVector<SourceMatch> found;
    // The search itself counts as one until it has ended.
    int remaining = 1;

    void settled() {
        if (--remaining > 0)
            return;
        // The same title first, then the order of the sources.
        std::stable_sort(found.begin(), found.end(), [this](const SourceMatch& a, const SourceMatch& b) {
            const bool sameA = a.item.title.trimmed() == title;
            const bool sameB = b.item.title.trimmed() == title;
            return sameA != sameB ? sameA : a.number < b.number;
        });
        if (done)
            done(found);
    }
};

} // namespace

SourceFinder::SourceFinder(std::shared_ptr<HandBack> back)
    : m_back(std::move(back)), m_search(std::make_unique<AllSearch>(m_back)) {}

SourceFinder::~SourceFinder() = default;

void SourceFinder::cancel() {
    m_search->cancel();
    m_token.cancel();
}

bool SourceFinder::isRunning() const {
    if (m_search->isRunning())
        return true;
    for (const QPointer<QThread>& worker : m_workers)
        if (worker && worker->isRunning())
            return true;
    return false;
}

void SourceFinder::find(const Sources& sources, const NetContext& net, const QString& title,
                        const QSet<int>& leftOut, Done done) {
    cancel();
    m_token = m_back->token().child();
    m_workers.removeAll(nullptr);
    auto pending = std::make_shared<Pending>();
    pending->title = title.trimmed();
    pending->done = std::move(done);
    const QString key = seriesKey(title);
    if (key.isEmpty()) {
        pending->settled();
        return;
    }
    const CancelToken token = m_token;
    AllSearch::Handlers handlers;
    handlers.answered = [this, pending, key, token, sources, net](int number,
                                                                  const QList<SearchItem>& items) {
        const auto hit = std::find_if(items.begin(), items.end(), [&key](const SearchItem& item) {
            return seriesKey(item.title) == key;
        });
        if (hit == items.end() || token.isCancelled())
            return;
        SourceMatch match;
        match.number = number;
        match.source = sources.at(number).name;
        match.item = *hit;
        const std::shared_ptr<CrawlUtil> adapter = sources.make(number, net);
        const QString url = hit->url;
        ++pending->remaining;
        // The series' page, quietly: the user asked for none of it.
        m_workers.push_back(Worker::run<QList<Road>>(
            QStringLiteral("换源"), m_back, token.child(), [adapter, url] { return adapter->roads({}, url); },
            [pending, match](const QList<Road>& roads) mutable {
                match.roads = roads;
                if (match.count() > 0)
                    pending->found.push_back(match);
                pending->settled();
            },
            [pending] { pending->settled(); }));
    };
    handlers.ended = [pending] { pending->settled(); };
    m_search->start(sources, net, title, handlers, leftOut);
}

QString SourceFinder::seriesKey(const QString& title) {
    return title.trimmed().isEmpty() ? QString() : SeriesIdentity::titleKeyOf(title);
}

int SourceFinder::sameEpisode(const EpisodeTable& there, const QString& name, const EpisodeTable& here) {
    const int firstHere = EpisodeNumber::firstOf(here);
    const int firstThere = EpisodeNumber::firstOf(there);
    // An identical name first, wherever it stands.
    for (auto it = there.begin(); it != there.end(); ++it)
        if (EpisodeNumber::identity(it.value().first) == EpisodeNumber::identity(name))
            return it.key();
    for (auto it = there.begin(); it != there.end(); ++it)
        if (EpisodeNumber::same(name, firstHere, it.value().first, firstThere))
            return it.key();
    return 0;
}
