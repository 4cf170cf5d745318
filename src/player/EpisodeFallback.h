#pragma once

#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"
#include "library/HistoryEpisode.h"
#include "player/AdFreeStream.h"
#include "player/PlayOrigin.h"
#include "player/SourceMatch.h"

#include <QPointer>
#include <QString>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>

// Plays an episode from another source when its own cannot: the sources that carry it are tried one
// after another, best first, and the first that gives an address wins.
class EpisodeFallback {
public:
    using Stream = std::function<AdFreeStream::Outcome(const QString&)>;
    // One source to try: where it plays from, the episode there and how its address is played.
    struct Try {
        PlayOrigin origin;
        HistoryEpisode episode;
        QString link;
        Stream stream;
    };
    struct Played {
        Try from;
        AdFreeStream::Outcome stream;
    };
    static constexpr int kMaxTries = 3;

    // The episode called name on the list here in each match that has it (on any of its lists), in
    // the order given; at most kMaxTries. originOf makes a match's origin; its table is the list the
    // episode is on.
    static QVector<Try> triesFor(const QVector<SourceMatch>& matches, const QString& name,
                                 const EpisodeTable& here,
                                 const std::function<PlayOrigin(const SourceMatch&)>& originOf,
                                 const std::function<Stream(const PlayOrigin&)>& streamOf);

    // Tries each on a worker; done gets the first that resolved, failed the last cause when none did.
    static QPointer<QThread> run(const QVector<Try>& tries, const std::shared_ptr<HandBack>& back,
                                 const CancelToken& token, std::function<void(const Played&)> done,
                                 std::function<void(const QString&)> failed);
};
