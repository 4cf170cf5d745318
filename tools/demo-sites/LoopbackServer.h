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
    // Sent after the server's own headers; a Content-Type, Content-Length, Content-Encoding or
    // Connection given here replaces the server's own, so that a reply can lie about its length.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;    // answer only after this long
    bool stall = false; // accept the request and never answer
    bool gzip = false;  // send the body gzip-compressed with Content-Encoding: gzip
    // The body is gzip data already (see gzipBomb): sent as-is with Content-Encoding: gzip.
    bool bodyIsGzip = false;

    // Hostile pacing: the whole reply (status line, headers, body) goes out trickleBytes at a time
    // with trickleIntervalMs between, so data keeps coming but the transfer takes forever.
    int trickleBytes = 0; // 0: at full speed
    int trickleIntervalMs = 100;

    // Hostile length: after the headers (no Content-Length, Connection: close) and the body, this
    // chunk is sent over and over until the client goes away; with trickleBytes, trickled forever.
    QByteArray endlessChunk;

    void addHeader(const QByteArray& name, const QByteArray& value) {
        headers.append(qMakePair(name, value));
    }

    static ServedReply text(const QByteArray& body, const QByteArray& type = "text/plain; charset=utf-8");
    static ServedReply notFound();
    static ServedReply redirect(const QByteArray& location, int status = 302);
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

    // A connection that sends more than this of one request (head and body) is closed unanswered.
    static constexpr int kMaxRequestBytes = 1 << 20;

    bool listen(quint16 port = 0); // 0: a free port
    quint16 port() const { return m_port; }
    QString baseUrl() const; // http://127.0.0.1:PORT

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
// Gzip data that inflates to decodedBytes zero bytes, about a thousandth of that in size; built by
// streaming, so even gigabytes cost no memory beyond the result. Serve it with bodyIsGzip.
QByteArray gzipBomb(qint64 decodedBytes);
// decodedBytes zero bytes as a zlib stream (gzipWrapper: with the gzip header), built piecewise.
QByteArray deflatedZeros(qint64 decodedBytes, bool gzipWrapper);
