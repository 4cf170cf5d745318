#include "player/VlcSession.h"

#include "base/PrivateFolder.h"
#include "jobs/ChildProcess.h"
#include "jobs/Worker.h"
#include "player/DanmakuTrack.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

namespace {
constexpr int kPollMs = 100;
constexpr int kAskEveryMs = 2000;
constexpr int kAnswerMs = 1000;
// VLC takes a subtitle file only at its start: the comments may hold it up this long, no longer.
constexpr int kDanmakuWaitMs = 1000;
} // namespace

VlcSession::VlcSession(std::shared_ptr<HistoryStore> store, const HistorySeries& series,
                       const HistoryEpisode& episode, double startAt, const LogSink& log)
    : PlayerSession(std::move(store), series, episode, startAt, log) {
#ifndef Q_OS_WIN
    m_folder = PrivateFolder::forSocket(QStringLiteral("lumora-vlc-"), QStringLiteral("vlc.sock"));
    if (m_folder)
        m_socketPath = m_folder->filePath(QStringLiteral("vlc.sock"));
#endif
}

VlcSession::~VlcSession() = default;

QStringList VlcSession::arguments() {
    QStringList args;
    if (startAt() > 0)
        args << QStringLiteral("--start-time=") + QString::number(startAt(), 'f', 1);
    // On Linux "rc" names the Lua interface, which has no Unix socket; a TCP port would be open to
    // every local user. The old interface opens nothing unless it believes standard input is a
    // terminal, and players get the null device.
    if (const std::shared_ptr<DanmakuTrack> track = danmakuFor(m_episode))
        if (const std::optional<QString> file = track->waitForFile(kDanmakuWaitMs))
            args << QStringLiteral("--sub-file=") + *file;
    if (!m_socketPath.isEmpty())
        args << QStringLiteral("--extraintf=oldrc") << QStringLiteral("--rc-fake-tty")
             << QStringLiteral("--rc-unix=") + m_socketPath;
    return args;
}

void VlcSession::watch(qint64 pid, const CancelToken& token) {
    if (m_socketPath.isEmpty()) {
        qCDebug(lcWorker) << "VLC is not asked for its position: no private control socket (VLC on Windows"
                          << "has no Unix socket, and its TCP one is open to every local user)";
        PlayerSession::watch(pid, token);
        return;
    }
    recordPlay(m_episode);
    QLocalSocket socket;
    const Control control = connectControl(socket, m_socketPath, pid, token);
    if (control != Control::Connected) {
        if (control == Control::Absent && !token.isCancelled() && !hasEnded(pid))
            say(QStringLiteral("播放器没有打开控制接口，本集只记为已播放，不记录进度。"));
        ChildProcess::waitForEnd(pid, token);
        return;
    }
    double position = -1, duration = 0, saved = -1;
    bool garbage = false;
    startProgressClock();
    while (!token.isCancelled() && socket.state() == QLocalSocket::ConnectedState && !garbage) {
        // VLC answers 0 once it has stopped: the last real answer stands.
        const std::optional<double> t = ask(socket, "get_time\n", &garbage);
        const std::optional<double> l = garbage ? std::nullopt : ask(socket, "get_length\n", &garbage);
        if (t && l && *l > 0) {
            position = *t;
            duration = *l;
            // VLC answers 0 before it has opened anything: only a length says it plays.
            positionSeen(position);
            if (position != saved) {
                save(m_episode, position, duration, false);
                saved = position;
            }
        }
        if (noProgressDue() && tellNoProgress() && socket.state() == QLocalSocket::ConnectedState) {
            socket.write("quit\n");
            socket.waitForBytesWritten(kAnswerMs);
        }
        if (hasEnded(pid))
            break;
        QDeadlineTimer wait(kAskEveryMs);
        while (!wait.hasExpired() && !token.isCancelled() && !hasEnded(pid))
            QThread::msleep(kPollMs);
    }
    if (garbage)
        say(QStringLiteral("播放器发来的数据异常，已断开与它的控制连接，本集进度停在上次保存处。"));
    socket.abort();
    const bool ended = ChildProcess::waitForEnd(pid, token);
    if (ended && !garbage && !token.isCancelled())
        tellNoProgress();
    if (position >= 0)
        save(m_episode, position, duration, ended && !garbage && nearEnd(position, duration));
}

std::optional<double> VlcSession::ask(QLocalSocket& socket, const QByteArray& command, bool* garbage) {
    if (socket.state() != QLocalSocket::ConnectedState)
        return std::nullopt;
    socket.write(command);
    socket.waitForBytesWritten(kAnswerMs);
    const QDeadlineTimer deadline(kAnswerMs);
    while (!deadline.hasExpired()) {
        int nl;
        // Answers carry no sign of their question, so the first line that is a whole number from 0
        // up is taken and other text is dropped. An incomplete line stays in the buffer until the
        // rest arrives.
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            QByteArray line = m_buffer.left(nl).trimmed();
            m_buffer.remove(0, nl + 1);
            // The rc prompt may stand in front of an answer.
            while (line.startsWith('>'))
                line = line.mid(1).trimmed();
            bool ok = false;
            const qlonglong seconds = line.toLongLong(&ok);
            if (ok && seconds >= 0)
                return double(seconds);
        }
        // Whole lines are gone by now, so this measures a single unfinished one. As a read adds at
        // most kMaxLine, the buffer stays within twice that size.
        if (m_buffer.size() > kMaxLine) {
            *garbage = true;
            return std::nullopt;
        }
        // Checked after the buffer, so an answer that arrived just before the connection closed
        // still counts.
        if (socket.state() != QLocalSocket::ConnectedState)
            return std::nullopt;
        socket.waitForReadyRead(kPollMs);
        m_buffer += socket.read(kMaxLine);
    }
    // A late answer is not garbage: the flag stays unset and watch asks again in its next round.
    return std::nullopt;
}
