// The loopback server itself, seen from a raw TCP client: how it reads requests, and the hostile
// replies other tests use to play dead, slow or malicious sites.
#include "LoopbackServer.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <zlib.h>

// Lets a ServedReply travel in a QVariant, which addColumn() and QFETCH in replyHead() need.
Q_DECLARE_METATYPE(ServedReply)

namespace {

// Sends one request as raw bytes and keeps what comes back, and when.
class RawClient {
public:
    // Nothing blocks here: connecting and sending go on in the event loop, so a test has to wait
    // with a QTRY_ macro before it looks at the result. The handler captures this, so the object
    // must stay at its address; tests keep it on the stack or behind a unique_ptr.
    RawClient(quint16 port, const QByteArray& request) {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            received += m_socket.readAll();
            // Searches the whole of received, since the blank line may be split between two reads.
            // The test for a negative value keeps the first time.
            if (headDoneMs < 0 && received.contains("\r\n\r\n"))
                headDoneMs = m_clock.elapsed();
            lastMs = m_clock.elapsed();
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_clock.start(); // the server cannot answer before this
        m_socket.write(request);
    }

    // True once the connection has ended, whichever side ended it, and also when connecting
    // failed.
    bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    void abort() { m_socket.abort(); }
    // Keeps the line end of the last header, so a check for "\r\nName: value\r\n" also works on
    // that one. Like body(), it needs the blank line to have arrived.
    QByteArray head() const { return received.left(received.indexOf("\r\n\r\n") + 2); }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }

    QByteArray received;
    qint64 headDoneMs = -1; // since the request went out
    qint64 lastMs = -1;

private:
    // Declared after received, so the socket is destroyed before the buffer its handler fills.
    QTcpSocket m_socket;
    QElapsedTimer m_clock;
};

QByteArray get(const QByteArray& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Inflates gzip data (checking its trailer) without holding the result; the count of bytes is
// returned, or -1 when the data is broken or the result holds anything but zeros.
qint64 inflatedZeros(const QByteArray& gz) {
    // Zeroed fields make zlib use its own allocator; inflateInit2() reads them.
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib accept the gzip format alone, with its
    // checksum and length verified at the end.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return -1;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    zs.avail_in = uInt(gz.size());
    QByteArray buffer(1 << 20, '\0');
    const QByteArray zeros(buffer.size(), '\0');
    qint64 total = 0;
    int rc = Z_OK;
    // Stops at the end of the stream or at an error. Data cut short cannot spin here, because
    // inflate() returns Z_BUF_ERROR when it can make no progress.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zs.avail_out = uInt(buffer.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        // The part of the buffer filled in this round. For 3 MiB and 7 bytes that is three full
        // rounds of 1 MiB, then 7.
        const int produced = buffer.size() - int(zs.avail_out);
        // Overrides even Z_STREAM_END, so a wrong byte in the last piece still gives -1.
        if (memcmp(buffer.constData(), zeros.constData(), size_t(produced)) != 0)
            rc = Z_DATA_ERROR;
        total += produced;
    }
    inflateEnd(&zs);
    // Input left over after the trailer counts as broken too.
    return rc == Z_STREAM_END && zs.avail_in == 0 ? total : -1;
}

} // namespace

// Qt Test runs these slots in the order declared and takes the rows for a test from the slot with
// "_data" added to its name. A test that needs a server makes its own, so request logs start
// empty.
class tst_LoopbackServer : public QObject {
    Q_OBJECT
private slots:
    void requestIsRead_data();
    void requestIsRead();
    void oversizedRequestIsClosed_data();
    void oversizedRequestIsClosed();
    void replyHead_data();
    void replyHead();
    void trickleSpreadsTheWholeReply();
    void endlessBodyUntilTheClientLeaves();
    void gzipBombInflatesToItsSize_data();
    void gzipBombInflatesToItsSize();
    void shutdownInTheMiddleOfReplies();
};

void tst_LoopbackServer::requestIsRead_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("body");

    // The query is expected raw, with "%20" not decoded.
    QTest::newRow("Host header, port dropped")
        << QByteArray("GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: site.com:8080\r\n\r\n") << QByteArray("site.com")
        << QByteArray("/a/b") << QByteArray("x=1&y=%20") << QByteArray();
    // The host in the target wins over the Host header, which names the proxy here.
    QTest::newRow("absolute target, as a proxy")
        << QByteArray("GET http://other.com/p?q=2 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n")
        << QByteArray("other.com") << QByteArray("/p") << QByteArray("q=2") << QByteArray();
    QTest::newRow("IPv6 host keeps its brackets")
        << QByteArray("GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n") << QByteArray("[::1]") << QByteArray("/")
        << QByteArray() << QByteArray();
    // The declared five bytes of "a=1&bEXTRA" are "a=1&b"; the rest must not reach the handler.
    QTest::newRow("body cut at Content-Length")
        << QByteArray("POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\na=1&bEXTRA") << QByteArray("h")
        << QByteArray("/f") << QByteArray() << QByteArray("a=1&b");
    // Arrives in many reads: the reader must wait for all of it.
    const QByteArray big(LoopbackServer::kMaxRequestBytes - 100, 'b');
    // The 100 bytes kept free hold the head, which is 47 bytes plus the digits of the length, so
    // head and body together stay below the cap.
    QTest::newRow("body just under the cap")
        << QByteArray("POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(big.size()) +
                      "\r\n\r\n" + big)
        << QByteArray("h") << QByteArray("/f") << QByteArray() << big;
}

void tst_LoopbackServer::requestIsRead() {
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);
    LoopbackServer server([](const ServedRequest&) { return ServedReply::text("ok"); });
    QVERIFY(server.listen());
    RawClient client(server.port(), raw);
    // The server closes the connection after its reply, so a closed client has received the whole
    // of it.
    QTRY_VERIFY(client.closed());
    QVERIFY(client.received.startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(client.body(), QByteArray("ok"));
    QCOMPARE(server.requests().size(), 1);
    const ServedRequest req = server.requests().value(0);
    QCOMPARE(req.host, host);
    QCOMPARE(req.path, path);
    QCOMPARE(req.query, query);
    // Sizes are compared first because a mismatch then prints two numbers; the big body is checked
    // without being printed.
    QCOMPARE(req.body.size(), body.size());
    QVERIFY(req.body == body);
}

void tst_LoopbackServer::oversizedRequestIsClosed_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("head without end")
        << "GET / HTTP/1.1\r\nX-Long: " + QByteArray(LoopbackServer::kMaxRequestBytes + 10, 'a');
    // Three body bytes are sent, so the server has to refuse on the declared length instead of
    // waiting for data that will not come.
    QTest::newRow("declared body beyond the cap")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: " +
                      QByteArray::number(LoopbackServer::kMaxRequestBytes + 1) + "\r\n\r\nabc");
}

void tst_LoopbackServer::oversizedRequestIsClosed() {
    QFETCH(QByteArray, raw);
    LoopbackServer server([](const ServedRequest&) { return ServedReply::text("ok"); });
    QVERIFY(server.listen());
    RawClient greedy(server.port(), raw);
    QTRY_VERIFY(greedy.closed());
    // The connection ends without a reply, and the request is not logged either. The second client
    // then shows that the server still answers others.
    QCOMPARE(greedy.received, QByteArray());
    QVERIFY(server.requests().isEmpty());

    RawClient next(server.port(), get("/"));
    QTRY_VERIFY(next.closed());
    QCOMPARE(next.body(), QByteArray("ok"));
}

void tst_LoopbackServer::replyHead_data() {
    QTest::addColumn<ServedReply>("reply");
    QTest::addColumn<QByteArrayList>("lines");   // each once in the head
    QTest::addColumn<QByteArrayList>("missing"); // header names not in the head
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("redirect") << ServedReply::redirect("/again")
                              << QByteArrayList{"HTTP/1.1 302 Found", "Location: /again", "Content-Length: 0"}
                              << QByteArrayList{"Content-Encoding"} << QByteArray();

    // Declares 1000000 bytes but sends the five of "short". The client gets those five and then
    // the close, as from a site that breaks off.
    ServedReply lying = ServedReply::text("short");
    lying.addHeader("Content-Length", "1000000");
    lying.addHeader("Content-Type", "text/html");
    QTest::newRow("handler's own headers replace the server's")
        << lying << QByteArrayList{"Content-Length: 1000000", "Content-Type: text/html", "Connection: close"}
        << QByteArrayList{} << QByteArray("short");

    // The server compresses this body itself while replying; the next row passes data already
    // compressed, which must go out unchanged, with its compressed size as Content-Length.
    ServedReply compressed = ServedReply::text("hello");
    compressed.gzip = true;
    QTest::newRow("gzip at run time") << compressed << QByteArrayList{"Content-Encoding: gzip"}
                                      << QByteArrayList{} << gzipCompress("hello");

    ServedReply bomb;
    bomb.body = gzipBomb(10 << 20);
    bomb.bodyIsGzip = true;
    QTest::newRow("gzip data sent as-is")
        << bomb
        << QByteArrayList{"Content-Encoding: gzip", "Content-Length: " + QByteArray::number(bomb.body.size())}
        << QByteArrayList{} << bomb.body;
}

void tst_LoopbackServer::replyHead() {
    QFETCH(ServedReply, reply);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArrayList, missing);
    QFETCH(QByteArray, body);
    LoopbackServer server([reply](const ServedRequest&) { return reply; });
    QVERIFY(server.listen());
    RawClient client(server.port(), get("/"));
    QTRY_VERIFY(client.closed());
    // The head ends in "\r\n", so the last piece of the split is empty; chop() leaves it empty.
    QByteArrayList got = client.head().split('\n');
    for (QByteArray& line : got)
        line.chop(1); // the "\r"
    const auto named = [&got](const QByteArray& name) {
        return std::count_if(got.begin(), got.end(),
                             [&](const QByteArray& l) { return l.startsWith(name + ":"); });
    };
    // The full line must occur once, and so must its header name. A second "Content-Length: 5"
    // beside the handler's own would pass the first check and fail the second. A status line has
    // no colon and skips the name check.
    for (const QByteArray& line : lines) {
        QVERIFY2(got.count(line) == 1, line.constData());
        if (line.contains(':'))
            QVERIFY2(named(line.left(line.indexOf(':'))) == 1, line.constData());
    }
    for (const QByteArray& name : missing)
        QVERIFY2(named(name) == 0, name.constData());
    QVERIFY(client.body() == body);
}

void tst_LoopbackServer::trickleSpreadsTheWholeReply() {
    const QByteArray body = QByteArray("0123456789").repeated(20);
    const int pieceBytes = 10;
    const int intervalMs = 15;
    // Captures the locals above by reference, which works because the server is declared after
    // them and so destroyed first.
    LoopbackServer server([&](const ServedRequest&) {
        ServedReply r = ServedReply::text(body);
        r.trickleBytes = pieceBytes;
        r.trickleIntervalMs = intervalMs;
        return r;
    });
    QVERIFY(server.listen());
    RawClient client(server.port(), get("/"));
    QTRY_VERIFY_WITH_TIMEOUT(client.closed(), 10000);

    QVERIFY(client.head().contains("\r\nContent-Length: 200\r\n"));
    QCOMPARE(client.body(), body);
    // The server cannot be faster than its timer (which may fire a little early); the head is
    // paced like the body.
    const auto atLeastMs = [&](int bytes) { return (bytes / pieceBytes - 1) * intervalMs * 9 / 10; };
    QVERIFY2(client.headDoneMs >= atLeastMs(client.head().size()), QByteArray::number(client.headDoneMs));
    QVERIFY2(client.lastMs >= atLeastMs(client.received.size()), QByteArray::number(client.lastMs));
}

void tst_LoopbackServer::endlessBodyUntilTheClientLeaves() {
    const QByteArray chunk = QByteArray("endless-").repeated(2048);
    LoopbackServer server([&](const ServedRequest& req) {
        if (req.path != "/endless")
            return ServedReply::text("still here");
        ServedReply r = ServedReply::text("start:");
        r.endlessChunk = chunk;
        return r;
    });
    QVERIFY(server.listen());
    auto flood = std::make_unique<RawClient>(server.port(), get("/endless"));
    QTRY_VERIFY_WITH_TIMEOUT(flood->received.size() > (8 << 20), 20000);

    QVERIFY(flood->received.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(flood->head().contains("\r\nConnection: close\r\n"));
    // A body without an end has no length to declare; the client can tell its end by the close
    // alone.
    QVERIFY(!flood->head().contains("Content-Length"));
    const QByteArray body = flood->body();
    QVERIFY(body.startsWith("start:"));
    // Starts behind the six bytes of "start:" and steps over 97 whole chunks of 16384 bytes, so a
    // sample begins on a chunk boundary. More than 8 MiB received gives at least six samples,
    // enough to notice lost or shifted bytes without comparing everything.
    for (int at = 6; at + chunk.size() <= body.size(); at += 97 * chunk.size())
        QVERIFY(body.mid(at, chunk.size()) == chunk);
    // Drops the connection while the server is still sending; the next client proves that the
    // server got over it.
    flood->abort();
    flood.reset();

    RawClient next(server.port(), get("/next"));
    QTRY_VERIFY(next.closed());
    QCOMPARE(next.body(), QByteArray("still here"));
}

void tst_LoopbackServer::gzipBombInflatesToItsSize_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    // 3145735 bytes, so the last piece is shorter than a full MiB.
    QTest::newRow("not a whole number of MiB") << qint64((3 << 20) + 7);
    QTest::newRow("hundreds of MB") << qint64(200) * 1000 * 1000;
}

void tst_LoopbackServer::gzipBombInflatesToItsSize() {
    QFETCH(qint64, size);
    const QByteArray bomb = gzipBomb(size);
    // Makes sure the data is really small: 200000000 bytes may take at most 222222 + 64 = 222286.
    // The 64 covers the gzip header and trailer, which dominate for the sizes 0 and 1.
    QVERIFY2(bomb.size() <= size / 900 + 64, QByteArray::number(bomb.size()));
    QCOMPARE(inflatedZeros(bomb), size);
}

void tst_LoopbackServer::shutdownInTheMiddleOfReplies() {
    auto server = std::make_unique<LoopbackServer>([](const ServedRequest& req) {
        ServedReply r = ServedReply::text("never all of it");
        if (req.path == "/delay")
            r.delayMs = 60000;
        else if (req.path == "/stall")
            r.stall = true;
        // The trickled reply is endless as well, so it cannot finish before the server is
        // destroyed.
        if (req.path == "/trickle" || req.path == "/endless")
            r.endlessChunk = "more";
        if (req.path == "/trickle") {
            r.trickleBytes = 3;
            r.trickleIntervalMs = 20;
        }
        return r;
    });
    QVERIFY(server->listen());
    std::vector<std::unique_ptr<RawClient>> clients;
    // The order is used below: clients[2] is the trickle and clients[3] the endless reply.
    for (const char* path : {"/delay", "/stall", "/trickle", "/endless"})
        clients.push_back(std::make_unique<RawClient>(server->port(), get(path)));
    // Requests are logged when read, not when answered, so the delayed and the stalled one count
    // too.
    QTRY_COMPARE(server->requests().size(), 4);
    // Waits until both sending replies are well under way, ten pieces of three bytes for the
    // trickle and 1 MiB for the flood, so destruction hits them in the middle.
    QTRY_VERIFY(clients[2]->received.size() > 30 && clients[3]->received.size() > (1 << 20));

    // The destructor has to end the four connections itself, including the one whose reply is not
    // due for 60 seconds. The clients outlive the server here in order to see the close.
    server.reset();
    for (const auto& client : clients)
        QTRY_VERIFY(client->closed());
}

QTEST_GUILESS_MAIN(tst_LoopbackServer)
#include "tst_loopbackserver.moc"
