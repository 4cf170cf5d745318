#pragma once

#include "LoopbackServer.h"

#include <QHash>
#include <QObject>

class QTcpServer;
class QTcpSocket;
class QTimer;

// Lives on the server thread: accepts connections, parses requests and writes replies. One request
// per connection; every reply ends with Connection: close.
class LoopbackServerCore : public QObject {
    Q_OBJECT
public:
    explicit LoopbackServerCore(LoopbackServer* owner);
    ~LoopbackServerCore() override;
    bool listenOn(quint16 port, quint16* bound);
    void shutdown();

private:
    struct Connection {
        QByteArray received;
        bool answered = false; // a request was taken; later bytes are dropped
        // What is left to send: out from outPos on, then endless over and over.
        QByteArray out;
        int outPos = 0;
        QByteArray endless;
        bool sending = false;
        int trickleBytes = 0;
        QTimer* timer = nullptr; // the delay, then the trickle; a child of the socket
    };

    void onConnection();
    void onReadable(QTcpSocket* socket);
    void drop(QTcpSocket* socket);

    // The steps of reading a request.
    static int headLength(const QByteArray& received);
    static ServedRequest parseHead(const QByteArray& head);
    static qint64 bodyLength(const ServedRequest& request);
    static void resolveTarget(ServedRequest& request);
    ServedReply dispatch(const ServedRequest& request);
    void answer(QTcpSocket* socket, const ServedReply& reply);

    // The steps of writing a reply.
    static QByteArray replyHead(const ServedReply& reply, qint64 bodySize);
    void startSending(QTcpSocket* socket, int trickleIntervalMs);
    void pump(QTcpSocket* socket);
    void trickle(QTcpSocket* socket);
    static QByteArray takeOut(Connection& c, int most);

    LoopbackServer* m_owner;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, Connection> m_connections;
};
