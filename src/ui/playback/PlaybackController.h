#pragma once

#include "base/NetContext.h"
#include "jobs/CancelToken.h"
#include "library/HistoryEpisode.h"
#include "player/AdFreeStream.h"
#include "player/EpisodeFallback.h"
#include "player/PlayOrigin.h"
#include "sources/CrawlUtil.h"
#include "sources/PlayerHeaders.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

class BangumiAccountController;
class Configuration;
class Consoles;
class DanmakuHandOver;
class DetailController;
class HandBack;
class HistoryStore;
class PlayerSession;
class QLabel;
class QPushButton;
class QWidget;
class SourceSwitch;

// Playing an episode of the series page: the link resolved on a worker and handed to a player that
// reports to the history, play on (mpv's playlist), the tool bar's read-out and "下一集", and the
// link grab of every episode for the download list. Plays are recorded in the history while the
// settings say so.
class PlaybackController : public QObject {
    Q_OBJECT
public:
    PlaybackController(QWidget* root, const NetContext& net, std::shared_ptr<HandBack> handBack,
                       Consoles* consoles, DetailController* detail, std::shared_ptr<HistoryStore> history,
                       BangumiAccountController* account, QObject* parent = nullptr);

    // Resolves link and starts the player; with a series shown, the player reports to the history.
    void play(const QString& name, const QString& link);
    void playNext();
    void getAllLinks();
    // The tool bar's play state after a change of page.
    void reset();
    // The grab may go on once the page shows episodes.
    void allowGrab();

    bool isResolving() const { return running(m_resolve); }
    // An episode click still waiting for its saved position.
    bool isLookingUp() const { return m_positionLookups > 0; }
    bool isPlayingOn() const { return running(m_playOn); }
    bool isGrabbing() const { return running(thread_getAllLinks); }
    // What the source of the last grab wants sent with its videos, for the download manager, and
    // whether the settings cut the ads of its streams.
    PlayerHeaders downloadHeaders() const;

    // "换源": where an episode that cannot be played is tried next.
    void setSwitch(SourceSwitch* switcher) { m_switch = switcher; }
    // The episode the read-out shows, when one was played.
    std::optional<QString> playing() const;
    // What a resolved address is played as: its stream without the spliced ads when the settings and
    // the source ask for that (read now, on the GUI thread), else itself. Runs on a worker.
    std::function<AdFreeStream::Outcome(const QString&)> streamFor(const PlayerHeaders& headers) const;
    // The comments of each episode played, handed to the player.
    DanmakuHandOver* danmaku() const { return m_danmaku; }

    // The failure line of a video address that could not be found, with cause when it was refused.
    static QString unresolved(const QString& cause);

private:
    static bool running(const QPointer<QThread>& handle) { return handle && handle->isRunning(); }
    void resolveAndPlay(const PlayOrigin& origin, const QString& link, const HistoryEpisode& episode,
                        double startAt, const CancelToken& token);
    // Episode could not be played from origin: another source is tried, else failureLine is said.
    void playElsewhere(const PlayOrigin& origin, const HistoryEpisode& episode, double startAt,
                       const QString& failureLine, const CancelToken& token);
    void _resolved(const AdFreeStream::Outcome& stream, const std::optional<QString>& potPath,
                   const std::optional<QString>& vlcPath, const HistoryEpisode& episode, double startAt,
                   const PlayOrigin& origin, const CancelToken& token);
    // Play on: resolves the episode after index in table and queues it on the player's playlist.
    struct Chain {
        std::weak_ptr<PlayerSession> session;
        std::shared_ptr<CrawlUtil> adapter;
        std::shared_ptr<const EpisodeTable> table;
        QString program;
        std::optional<QString> potPath;
        std::optional<QString> vlcPath;
        std::function<AdFreeStream::Outcome(const QString&)> stream;
        std::function<void(PlayerSession&, const HistoryEpisode&)> danmaku;
    };
    void queueAfter(const Chain& chain, int index);
    // The read-out of the episode playing now.
    void showPlaying(const QString& name);

    NetContext m_net;
    std::shared_ptr<HandBack> m_handBack;
    Consoles* m_consoles;
    DetailController* m_detail;
    std::shared_ptr<HistoryStore> m_history;
    Configuration* m_config;
    BangumiAccountController* m_account;
    DanmakuHandOver* m_danmaku;
    SourceSwitch* m_switch = nullptr;
    QPushButton* m_btnGetAllLinks;
    QPushButton* m_btnNext;
    QLabel* m_lblEpisode;
    QLabel* m_lblSeries;

    // The resolution of the episode clicked last, and of the one queued to play on.
    QPointer<QThread> m_resolve;
    QPointer<QThread> m_playOn;
    QPointer<QThread> thread_getAllLinks;
    // The newest click wins: an earlier one's resolution starts no player and writes nothing.
    CancelToken m_playToken;
    // Episode clicks waiting for their saved position: the click's work has not ended yet.
    int m_positionLookups = 0;
    PlayerHeaders m_grabHeaders;
};
