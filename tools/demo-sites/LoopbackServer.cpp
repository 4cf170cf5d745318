#include "LoopbackServer.h"
#include "LoopbackServerCore.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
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

QByteArray gzipCompress(const QByteArray& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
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

static const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

LoopbackServerCore::LoopbackServerCore(LoopbackServer* owner) : m_owner(owner) {}

bool LoopbackServerCore::listenOn(quint16 port, quint16* bound) {
    m_server = new QTcpServer(this);
    m_server->setMaxPendingConnections(1000);
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    *bound = m_server->serverPort();
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackServerCore::onConnection);
    return true;
}

void LoopbackServerCore::shutdown() {
    if (m_server)
        m_server->close();
    for (QTcpSocket* s : m_buffers.keys())
        s->abort();
}

void LoopbackServerCore::onConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackServerCore::onReadable(QTcpSocket* socket) {
    if (!m_buffers.contains(socket))
        return;
    QByteArray& buf = m_buffers[socket];
    buf.append(socket->readAll());
    const int headEnd = buf.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buf.left(headEnd).split('\n');
    ServedRequest req;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const int length = req.header("Content-Length").toInt();
    if (buf.size() < headEnd + 4 + length)
        return;
    req.body = buf.mid(headEnd + 4, length);
    buf.clear();

    QByteArray pathAndQuery = req.target;
    if (req.target.startsWith("http://") || req.target.startsWith("https://")) {
        const QUrl url(QString::fromLatin1(req.target));
        req.host = url.host().toLatin1();
        pathAndQuery = url.path(QUrl::FullyEncoded).toLatin1();
        if (url.hasQuery())
            pathAndQuery += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    } else {
        QByteArray host = req.header("Host");
        const int colon = host.lastIndexOf(':');
        if (colon > 0 && !host.endsWith(']'))
            host = host.left(colon);
        req.host = host;
    }
    const int q = pathAndQuery.indexOf('?');
    req.path = q < 0 ? pathAndQuery : pathAndQuery.left(q);
    req.query = q < 0 ? QByteArray() : pathAndQuery.mid(q + 1);

    m_owner->record(req);
    ServedReply reply;
    try {
        reply = m_owner->m_handler(req);
    } catch (...) {
        reply.status = 500;
        reply.body = "handler failed";
    }
    if (reply.stall)
        return; // keep the connection open and silent

    QByteArray body = reply.gzip ? gzipCompress(reply.body) : reply.body;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    if (reply.gzip)
        out += "Content-Encoding: gzip\r\n";
    for (const auto& h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;

    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, out] {
        if (!guard)
            return;
        guard->write(out);
        guard->disconnectFromHost();
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, send);
    else
        send();
}

LoopbackServer::LoopbackServer(RequestHandler handler) : m_handler(std::move(handler)) {}

LoopbackServer::~LoopbackServer() {
    if (m_thread) {
        QMetaObject::invokeMethod(m_core, [this] { m_core->shutdown(); delete m_core; }, Qt::BlockingQueuedConnection);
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
    QMetaObject::invokeMethod(m_core, [&] { ok = m_core->listenOn(port, &bound); }, Qt::BlockingQueuedConnection);
    m_port = bound;
    return ok;
}

QString LoopbackServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QList<ServedRequest> LoopbackServer::requests() const {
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
    if (!full.startsWith("http"))
        full = "http://" + request.header("Host") + request.target;
    QByteArray entry = QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + " " + request.method + " " + full + "\n";
    for (const auto& h : request.headers)
        entry += "    " + h.first + ": " + h.second + "\n";
    f.write(entry);
}
