#pragma once

#include "base/NetContext.h"
#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"
#include "player/SourceMatch.h"
#include "sources/Sources.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>

class AllSearch;

// Finds the other sources that carry a series: every source but the series' own is searched for its
// title at once (through the search over every source), each hit of the same series read for its
// episodes. A source that fails, finds nothing of the series or whose page fails is simply not among
// the results; one slow source holds up only the end.
class SourceFinder {
public:
    // On the hand-back's receiver: the sources found, best match first.
    using Done = std::function<void(const QVector<SourceMatch>&)>;

    explicit SourceFinder(std::shared_ptr<HandBack> back);
    ~SourceFinder();

    // title is the series' title on its own source; the sources numbered in leftOut (its own among
    // them) are not asked. A new find supersedes the one running.
    void find(const Sources& sources, const NetContext& net, const QString& title, const QSet<int>& leftOut,
              Done done);
    void cancel();
    bool isRunning() const;

    // What two titles share when they name the same series (see SeriesIdentity); empty when a title
    // names nothing.
    static QString seriesKey(const QString& title);
    // The place (from 1) in there of episode name of the list here: an identical name, or the same
    // number where both lists number alike (see EpisodeNumber); 0 when none means the same episode.
    static int sameEpisode(const EpisodeTable& there, const QString& name, const EpisodeTable& here);

private:
    std::shared_ptr<HandBack> m_back;
    std::unique_ptr<AllSearch> m_search;
    CancelToken m_token;
    QVector<QPointer<QThread>> m_workers;
};
