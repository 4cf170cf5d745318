#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

class QThread;
class LoopbackServerCore;

struct ServedRequest {
    QByteArray method;
    QByteArray target; // as on the request line (absolute when the client used us as a proxy)
    QByteArray host;   // from an absolute target, else from the Host header; without the port
    QByteArray path;   // without the query
    QByteArray query;  // without the "?"
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    // Percent-decoded value of one query parameter ("+" as space).
    QByteArray queryValue(const QByteArray& name) const;
};

struct ServedReply {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;      // answer only after this long
    bool stall = false;   // accept the request and never answer
    bool gzip = false;    // send the body gzip-compressed with Content-Encoding: gzip

    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append(qMakePair(name, value)); }

    static ServedReply text(const QByteArray& body, const QByteArray& type = "text/plain; charset=utf-8");
    static ServedReply notFound();
};

using RequestHandler = std::function<ServedReply(const ServedRequest&)>;

// A small HTTP/1.1 server on 127.0.0.1 running on its own thread, so that a caller may block on a
// synchronous client meanwhile. The handler runs on the server thread. Every request is recorded.
class LoopbackServer {
public:
    explicit LoopbackServer(RequestHandler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool listen(quint16 port = 0); // 0: a free port
    quint16 port() const { return m_port; }
    QString baseUrl() const;       // http://127.0.0.1:PORT

    QList<ServedRequest> requests() const;
    void clearRequests();
    // Every request is also appended to this file (method, full address, headers), if set.
    void setLogFile(const QString& path);

private:
    friend class LoopbackServerCore;
    void record(const ServedRequest& request);

    RequestHandler m_handler;
    QThread* m_thread = nullptr;
    LoopbackServerCore* m_core = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QList<ServedRequest> m_requests;
    QString m_logFile;
};

QByteArray gzipCompress(const QByteArray& data);
