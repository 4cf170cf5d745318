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

    // What two titles share when they name the same series; empty when a title names nothing.
    static QString seriesKey(const QString& title);
    // The place (from 1) of the episode called name in table, the one numbered index on its own
    // source: an identical name, else the same episode number read from both names; 0 when none
    // means the same episode. Specials and names without a number match only by name.
    static int sameEpisode(const EpisodeTable& table, const QString& name);
    // The episode number a name gives ("第02集", "02", "EP2", "12.5"); negative when none.
    static double episodeNumber(const QString& name);

private:
    std::shared_ptr<HandBack> m_back;
    std::unique_ptr<AllSearch> m_search;
    CancelToken m_token;
    QVector<QPointer<QThread>> m_workers;
};
