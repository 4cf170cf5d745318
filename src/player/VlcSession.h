#pragma once

#include "player/PlayerSession.h"

#include <QByteArray>
#include <optional>

class QTcpSocket;

// VLC, asked over its remote-control interface on a loopback port how far it is and how long the
// episode is. VLC tells no end reason: an episode counts as finished when VLC ends near its end.
class VlcSession : public PlayerSession {
public:
    VlcSession(std::shared_ptr<HistoryStore> store, const HistorySeries& series,
               const HistoryEpisode& episode, double startAt, const LogSink& log);

    QStringList arguments() override;
    void watch(qint64 pid, const CancelToken& token) override;

    // 0 when no free loopback port was found: then VLC plays without being asked.
    quint16 port() const { return m_port; }

private:
    bool connectTo(QTcpSocket& socket, qint64 pid, const CancelToken& token);
    // Sends command and waits for the number VLC answers with; nullopt when none came.
    std::optional<double> ask(QTcpSocket& socket, const QByteArray& command, bool* garbage);

    quint16 m_port = 0;
    QByteArray m_buffer;
};
