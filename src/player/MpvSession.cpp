#include "player/MpvSession.h"

#include "base/PrivateFolder.h"
#include "jobs/ChildProcess.h"
#include "player/AdFreeStream.h"
#include "player/DanmakuTrack.h"
#include "player/VideoUtil.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

using json = nlohmann::json;

namespace {
// A killed player loses at most this much.
constexpr int kSaveEveryMs = 3000;
constexpr int kReadWaitMs = 200;
// Messages of mpv are flat objects; a deeper one is garbage, and must not reach a stack.
constexpr int kMaxDepth = 8;
enum Observed { kTimePos = 1, kDuration = 2, kPlaylistPos = 3 };

double number(const json& v, double fallback) {
    return v.is_number() ? v.get<double>() : fallback;
}
} // namespace

MpvSession::MpvSession(std::shared_ptr<HistoryStore> store, const HistorySeries& series,
                       const HistoryEpisode& episode, double startAt, const LogSink& log)
    : PlayerSession(std::move(store), series, episode, startAt, log),
      m_folder(PrivateFolder::forSocket(QStringLiteral("lumora-mpv-"), QStringLiteral("mpv.sock"))) {
    if (m_folder)
        m_socketPath = m_folder->filePath(QStringLiteral("mpv.sock"));
    m_playlist.push_back(episode);
}

MpvSession::~MpvSession() = default;

QString MpvSession::mediaTitle(const HistoryEpisode& episode) const {
    return m_series.item.title + QLatin1Char(' ') + episode.name;
}

QStringList MpvSession::arguments() {
    QStringList args;
    if (!m_socketPath.isEmpty())
        args << QStringLiteral("--input-ipc-server=") + m_socketPath;
    args << QStringLiteral("--force-media-title=") + mediaTitle(m_episode);
    if (startAt() > 0)
        args << QStringLiteral("--start=") + QString::number(startAt(), 'f', 1);
    return args;
}

bool MpvSession::appendToPlaylist(const QString& url, const HistoryEpisode& next) {
    if (m_socketPath.isEmpty() || (!VideoUtil::isSafeLink(url) && !AdFreeStream::isOwnPlaylist(url)))
        return false;
    QMutexLocker lock(&m_mutex);
    m_playlist.push_back(next);
    if (AdFreeStream::isOwnPlaylist(url))
        m_outbox.push_back(
            {{"command",
              {"loadfile", url.toStdString(), "append", AdFreeStream::mpvFileOptions().toStdString()}}});
    else
        m_outbox.push_back({{"command", {"loadfile", url.toStdString(), "append"}}});
    return true;
}

void MpvSession::watch(qint64 pid, const CancelToken& token) {
    recordPlay(m_episode);
    if (m_socketPath.isEmpty()) {
        say(QStringLiteral("找不到可用的控制接口位置，本集只记为已播放，不记录进度。"));
        ChildProcess::waitForEnd(pid, token);
        return;
    }
    QLocalSocket socket;
    const Control control = connectControl(socket, m_socketPath, pid, token);
    if (control == Control::Connected) {
        send(socket, {{"command", {"observe_property", int(kTimePos), "time-pos"}}});
        send(socket, {{"command", {"observe_property", int(kDuration), "duration"}}});
        send(socket, {{"command", {"observe_property", int(kPlaylistPos), "playlist-pos"}}});
        QDeadlineTimer nextSave(kSaveEveryMs);
        startProgressClock();
        bool ended = false;
        bool closed = false;
        while (!token.isCancelled()) {
            QVector<json> outbox;
            {
                QMutexLocker lock(&m_mutex);
                outbox.swap(m_outbox);
            }
            for (const json& command : qAsConst(outbox))
                send(socket, command);
            offerDanmaku(socket);
            // Asked before reading: mpv writes "end-file" and exits at once, and what it wrote before
            // it ended is then read in this round rather than lost.
            const bool gone = hasEnded(pid);
            socket.waitForReadyRead(kReadWaitMs);
            const Read r = readLines(socket);
            if (r == Read::Garbage) {
                say(QStringLiteral("播放器发来的数据异常，已断开与它的控制连接，本集进度停在上次保存处。"));
                break;
            }
            if (nextSave.hasExpired()) {
                saveNow(false);
                nextSave.setRemainingTime(kSaveEveryMs);
            }
            if ((closed = r == Read::Closed) || (ended = gone))
                break;
            // Another source is tried then; this player would only stand in its way.
            if ((noProgressDue() || unplayed()) && tellNoProgress())
                send(socket, {{"command", {"quit"}}});
        }
        if ((ended || closed) && !token.isCancelled() && m_playlistPos == 0)
            tellNoProgress();
        // What the player said last counts, whether it ended, died or we are closing.
        saveNow(false);
        socket.abort();
        if (ended)
            return;
    } else if (control == Control::Absent && !token.isCancelled()) {
        say(QStringLiteral("播放器没有打开控制接口，本集只记为已播放，不记录进度。"));
    }
    ChildProcess::waitForEnd(pid, token);
}

MpvSession::Read MpvSession::readLines(QLocalSocket& socket) {
    // Read in pieces, so an endless line is caught at the cap instead of filling memory.
    for (;;) {
        const QByteArray piece = socket.read(kMaxLine);
        if (piece.isEmpty())
            break;
        m_buffer += piece;
        int start = 0;
        for (int nl = m_buffer.indexOf('\n'); nl >= 0; nl = m_buffer.indexOf('\n', start)) {
            if (nl - start > kMaxLine)
                return Read::Garbage;
            bool tooDeep = false;
            const json::parser_callback_t depthCheck = [&tooDeep](int depth, json::parse_event_t, json&) {
                if (depth > kMaxDepth)
                    tooDeep = true;
                return !tooDeep;
            };
            const char* begin = m_buffer.constData() + start;
            const json message = json::parse(begin, begin + (nl - start), depthCheck, false);
            // A line that is not one of mpv's messages is skipped; only an endless one ends the talk.
            if (!tooDeep && message.is_object())
                handle(message);
            start = nl + 1;
        }
        m_buffer.remove(0, start);
        if (m_buffer.size() > kMaxLine)
            return Read::Garbage;
    }
    return socket.state() == QLocalSocket::ConnectedState ? Read::Open : Read::Closed;
}

void MpvSession::handle(const json& message) {
    if (message.contains("request_id")) {
        danmakuReply(message);
        return;
    }
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string())
        return;
    const std::string& name = event->get_ref<const std::string&>();
    if (name == "property-change") {
        const auto id = message.find("id");
        const auto data = message.find("data");
        if (id == message.end() || !id->is_number_integer() || data == message.end())
            return;
        switch (id->get<int>()) {
        case kTimePos:
            if (!m_ended)
                m_position = number(*data, m_position);
            if (!m_ended && m_playlistPos == 0 && data->is_number())
                positionSeen(m_position);
            break;
        case kDuration:
            if (!m_ended)
                m_duration = number(*data, m_duration);
            break;
        case kPlaylistPos:
            if (data->is_number_integer())
                switchTo(data->get<int>());
            break;
        }
    } else if (name == "end-file") {
        if (m_ended)
            return;
        // Watched is where the user got to, whatever the reason: without a sound output mpv plays the
        // video and ends it with "error", and a user who quits in the credits has seen the episode.
        saveNow(nearEnd(m_position, m_duration));
        m_ended = true;
    } else if (name == "file-loaded") {
        m_loaded = true;
    }
    if (name == "file-loaded" && startAt() > 0 && !m_startCleared) {
        // --start holds for every file of the playlist; the episodes queued behind start at 0.
        m_startCleared = true;
        QMutexLocker lock(&m_mutex);
        m_outbox.push_back({{"command", {"set_property", "start", "none"}}});
    }
}

void MpvSession::switchTo(int playlistPos) {
    if (playlistPos < 0 || playlistPos == m_playlistPos)
        return;
    HistoryEpisode next;
    {
        QMutexLocker lock(&m_mutex);
        if (playlistPos >= m_playlist.size())
            return;
        next = m_playlist[playlistPos];
        m_outbox.push_back(
            {{"command", {"set_property", "force-media-title", mediaTitle(next).toStdString()}}});
    }
    if (!m_ended)
        saveNow(false);
    m_playlistPos = playlistPos;
    m_episode = next;
    m_position = -1;
    m_duration = 0;
    m_savedPosition = -1;
    m_ended = false;
    m_loaded = false;
    m_danmakuAdded = m_danmakuAsked = false;
    m_ownSid = 0;
    recordPlay(next);
    if (m_onEpisode)
        m_onEpisode(next);
}

void MpvSession::saveNow(bool finished) {
    if (m_position < 0 || (m_ended && !finished))
        return;
    if (!finished && m_position == m_savedPosition)
        return;
    m_savedPosition = m_position;
    save(m_episode, m_position, m_duration, finished);
}

void MpvSession::send(QLocalSocket& socket, const json& command) {
    const QByteArray line = QByteArray::fromStdString(command.dump()) + '\n';
    socket.write(line);
    socket.waitForBytesWritten(kReadWaitMs);
}

void MpvSession::offerDanmaku(QLocalSocket& socket) {
    if (m_danmakuAdded || m_danmakuAsked || !m_loaded || m_ended)
        return;
    const std::shared_ptr<DanmakuTrack> track = danmakuFor(m_episode);
    const std::optional<QString> file = track ? track->file() : std::nullopt;
    if (!file)
        return;
    m_danmakuAsked = true;
    m_sidRequest = m_nextRequest++;
    m_addRequest = m_nextRequest++;
    send(socket, {{"command", {"get_property", "sid"}}, {"request_id", m_sidRequest}});
    // The primary track: mpv draws a secondary one as plain text, without its motion and colours.
    send(socket,
         {{"command", {"sub-add", file->toStdString(), "select", DanmakuTrack::title().toStdString()}},
          {"request_id", m_addRequest}});
}

void MpvSession::danmakuReply(const json& message) {
    const auto id = message.find("request_id");
    if (!id->is_number_integer() || !m_danmakuAsked)
        return;
    const auto error = message.find("error");
    const bool ok = error != message.end() && error->is_string() && error->get<std::string>() == "success";
    const int request = id->get<int>();
    if (request == m_sidRequest) {
        const auto data = message.find("data");
        m_ownSid = ok && data != message.end() && data->is_number_integer() ? data->get<int>() : 0;
    } else if (request == m_addRequest) {
        m_danmakuAsked = false;
        if (!ok) {
            // Not loaded yet: offered again at its "file-loaded".
            m_loaded = false;
            return;
        }
        m_danmakuAdded = true;
        if (m_ownSid > 0) {
            QMutexLocker lock(&m_mutex);
            m_outbox.push_back({{"command", {"set_property", "secondary-sid", m_ownSid}}});
        }
    }
}
