#pragma once

#include <QHash>
#include <QObject>

class LoopbackServer;
class QTcpServer;
class QTcpSocket;

// Lives on the server thread: accepts connections, parses requests and writes replies.
class LoopbackServerCore : public QObject {
    Q_OBJECT
public:
    explicit LoopbackServerCore(LoopbackServer* owner);
    bool listenOn(quint16 port, quint16* bound);
    void shutdown();

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);

    LoopbackServer* m_owner;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
