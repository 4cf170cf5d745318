#include "player/PlayerSession.h"

#include "base/SameUserPeer.h"
#include "jobs/ChildProcess.h"
#include "player/MpvSession.h"
#include "player/VlcSession.h"
#include "library/HistoryStore.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>

namespace {
// Credits are not "the end": how much may remain of an episode that counts as watched.
constexpr double kEndSlackSeconds = 10;
constexpr double kEndSlackShare = 0.02;
// A player that has not opened its control interface by then never will.
constexpr int kConnectMs = 15000;
constexpr int kConnectPollMs = 100;
// A local socket that is listening answers at once.
constexpr int kConnectWaitMs = 100;
} // namespace

PlayerSession::PlayerSession(std::shared_ptr<HistoryStore> store, const HistorySeries& series,
                             const HistoryEpisode& episode, double startAt, const LogSink& log)
    : m_series(series), m_episode(episode), m_store(std::move(store)), m_startAt(std::max(0.0, startAt)),
      m_log(log) {}

PlayerSession::~PlayerSession() = default;

PlayerSession::Kind PlayerSession::kindOf(const QString& program) {
    const QString name = QFileInfo(program).fileName();
    if (name.startsWith(QLatin1String("mpv"), Qt::CaseInsensitive))
        return Kind::Mpv;
    if (name.startsWith(QLatin1String("vlc"), Qt::CaseInsensitive))
        return Kind::Vlc;
    return Kind::Other;
}

std::shared_ptr<PlayerSession> PlayerSession::create(const QString& program,
                                                     std::shared_ptr<HistoryStore> store,
                                                     const HistorySeries& series,
                                                     const HistoryEpisode& episode, double startAt,
                                                     const LogSink& log) {
    switch (kindOf(program)) {
    case Kind::Mpv:
        return std::make_shared<MpvSession>(std::move(store), series, episode, startAt, log);
    case Kind::Vlc:
        return std::make_shared<VlcSession>(std::move(store), series, episode, startAt, log);
    case Kind::Other:
        break;
    }
    return std::make_shared<PlayerSession>(std::move(store), series, episode, startAt, log);
}

void PlayerSession::watch(qint64 pid, const CancelToken& token) {
    recordPlay(m_episode);
    ChildProcess::waitForEnd(pid, token);
}

bool PlayerSession::appendToPlaylist(const QString&, const HistoryEpisode&) {
    return false;
}

void PlayerSession::attachDanmaku(const HistoryEpisode& episode, std::shared_ptr<DanmakuTrack> track) {
    QMutexLocker lock(&m_danmakuMutex);
    m_danmaku.insert(episode.index, std::move(track));
}

std::shared_ptr<DanmakuTrack> PlayerSession::danmakuFor(const HistoryEpisode& episode) const {
    QMutexLocker lock(&m_danmakuMutex);
    return m_danmaku.value(episode.index);
}

EpisodeKey PlayerSession::key(const HistoryEpisode& episode) const {
    return {m_series.interfaceIndex, m_series.item.url, episode.name, m_series.rule};
}

bool PlayerSession::nearEnd(double position, double duration) {
    if (duration <= 0)
        return false;
    return duration - position <= std::max(kEndSlackSeconds, duration * kEndSlackShare);
}

void PlayerSession::positionSeen(double position) {
    if (m_progressed || position < 0)
        return;
    // Half a second of playing; a player that only reports where it was told to start has not begun.
    if (m_firstPosition < 0)
        m_firstPosition = position;
    else if (position - m_firstPosition >= 0.5)
        m_progressed = true;
}

bool PlayerSession::noProgressDue() const {
    return m_onNoProgress && !m_progressed && !m_toldNoProgress && m_progressBy.hasExpired();
}

bool PlayerSession::tellNoProgress() {
    if (!m_onNoProgress || m_progressed || m_toldNoProgress)
        return false;
    m_toldNoProgress = true;
    m_onNoProgress();
    return true;
}

void PlayerSession::recordPlay(const HistoryEpisode& episode) {
    if (m_store)
        m_store->recordPlay(m_series, episode);
}

void PlayerSession::save(const HistoryEpisode& episode, double position, double duration, bool finished) {
    if (m_store)
        m_store->savePosition(key(episode), position, duration, finished);
    if (finished && m_onFinished && !m_finished.contains(episode.name)) {
        m_finished << episode.name;
        m_onFinished(episode);
    }
}

void PlayerSession::say(const QString& message) const {
    if (m_log)
        m_log(message);
}

bool PlayerSession::hasEnded(qint64 pid) {
    // A cancelled token makes the wait a single look.
    CancelToken once;
    once.cancel();
    return ChildProcess::waitForEnd(pid, once);
}

bool PlayerSession::connectWithin(const std::function<bool()>& attempt, qint64 pid,
                                  const CancelToken& token) {
    const QDeadlineTimer deadline(kConnectMs);
    while (!deadline.hasExpired() && !token.isCancelled()) {
        if (attempt())
            return true;
        if (hasEnded(pid))
            return false;
        QThread::msleep(kConnectPollMs);
    }
    return false;
}

PlayerSession::Control PlayerSession::connectControl(QLocalSocket& socket, const QString& path, qint64 pid,
                                                     const CancelToken& token) {
    bool otherUser = false;
    const bool connected = connectWithin(
        [&] {
            if (!QFileInfo::exists(path))
                return false;
            socket.connectToServer(path);
            if (!socket.waitForConnected(kConnectWaitMs)) {
                socket.abort();
                return false;
            }
            // Whoever runs it would read every address and could write positions into the history.
            otherUser = !SameUserPeer::check(socket.socketDescriptor());
            if (otherUser)
                socket.abort();
            return true;
        },
        pid, token);
    if (otherUser) {
        say(QStringLiteral("播放器的控制接口属于其他用户，未与它通信，本集只记为已播放，不记录进度。"));
        return Control::OtherUser;
    }
    return connected ? Control::Connected : Control::Absent;
}
