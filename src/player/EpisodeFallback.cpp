#include "player/EpisodeFallback.h"

#include "jobs/Failure.h"
#include "jobs/Worker.h"
#include "player/SourceFinder.h"

QVector<EpisodeFallback::Try>
EpisodeFallback::triesFor(const QVector<SourceMatch>& matches, const QString& name, const EpisodeTable& here,
                          const std::function<PlayOrigin(const SourceMatch&)>& originOf,
                          const std::function<Stream(const PlayOrigin&)>& streamOf) {
    QVector<Try> tries;
    for (const SourceMatch& match : matches) {
        for (const Road& road : match.roads) {
            const int place = SourceFinder::sameEpisode(road.second, name, here);
            if (place == 0)
                continue;
            Try t;
            t.origin = originOf(match);
            const QString link = road.second.value(place).second;
            // As for a click: a built-in interface takes no page address.
            if (!t.origin.adapter ||
                (!t.origin.adapter->playsPages() && link.right(5).toLower() == QLatin1String(".html")))
                break;
            t.origin.table = std::make_shared<const EpisodeTable>(road.second);
            t.episode.name = road.second.value(place).first;
            t.episode.index = place;
            t.link = road.second.value(place).second;
            t.stream = streamOf(t.origin);
            tries.push_back(t);
            break;
        }
        if (tries.size() == kMaxTries)
            break;
    }
    return tries;
}

QPointer<QThread> EpisodeFallback::run(const QVector<Try>& tries, const std::shared_ptr<HandBack>& back,
                                       const CancelToken& token, std::function<void(const Played&)> done,
                                       std::function<void(const QString&)> failed) {
    return Worker::run<Played>(
        QStringLiteral("换源"), back, token,
        [tries, token] {
            QString cause = QStringLiteral("没有其他接口有这一集");
            for (const Try& t : tries) {
                if (token.isCancelled())
                    break;
                try {
                    return Played{t, t.stream(t.origin.adapter->getVideoUrl(t.link))};
                } catch (const Failure& failure) {
                    cause = failure.message();
                } catch (const std::exception& e) {
                    cause = QString::fromUtf8(e.what());
                }
            }
            throw Failure(cause);
        },
        std::move(done), std::move(failed));
}
