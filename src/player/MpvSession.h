#pragma once

#include "player/PlayerSession.h"

#include <QByteArray>
#include <QMutex>
#include <QVector>
#include <memory>
#include <nlohmann/json.hpp>

class PrivateFolder;
class QLocalSocket;

// mpv, followed over its JSON IPC socket: positions saved every few seconds and at the end, the end
// reason told apart, and the next episodes queued on its playlist.
class MpvSession : public PlayerSession {
public:
    MpvSession(std::shared_ptr<HistoryStore> store, const HistorySeries& series,
               const HistoryEpisode& episode, double startAt, const LogSink& log);
    ~MpvSession() override;

    QStringList arguments() override;
    void watch(qint64 pid, const CancelToken& token) override;
    bool appendToPlaylist(const QString& url, const HistoryEpisode& next) override;

    // The socket the player is told to open, alone in a fresh private folder that goes with the
    // session; empty when no usable path fits.
    QString socketPath() const { return m_socketPath; }

private:
    enum class Read { Open, Closed, Garbage };
    Read readLines(QLocalSocket& socket);
    void handle(const nlohmann::json& message);
    void switchTo(int playlistPos);
    void saveNow(bool finished);
    void send(QLocalSocket& socket, const nlohmann::json& command);
    // Adds the playing episode's comments once mpv has loaded it and the file is written.
    void offerDanmaku(QLocalSocket& socket);
    void danmakuReply(const nlohmann::json& message);
    QString mediaTitle(const HistoryEpisode& episode) const;
    // The first file ended before it played.
    bool unplayed() const { return m_ended && m_playlistPos == 0 && !progressed(); }

    std::unique_ptr<PrivateFolder> m_folder;
    QString m_socketPath;
    QByteArray m_buffer;
    // Where the player is in the episode playing now.
    double m_position = -1;
    double m_duration = 0;
    double m_savedPosition = -1;
    // The episode playing now has ended; its last save stands.
    bool m_ended = false;
    int m_playlistPos = 0;
    bool m_startCleared = false;

    // The comments of the episode playing now: mpv takes a subtitle track only once its file is
    // loaded. At the connection it may have been loaded already, so the first offer is a try.
    bool m_loaded = true;
    bool m_danmakuAdded = false;
    bool m_danmakuAsked = false;
    int m_nextRequest = 100;
    int m_sidRequest = 0;
    int m_addRequest = 0;
    // The subtitle track mpv had chosen itself: it stays, as the secondary one.
    int m_ownSid = 0;

    // Shared with appendToPlaylist on other threads.
    QMutex m_mutex;
    QVector<HistoryEpisode> m_playlist;
    QVector<nlohmann::json> m_outbox;
};
