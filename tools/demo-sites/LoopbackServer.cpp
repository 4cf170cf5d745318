/*
 * Serves HTTP replies from a background thread, one request per connection. LoopbackServer owns
 * the thread and hands work to LoopbackServerCore, whose sockets and timers live on that thread
 * and must be created and deleted there. Incoming bytes gather in a Connection until the request
 * is complete; it is then resolved, recorded and passed to the handler, and the reply goes out
 * either through pump at full speed or through trickle on a timer. The request list and log path
 * are shared between threads under m_mutex. The zlib helpers build compressed bodies for replies.
 */
#include "LoopbackServer.h"
#include "LoopbackServerCore.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <zlib.h>

QByteArray ServedRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// Names are compared as sent, and the first match wins. "+" has to become a space before the
// percent-decoding, so that an encoded plus survives: "a%2Bb+c" gives "a+b c".
QByteArray ServedRequest::queryValue(const QByteArray& name) const {
    for (const QByteArray& pair : query.split('&')) {
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        if (key == name) {
            QByteArray v = eq < 0 ? QByteArray() : pair.mid(eq + 1);
            v.replace('+', ' ');
            return QByteArray::fromPercentEncoding(v);
        }
    }
    return {};
}

ServedReply ServedReply::text(const QByteArray& body, const QByteArray& type) {
    ServedReply r;
    r.body = body;
    r.contentType = type;
    return r;
}

ServedReply ServedReply::notFound() {
    ServedReply r;
    r.status = 404;
    r.contentType = "text/html; charset=utf-8";
    r.body = "<html><body><h1>404 Not Found</h1></body></html>";
    return r;
}

ServedReply ServedReply::redirect(const QByteArray& location, int status) {
    ServedReply r;
    r.status = status;
    r.addHeader("Location", location);
    return r;
}

QByteArray gzipCompress(const QByteArray& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    // The output is sized for the worst case up front, so the single deflate call below can finish
    // the stream; total_out then gives the length to keep.
    out.resize(int(deflateBound(&zs, uLong(data.size()))) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QByteArray gzipBomb(qint64 decodedBytes) {
    return deflatedZeros(decodedBytes, true);
}

QByteArray deflatedZeros(qint64 decodedBytes, bool gzipWrapper) {
    z_stream zs{};
    // Run-length matching is all zeros need, and much faster than the full search at the same ratio.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzipWrapper ? 15 + 16 : 15, 9, Z_RLE) != Z_OK)
        return {};
    // This one block of 1 MiB is fed in again and again; 2.5 MiB of zeros take three rounds, of 1,
    // 1 and 0.5 MiB.
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    qint64 left = qMax<qint64>(0, decodedBytes);
    int flush = Z_NO_FLUSH;
    do {
        const uInt take = uInt(qMin<qint64>(left, zeros.size()));
        left -= take;
        // The last round must ask for the end of the stream. With nothing to write, the first
        // round is also the last and still yields a valid empty stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = take;
        // A full buffer may mean that zlib holds more output, so it is emptied until some room is
        // left over.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, flush);
            out.append(buffer, int(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

static const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

namespace {
// A reply is handed to the socket in pieces, and the next piece only once the socket has passed on
// most of what it holds, so that an endless reply to a slow reader stays a few pieces in memory.
constexpr int kWritePiece = 32 * 1024;
// The limit is 128 KiB. pump adds a piece only below it, so the socket holds less than 160 KiB of
// a reply.
constexpr qint64 kWriteHighWater = 4 * kWritePiece;
// What the socket itself may read ahead of us; onReadable drains it every time.
constexpr qint64 kReadBuffer = 64 * 1024;
} // namespace

LoopbackServerCore::LoopbackServerCore(LoopbackServer* owner) : m_owner(owner) {}

LoopbackServerCore::~LoopbackServerCore() {
    shutdown();
}

bool LoopbackServerCore::listenOn(quint16 port, quint16* bound) {
    // Created here and not in the constructor because this runs on the server thread, where the
    // socket notifications must be handled.
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(1000);
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    *bound = m_server->serverPort();
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackServerCore::onConnection);
    return true;
}

// Deletes every open socket, and with it its timer, here on the server thread: nothing of a
// connection may outlive the server.
void LoopbackServerCore::shutdown() {
    if (m_server)
        m_server->close();
    // The map is emptied before any socket is aborted: abort emits disconnected, and drop would
    // otherwise erase entries and schedule a deletion on top of the one here.
    const QList<QTcpSocket*> sockets = m_connections.keys();
    m_connections.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void LoopbackServerCore::onConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setReadBufferSize(kReadBuffer);
        m_connections.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    }
}

// Runs when a socket disconnects, also as a result of abort or disconnectFromHost inside the
// methods below. From then on any Connection reference or iterator for it is dead, so callers must
// return without touching it.
void LoopbackServerCore::drop(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    if (it->timer)
        it->timer->stop();
    m_connections.erase(it);
    // We may be inside one of the socket's own signals, so it cannot be deleted directly; its
    // timer is its child and goes with it.
    socket->deleteLater();
}

void LoopbackServerCore::onReadable(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection& c = *it;
    // One request per connection: later bytes are read away and ignored.
    if (c.answered) {
        socket->skip(socket->bytesAvailable());
        return;
    }
    // Reading one byte past the cap is enough to know the request is too large.
    c.received += socket->read(LoopbackServer::kMaxRequestBytes + 1 - c.received.size());
    if (c.received.size() > LoopbackServer::kMaxRequestBytes) {
        socket->abort(); // drops the connection, and c with it
        return;
    }
    const int head = headLength(c.received);
    if (head < 0)
        return;
    ServedRequest request = parseHead(c.received.left(head));
    const qint64 length = bodyLength(request);
    // The declared length is enough to refuse, before the body arrives: a head of 200 bytes with a
    // Content-Length of 1048400 makes 1048600, over the cap of 1048576.
    if (head + length > LoopbackServer::kMaxRequestBytes) {
        socket->abort();
        return;
    }
    if (c.received.size() < head + length)
        return;
    request.body = c.received.mid(head, int(length));
    c.received = QByteArray();
    c.answered = true;
    resolveTarget(request);
    // Recorded before the handler runs, so a request shows up in the list even when its reply is
    // stalled or the handler throws.
    m_owner->record(request);
    answer(socket, dispatch(request));
}

// The length of the head with its blank line, or -1 while it is incomplete.
int LoopbackServerCore::headLength(const QByteArray& received) {
    const int end = received.indexOf("\r\n\r\n");
    return end < 0 ? -1 : end + 4;
}

ServedRequest LoopbackServerCore::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    ServedRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // Skips the blank line and lines without a name; only the first colon separates, so "Host:
        // a:80" keeps "a:80".
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return request;
}

// A missing or unreadable Content-Length means no body.
qint64 LoopbackServerCore::bodyLength(const ServedRequest& request) {
    bool ok = false;
    const qint64 length = request.header("Content-Length").toLongLong(&ok);
    return ok && length > 0 ? length : 0;
}

// Host, path and query: from the target when we are used as a proxy, else from the Host header.
void LoopbackServerCore::resolveTarget(ServedRequest& request) {
    QByteArray pathAndQuery = request.target;
    if (request.target.startsWith("http://") || request.target.startsWith("https://")) {
        const QUrl url(QString::fromLatin1(request.target));
        request.host = url.host().toLatin1();
        pathAndQuery = url.path(QUrl::FullyEncoded).toLatin1();
        if (url.hasQuery())
            pathAndQuery += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    } else {
        QByteArray host = request.header("Host");
        const int colon = host.lastIndexOf(':');
        // Cuts a port but leaves a bare IPv6 address whole: "[::1]:80" becomes "[::1]", and
        // "[::1]" stays as it is.
        if (colon > 0 && !host.endsWith(']'))
            host = host.left(colon);
        request.host = host;
    }
    // Only the first "?" separates: "/s?q=a?b" gives the path "/s" and the query "q=a?b".
    const int q = pathAndQuery.indexOf('?');
    request.path = q < 0 ? pathAndQuery : pathAndQuery.left(q);
    request.query = q < 0 ? QByteArray() : pathAndQuery.mid(q + 1);
}

ServedReply LoopbackServerCore::dispatch(const ServedRequest& request) {
    // Qt's event loop is not made to carry exceptions, so they end here and the client gets a 500
    // instead.
    try {
        return m_owner->m_handler(request);
    } catch (...) {
        ServedReply reply;
        reply.status = 500;
        reply.body = "handler failed";
        return reply;
    }
}

void LoopbackServerCore::answer(QTcpSocket* socket, const ServedReply& reply) {
    if (reply.stall)
        return; // keep the connection open and silent
    Connection& c = m_connections[socket];
    // bodyIsGzip wins when both flags are set, so data is not compressed twice.
    const bool compress = reply.gzip && !reply.bodyIsGzip;
    const QByteArray body = compress ? gzipCompress(reply.body) : reply.body;
    c.endless = reply.endlessChunk;
    c.out = replyHead(reply, c.endless.isEmpty() ? body.size() : -1) + body;
    c.trickleBytes = qMax(0, reply.trickleBytes);
    const int interval = qMax(0, reply.trickleIntervalMs);
    if (reply.delayMs <= 0) {
        startSending(socket, interval);
        return;
    }
    // The socket owns the timer, so a client that leaves during the delay takes the timer with it
    // and startSending is not called for a dead socket.
    c.timer = new QTimer(socket);
    c.timer->setSingleShot(true);
    // A delay is what benchmarks measure against: a coarse timer would move it by up to 5%.
    c.timer->setTimerType(Qt::PreciseTimer);
    connect(c.timer, &QTimer::timeout, this, [this, socket, interval] { startSending(socket, interval); });
    c.timer->start(reply.delayMs);
}

static bool hasHeader(const QList<QPair<QByteArray, QByteArray>>& headers, const char* name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// bodySize < 0: the body has no end, so no Content-Length.
QByteArray LoopbackServerCore::replyHead(const ServedReply& reply, qint64 bodySize) {
    const auto own = [&reply](const char* name) { return !hasHeader(reply.headers, name); };
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    if (own("Content-Type"))
        out += "Content-Type: " + reply.contentType + "\r\n";
    if ((reply.gzip || reply.bodyIsGzip) && own("Content-Encoding"))
        out += "Content-Encoding: gzip\r\n";
    for (const auto& h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (bodySize >= 0 && own("Content-Length"))
        out += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    if (own("Connection"))
        out += "Connection: close\r\n";
    return out + "\r\n";
}

void LoopbackServerCore::startSending(QTcpSocket* socket, int trickleIntervalMs) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    if (it->timer)
        it->timer->deleteLater(); // the delay is over; we may be inside its timeout
    it->timer = nullptr;
    it->sending = true;
    if (it->trickleBytes <= 0) {
        pump(socket);
        return;
    }
    it->timer = new QTimer(socket);
    connect(it->timer, &QTimer::timeout, this, [this, socket] { trickle(socket); });
    it->timer->start(trickleIntervalMs);
    trickle(socket);
}

// At full speed: tops the socket up whenever it has passed bytes on.
void LoopbackServerCore::pump(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    // bytesWritten also fires for trickled pieces; without the last check each of them would set
    // off sending at full speed.
    if (it == m_connections.end() || !it->sending || it->trickleBytes > 0)
        return;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    while (socket->bytesToWrite() < kWriteHighWater) {
        const QByteArray piece = takeOut(*it, kWritePiece);
        if (piece.isEmpty()) {
            // Must come before the disconnect, which can erase the entry that it points to.
            it->sending = false;
            socket->disconnectFromHost(); // after what is written; may drop the connection at once
            return;
        }
        socket->write(piece);
    }
}

void LoopbackServerCore::trickle(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || !it->sending)
        return;
    // A reader too slow for the trickle makes this tick pass unused; the next one tries again.
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() >= kWriteHighWater)
        return;
    socket->write(takeOut(*it, it->trickleBytes));
    // The end is checked right after the write, so the connection closes with the last piece and
    // not one interval later.
    if (it->outPos >= it->out.size() && it->endless.isEmpty()) {
        it->sending = false;
        it->timer->stop();
        socket->disconnectFromHost();
    }
}

// The next bytes of the reply, at most `most`; empty when a reply that has an end is all out.
QByteArray LoopbackServerCore::takeOut(Connection& c, int most) {
    // What is left in out is handed over first, then the endless chunk is reloaded each time it
    // runs out. A piece does not cross that border: 100 bytes with most = 64 come out as 64, then
    // 36.
    if (c.outPos >= c.out.size()) {
        if (c.endless.isEmpty())
            return {};
        c.out = c.endless;
        c.outPos = 0;
    }
    const QByteArray piece = c.out.mid(c.outPos, most);
    c.outPos += piece.size();
    return piece;
}

LoopbackServer::LoopbackServer(RequestHandler handler) : m_handler(std::move(handler)) {}

LoopbackServer::~LoopbackServer() {
    if (m_thread) {
        // The core's sockets and timers have to be deleted on their own thread, and the call
        // blocks until that is done. The destructor must therefore run on another thread, or it
        // would wait for itself.
        QMetaObject::invokeMethod(
            m_core,
            [this] {
                m_core->shutdown();
                delete m_core;
            },
            Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

bool LoopbackServer::listen(quint16 port) {
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("loopback-server"));
    m_core = new LoopbackServerCore(this);
    m_core->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    quint16 bound = 0;
    // Blocking keeps the captured locals alive and makes the result ready on return. On failure
    // bound stays 0, and so does the port.
    QMetaObject::invokeMethod(
        m_core, [&] { ok = m_core->listenOn(port, &bound); }, Qt::BlockingQueuedConnection);
    m_port = bound;
    return ok;
}

QString LoopbackServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QList<ServedRequest> LoopbackServer::requests() const {
    // Returns a copy, since the server thread may append meanwhile.
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void LoopbackServer::clearRequests() {
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

void LoopbackServer::setLogFile(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_logFile = path;
}

void LoopbackServer::record(const ServedRequest& request) {
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
    if (m_logFile.isEmpty())
        return;
    QFile f(m_logFile);
    if (!f.open(QIODevice::Append))
        return;
    QByteArray full = request.target;
    // A proxied target is already absolute; otherwise the Host header, port included, completes
    // it.
    if (!full.startsWith("http"))
        full = "http://" + request.header("Host") + request.target;
    QByteArray entry = QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + " " + request.method +
                       " " + full + "\n";
    for (const auto& h : request.headers)
        entry += "    " + h.first + ": " + h.second + "\n";
    f.write(entry);
}
