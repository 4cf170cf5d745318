#pragma once

#include "base/NetContext.h"
#include "base/EpisodeTable.h"
#include "jobs/HandBack.h"
#include "library/HistoryEpisode.h"
#include "player/DanmakuStyle.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

class Configuration;
class DanmakuTrack;
class PlayerSession;

// The window's part of handing the comments to the player: the series on the detail page (and its
// anime-database subject once matched), a fetch on a worker for each episode played, and the lines
// the console says about it. A setting turned off asks nothing.
class DanmakuHandOver : public QObject {
    Q_OBJECT
public:
    DanmakuHandOver(const NetContext& net, std::shared_ptr<HandBack> back, LogSink console,
                    QObject* parent = nullptr);

    // A series page opened; its subject is not known yet.
    void setSeries(const QString& title);
    // The anime database matched the series on the page to a subject.
    void setSubject(int subjectId);

    // Starts fetching episode's comments for session's player and attaches them to it; nothing for a
    // player that draws no subtitle track, or with the setting off.
    void attach(PlayerSession& session, const QString& program, const HistoryEpisode& episode);
    // The same for the series on the page now, for an episode of it queued later (play on), when the
    // page may show another series.
    using Attach = std::function<void(PlayerSession&, const HistoryEpisode&)>;
    Attach attacher(const QString& program);

    // The settings' style for a frame of 1920×1080.
    static DanmakuStyle style(const Configuration& config);
    // The secret store's kind of the user's AppSecret.
    static QString secretKind() { return QStringLiteral("dandanplay-secret"); }
    // Said once a run, when the service's own address is used without the user's AppId and AppSecret.
    static QString needsCredentials() {
        return QStringLiteral("弹幕：请在设置中填写弹弹play 的 AppId 和 AppSecret");
    }

    QPointer<QThread> job() const { return m_job; }

private:
    struct Fetch;
    void attachFor(PlayerSession& session, const QString& program, const HistoryEpisode& episode,
                   const QString& title, int subjectId);
    void start(const std::shared_ptr<Fetch>& fetch);
    void failed(const QString& episode, const QString& cause);
    // A console line about episode's comments: play on fetches the next one's while one plays.
    void say(const QString& episode, const QString& what);

    NetContext m_net;
    std::shared_ptr<HandBack> m_back;
    LogSink m_console;
    QString m_title;
    int m_subjectId = 0;
    bool m_toldCredentials = false;
    bool m_toldRefused = false;
    QPointer<QThread> m_job;
};
