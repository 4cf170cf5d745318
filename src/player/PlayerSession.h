#pragma once

#include "jobs/CancelToken.h"
#include "base/EpisodeTable.h"
#include "library/EpisodeKey.h"
#include "library/HistoryEpisode.h"
#include "library/HistorySeries.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class DanmakuTrack;
class HistoryStore;
class QLocalSocket;

// What Lumora knows about one started player: the episode it plays and where the user is in it. This
// base records the episode as played and nothing more, for players we cannot ask; MpvSession and
// VlcSession also follow the position. A session runs on the player's own worker, so closing the
// program stops the watching, never the player.
class PlayerSession {
public:
    enum class Kind { Mpv, Vlc, Other };

    // startAt: where to start, in seconds (0 from the beginning; see HistoryStore::resumePoint).
    PlayerSession(std::shared_ptr<HistoryStore> store, const HistorySeries& series,
                  const HistoryEpisode& episode, double startAt, const LogSink& log);
    virtual ~PlayerSession();
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    // By the program's file name: "mpv…" and "vlc…" can be asked where they are.
    static Kind kindOf(const QString& program);
    static std::shared_ptr<PlayerSession> create(const QString& program, std::shared_ptr<HistoryStore> store,
                                                 const HistorySeries& series, const HistoryEpisode& episode,
                                                 double startAt, const LogSink& log);

    // Options for the player, placed before the video address.
    virtual QStringList arguments() { return {}; }
    // On the player's worker, from a successful start until the player ends or token is cancelled.
    virtual void watch(qint64 pid, const CancelToken& token);
    // Queues the next episode behind the one playing, for players that have a playlist; any thread.
    virtual bool appendToPlaylist(const QString& url, const HistoryEpisode& next);

    // Called on the worker when the player moves on to another episode. Set before the start.
    void setOnEpisode(std::function<void(const HistoryEpisode&)> onEpisode) {
        m_onEpisode = std::move(onEpisode);
    }

    // Called once on the worker when the first episode makes no progress: the player ended, or the
    // position it reports did not move within withinMs of its control connection. Judged by the
    // position alone: without a sound output mpv ends every file with "error" after playing it. Set
    // before the start; only players that report their position call it, and a player that still
    // runs is then asked to quit. Unset, nothing is judged.
    void setOnNoProgress(std::function<void()> onNoProgress, int withinMs = kProgressMs) {
        m_onNoProgress = std::move(onNoProgress);
        m_progressMs = withinMs;
    }
    static constexpr int kProgressMs = 12000;
    // The comments of an episode (by its index), for the players that draw a subtitle track; any
    // thread, before the episode plays.
    void attachDanmaku(const HistoryEpisode& episode, std::shared_ptr<DanmakuTrack> track);
    std::shared_ptr<DanmakuTrack> danmakuFor(const HistoryEpisode& episode) const;
    // Called on the worker, once an episode, when the session judges it watched to its end (as it is
    // marked in the store). Set before the start.
    void setOnFinished(std::function<void(const HistoryEpisode&)> onFinished) {
        m_onFinished = std::move(onFinished);
    }

    EpisodeKey key(const HistoryEpisode& episode) const;
    double startAt() const { return m_startAt; }

    // An episode counts as watched when the player ended this close to its end, for whatever reason:
    // a dropped network ends a file with "eof" early, a missing sound output with "error" at the end.
    static bool nearEnd(double position, double duration);
    // Longest line we accept from a player; a longer one is garbage and ends the connection.
    static constexpr int kMaxLine = 64 * 1024;

protected:
    void recordPlay(const HistoryEpisode& episode);
    void save(const HistoryEpisode& episode, double position, double duration, bool finished);
    void say(const QString& message) const;
    // Polls once; reaps the player when it has ended.
    static bool hasEnded(qint64 pid);
    // Tries attempt until it succeeds (true), the player ends, token is cancelled or a player that
    // was going to open its control interface would have done so.
    static bool connectWithin(const std::function<bool()>& attempt, qint64 pid, const CancelToken& token);
    enum class Control { Connected, Absent, OtherUser };
    // Connects socket to the player's control socket at path, within connectWithin's limits. A socket
    // whose peer runs as another user is left at once, unspoken to, and said on the console.
    Control connectControl(QLocalSocket& socket, const QString& path, qint64 pid, const CancelToken& token);

    // The no-progress judgement of the first episode: the clock starts at the control connection;
    // each reported position of the first episode goes to positionSeen.
    void startProgressClock() { m_progressBy.setRemainingTime(m_progressMs); }
    void positionSeen(double position);
    bool progressed() const { return m_progressed; }
    // Whether the first episode has had its time without moving and nobody was told yet.
    bool noProgressDue() const;
    // Tells the listener once (nothing when there is none, the episode moved or it was told).
    // True when it told: the caller then asks a running player to quit.
    bool tellNoProgress();

    HistorySeries m_series;
    HistoryEpisode m_episode;
    std::function<void(const HistoryEpisode&)> m_onEpisode;
    std::function<void(const HistoryEpisode&)> m_onFinished;
    QStringList m_finished; // the episodes m_onFinished heard of

private:
    std::shared_ptr<HistoryStore> m_store;
    double m_startAt;
    LogSink m_log;
    std::function<void()> m_onNoProgress;
    int m_progressMs = kProgressMs;
    QDeadlineTimer m_progressBy{QDeadlineTimer::Forever};
    double m_firstPosition = -1;
    bool m_progressed = false;
    bool m_toldNoProgress = false;
    mutable QMutex m_danmakuMutex;
    QHash<int, std::shared_ptr<DanmakuTrack>> m_danmaku;
};
