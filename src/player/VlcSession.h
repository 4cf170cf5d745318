#pragma once

#include "player/PlayerSession.h"

#include <QByteArray>
#include <memory>
#include <optional>

class PrivateFolder;
class QLocalSocket;

// VLC, asked over its old remote-control interface on a Unix socket in a private folder how far it is
// and how long the episode is. VLC tells no end reason: an episode counts as finished when VLC ends
// near its end.
class VlcSession : public PlayerSession {
public:
    VlcSession(std::shared_ptr<HistoryStore> store, const HistorySeries& series,
               const HistoryEpisode& episode, double startAt, const LogSink& log);
    ~VlcSession() override;

    QStringList arguments() override;
    void watch(qint64 pid, const CancelToken& token) override;

    // The socket VLC is told to open; empty where it cannot (Windows' VLC has no Unix socket), and VLC
    // then plays without being asked.
    QString socketPath() const { return m_socketPath; }

private:
    // Sends command and waits for the number VLC answers with; nullopt when none came.
    std::optional<double> ask(QLocalSocket& socket, const QByteArray& command, bool* garbage);

    std::unique_ptr<PrivateFolder> m_folder;
    QString m_socketPath;
    QByteArray m_buffer;
};
