#include "jobs/Failure.h"
#include "LoopbackServer.h"
#include "net/HttpClient.h"

#include <QElapsedTimer>
#include <QtTest>

class tst_HttpClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void formEncode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unreserved stay") << QStringLiteral("AZaz09-._~") << QByteArray("AZaz09-._~");
        QTest::newRow("space is plus") << QStringLiteral("a b") << QByteArray("a+b");
        QTest::newRow("reserved bytes") << QStringLiteral("&=+/?%#") << QByteArray("%26%3D%2B%2F%3F%25%23");
        QTest::newRow("utf-8 upper hex") << QStringLiteral("辉夜") << QByteArray("%E8%BE%89%E5%A4%9C");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void formEncode() {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(HttpClient::formEncode(text), encoded);
    }

    void headersInOrderAndGzipDecoded() {
        LoopbackServer server([](const ServedRequest&) {
            ServedReply r = ServedReply::text("hello compressed world");
            r.gzip = true;
            return r;
        });
        QVERIFY(server.listen());
        const HttpHeaders headers = {{"Accept", "application/json"},
                                     {"Accept-Encoding", "gzip, deflate"},
                                     {"X-Second", "2"},
                                     {"User-Agent", "Lumora-Test"}};
        const HttpResponse r =
            HttpClient(HttpOptions(), CancelToken()).get(server.baseUrl() + QStringLiteral("/x"), headers);
        QCOMPARE(r.status, 200L);
        QCOMPARE(r.body, QByteArray("hello compressed world"));
        const ServedRequest req = server.requests().value(0);
        QStringList names;
        for (const auto& h : req.headers)
            if (h.first != "Host")
                names << QString::fromLatin1(h.first);
        QCOMPARE(names, (QStringList{QStringLiteral("Accept"), QStringLiteral("Accept-Encoding"),
                                     QStringLiteral("X-Second"), QStringLiteral("User-Agent")}));
        QCOMPARE(req.header("Accept-Encoding"), QByteArray("gzip, deflate"));
    }

    void errorStatusIsNoFailure() {
        LoopbackServer server([](const ServedRequest&) { return ServedReply::notFound(); });
        QVERIFY(server.listen());
        const HttpResponse r =
            HttpClient(HttpOptions(), CancelToken()).get(server.baseUrl() + QStringLiteral("/missing"));
        QCOMPARE(r.status, 404L);
        QVERIFY(r.body.contains("Not Found"));
    }

    void redirectsFollowedWithLimit() {
        LoopbackServer server([](const ServedRequest& req) {
            ServedReply r;
            if (req.path == "/loop") {
                r.status = 302;
                r.addHeader("Location", "/loop");
            } else if (req.path == "/start") {
                r.status = 301;
                r.addHeader("Location", "/end");
            } else {
                r.body = "arrived";
            }
            return r;
        });
        QVERIFY(server.listen());
        QCOMPARE(
            HttpClient(HttpOptions(), CancelToken()).get(server.baseUrl() + QStringLiteral("/start")).body,
            QByteArray("arrived"));
        QVERIFY_EXCEPTION_THROWN(
            HttpClient(HttpOptions(), CancelToken()).get(server.baseUrl() + QStringLiteral("/loop")),
            Failure);
        QVERIFY(server.requests().size() < 30);
    }

    void noCookiesCarried() {
        LoopbackServer server([](const ServedRequest&) {
            ServedReply r = ServedReply::text("x");
            r.addHeader("Set-Cookie", "session=1; Path=/");
            return r;
        });
        QVERIFY(server.listen());
        const HttpClient client{HttpOptions(), CancelToken()};
        client.get(server.baseUrl() + QStringLiteral("/a"));
        client.get(server.baseUrl() + QStringLiteral("/b"));
        QVERIFY(server.requests().value(1).header("Cookie").isEmpty());
    }

    void postSendsBody() {
        LoopbackServer server(
            [](const ServedRequest& req) { return ServedReply::text(req.method + ":" + req.body); });
        QVERIFY(server.listen());
        QCOMPARE(HttpClient(HttpOptions(), CancelToken())
                     .post(server.baseUrl() + QStringLiteral("/p"), "a=1&b=2")
                     .body,
                 QByteArray("POST:a=1&b=2"));
    }

    // The other verbs send their body the same way; a 204 without one is an answer, not a failure.
    void putAndPatchSendBody_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("PUT") << QByteArray("PUT");
        QTest::newRow("PATCH") << QByteArray("PATCH");
    }
    void putAndPatchSendBody() {
        QFETCH(QByteArray, verb);
        LoopbackServer server([](const ServedRequest&) {
            ServedReply r;
            r.status = 204;
            return r;
        });
        QVERIFY(server.listen());
        const HttpClient client{HttpOptions(), CancelToken()};
        const QString url = server.baseUrl() + QStringLiteral("/v0/x");
        const QByteArray body = R"({"type": 2})";
        const HttpHeaders headers{{"Content-Type", "application/json"}};
        const HttpResponse r =
            verb == "PUT" ? client.put(url, body, headers) : client.patch(url, body, headers);
        QCOMPARE(r.status, 204L);
        QVERIFY(r.body.isEmpty());
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, verb);
        QCOMPARE(server.requests().first().body, body);
        QCOMPARE(server.requests().first().header("Content-Type"), QByteArray("application/json"));
    }

    void proxyReceivesAbsoluteTarget() {
        LoopbackServer proxy([](const ServedRequest& req) { return ServedReply::text(req.host + req.path); });
        QVERIFY(proxy.listen());
        HttpOptions options;
        options.proxy = proxy.baseUrl();
        const HttpResponse r =
            HttpClient(options, CancelToken()).get(QStringLiteral("http://www.example-site.com/acg/1/"));
        QCOMPARE(r.body, QByteArray("www.example-site.com/acg/1/"));
        QCOMPARE(proxy.requests().value(0).target, QByteArray("http://www.example-site.com/acg/1/"));
    }

    void failures_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("connection refused") << QStringLiteral("refused");
        QTest::newRow("server never answers") << QStringLiteral("stall");
        QTest::newRow("body over the cap") << QStringLiteral("big");
        QTest::newRow("compressed body over the cap") << QStringLiteral("bomb");
        QTest::newRow("not http") << QStringLiteral("scheme");
    }
    void failures() {
        QFETCH(QString, kind);
        LoopbackServer server([](const ServedRequest& req) {
            ServedReply r;
            if (req.path == "/stall")
                r.stall = true;
            else if (req.path == "/big")
                r.body = QByteArray(5000, 'x');
            else if (req.path == "/bomb") {
                r.body = QByteArray(200000, '\0');
                r.gzip = true;
            }
            return r;
        });
        QVERIFY(server.listen());
        HttpOptions options;
        options.stallSeconds = 1;
        options.maxBodyBytes = 4096;
        QString url = server.baseUrl() + QLatin1Char('/') + kind;
        if (kind == QLatin1String("refused")) {
            url = QStringLiteral("http://127.0.0.1:1/"); // nothing listens there
        } else if (kind == QLatin1String("scheme")) {
            url = QStringLiteral("file:///etc/passwd");
        }
        QElapsedTimer timer;
        timer.start();
        try {
            HttpClient(options, CancelToken()).get(url);
            QFAIL("no failure");
        } catch (const Failure& e) {
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY2(timer.elapsed() < 10000, "the limits must end the request");
    }

    // The client is handed its token: cancelling it from another thread (here the server's, as the
    // request arrives) ends a transfer that the limits would let run for half a minute.
    void givenTokenEndsTheTransfer() {
        const CancelToken token;
        LoopbackServer server([token](const ServedRequest&) {
            token.cancel();
            ServedReply r;
            r.stall = true;
            return r;
        });
        QVERIFY(server.listen());
        HttpOptions options;
        options.stallSeconds = 30;
        options.totalTimeoutMs = 30000;
        QElapsedTimer timer;
        timer.start();
        try {
            HttpClient(options, token).get(server.baseUrl() + QStringLiteral("/x"));
            QFAIL("no failure");
        } catch (const Failure& e) {
            QVERIFY2(e.message().contains(QStringLiteral("已取消")), qPrintable(e.message()));
        }
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    // A server that keeps every connection busy with a few bytes now and then: the stall limit never
    // fires, the total limit must.
    void totalLimitEndsATrickle_data() {
        QTest::addColumn<bool>("endless");
        QTest::newRow("trickled reply") << false;
        QTest::newRow("endless trickled body") << true;
    }
    void totalLimitEndsATrickle() {
        QFETCH(bool, endless);
        LoopbackServer server([endless](const ServedRequest&) {
            ServedReply r = ServedReply::text(QByteArray(4000, 'x'));
            r.trickleBytes = 2;
            r.trickleIntervalMs = 200;
            if (endless)
                r.endlessChunk = "y";
            return r;
        });
        QVERIFY(server.listen());
        HttpOptions options;
        options.stallSeconds = 5;
        options.totalTimeoutMs = 1500;
        QElapsedTimer timer;
        timer.start();
        QVERIFY_EXCEPTION_THROWN(
            HttpClient(options, CancelToken()).get(server.baseUrl() + QStringLiteral("/t")), Failure);
        QVERIFY2(timer.elapsed() < options.stallSeconds * 1000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(tst_HttpClient)
#include "tst_httpclient.moc"
