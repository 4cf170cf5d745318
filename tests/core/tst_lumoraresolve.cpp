// lumora-resolve as the program starts it: a child process that loads a page through the loopback
// server as its proxy (the environment's, or the one it is given) and prints the first media address.
// Chromium starts slowly on a busy machine, so every wait is for the process itself, with generous limits.
#include "DemoSite3.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "jobs/Failure.h"
#include "rules/MediaFinder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

namespace {

const QByteArray kHostile = "hostile.example";
// Nobody listens there: a proxy that would fail every load.
const QString kDeadProxy = QStringLiteral("http://127.0.0.1:1");
const QString kUserAgent = QStringLiteral("LumoraTest/1.0");
const QString kReferer = QStringLiteral("http://www.dm3-anime.net/");
// Ample for Chromium's start on a loaded machine; a run that finds its address ends long before.
constexpr int kFindMs = 120000;

ServedReply html(const QByteArray& body) {
    return ServedReply::text("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body +
                                 "</body></html>",
                             "text/html; charset=utf-8");
}

// The demo sites, and on one more host the pages that misbehave.
ServedReply serve(const ServedRequest& request) {
    // On any host, loopback ones included: the proxy option's page.
    if (request.path == "/proxied.html")
        return html("<video src=\"/clips/proxied.mp4\"></video>");
    if (request.host != kHostile)
        return DemoSites::handle(request);
    if (request.path == "/loop.html")
        return html("<script>for (;;) {}</script>");
    if (request.path == "/stall.html") {
        ServedReply r;
        r.stall = true;
        return r;
    }
    if (request.path == "/dialogs.html")
        return html("<script>alert('a'); confirm('b'); prompt('c');\n"
                    "var v = document.createElement('video'); v.src = '/clips/' + 'x' + '.flv';\n"
                    "document.body.appendChild(v);</script>");
    if (request.path == "/stream.html")
        return html("<video src=\"/stream?id=5\"></video>");
    return ServedReply::notFound();
}

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;
};

} // namespace

class tst_LumoraResolve : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void printsTheFirstMediaAddress_data();
    void printsTheFirstMediaAddress();
    void endsWithoutAnAddress_data();
    void endsWithoutAnAddress();
    void refusesABadCommandLine_data();
    void refusesABadCommandLine();
    void followsTheProxyOption_data();
    void followsTheProxyOption();
    void programPassesItsProxy();

private:
    // envProxy: the environment's http_proxy (empty: none).
    Run resolve(const QStringList& args, int waitMs, const QString& envProxy);
    Run resolve(const QStringList& args, int waitMs) { return resolve(args, waitMs, m_server->baseUrl()); }

    std::unique_ptr<LoopbackServer> m_server;
};

void tst_LumoraResolve::initTestCase() {
    m_server = std::make_unique<LoopbackServer>(&serve);
    QVERIFY(m_server->listen());
}

Run tst_LumoraResolve::resolve(const QStringList& args, int waitMs, const QString& envProxy) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("HTTP_PROXY"));
    env.remove(QStringLiteral("http_proxy"));
    if (!envProxy.isEmpty())
        env.insert(QStringLiteral("http_proxy"), envProxy);
    env.remove(QStringLiteral("no_proxy"));
    // It must set these for itself.
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(LUMORA_RESOLVE), args);
    Run run;
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.ms = clock.elapsed();
    run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

void tst_LumoraResolve::printsTheFirstMediaAddress_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("address");
    const int scripted = DemoSite3::scriptedSeries();
    const auto demo = [](int id, int road, int episode) {
        return QStringLiteral("http://%1/play/%2-%3-%4.html")
            .arg(QString::fromLatin1(DemoSite3::host()))
            .arg(id)
            .arg(road)
            .arg(episode);
    };
    QTest::newRow("address built in script, set on a video")
        << demo(scripted, 1, 2) << QString::fromLatin1(DemoSite3::mediaAddress(scripted, 1, 2));
    QTest::newRow("stream asked for by XHR")
        << demo(scripted, 2, 3) << QString::fromLatin1(DemoSite3::mediaAddress(scripted, 2, 3));
    QTest::newRow("video in an iframe")
        << demo(2130, 1, 5) << QString::fromLatin1(DemoSite3::mediaAddress(2130, 1, 5));
    QTest::newRow("script dialogs answer by themselves")
        << QStringLiteral("http://hostile.example/dialogs.html")
        << QStringLiteral("http://hostile.example/clips/x.flv");
    QTest::newRow("a video without a media suffix is found by the scan")
        << QStringLiteral("http://hostile.example/stream.html")
        << QStringLiteral("http://hostile.example/stream?id=5");
}

void tst_LumoraResolve::printsTheFirstMediaAddress() {
    QFETCH(QString, page);
    QFETCH(QString, address);
    m_server->clearRequests();
    const Run run =
        resolve({QStringLiteral("--timeout-ms"), QString::number(kFindMs), QStringLiteral("--user-agent"),
                 kUserAgent, QStringLiteral("--referer"), kReferer, page},
                kFindMs + 60000);
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out), address + QLatin1Char('\n'));

    const QList<ServedRequest> requests = m_server->requests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(QString::fromLatin1(requests.first().target), page);
    QCOMPARE(QString::fromUtf8(requests.first().header("User-Agent")), kUserAgent);
    QCOMPARE(QString::fromUtf8(requests.first().header("Referer")), kReferer);
    // Pictures are never fetched, nor the video itself.
    for (const ServedRequest& r : requests) {
        QVERIFY2(!r.path.endsWith(".png"), r.target.constData());
        QVERIFY2(!r.path.startsWith("/video/") && !r.path.startsWith("/clips/") && r.path != "/stream",
                 r.target.constData());
    }
}

void tst_LumoraResolve::endsWithoutAnAddress_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("code");
    QTest::newRow("page without a video")
        << QStringLiteral("http://www.dm3-anime.net/detail/2130.html") << 5000 << 2;
    QTest::newRow("script that never ends")
        << QStringLiteral("http://hostile.example/loop.html") << 5000 << 2;
    QTest::newRow("server that never answers")
        << QStringLiteral("http://hostile.example/stall.html") << 5000 << 2;
    // A limit Chromium's start cannot reach on a loaded machine, so the failure is the load's.
    QTest::newRow("nobody listening") << QStringLiteral("http://127.0.0.1:1/") << kFindMs << 1;
}

void tst_LumoraResolve::endsWithoutAnAddress() {
    QFETCH(QString, page);
    QFETCH(int, limitMs);
    QFETCH(int, code);
    const Run run =
        resolve({QStringLiteral("--timeout-ms"), QString::number(limitMs), page}, limitMs + 60000);
    QCOMPARE(run.code, code);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(run.err.contains("lumora-resolve: "));
    // The time limit is kept, with a few seconds for Chromium to stop; the watchdog allows five.
    QVERIFY2(run.ms < limitMs + 15000, QByteArray::number(run.ms));
    // It does not give up early either (a timer may fire a little early).
    if (code == 2)
        QVERIFY2(run.ms >= limitMs * 9 / 10, QByteArray::number(run.ms));
}

void tst_LumoraResolve::refusesABadCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("local file") << QStringList{QStringLiteral("file:///etc/passwd")};
    QTest::newRow("script address") << QStringList{QStringLiteral("javascript:alert(1)")};
    QTest::newRow("other scheme") << QStringList{QStringLiteral("ftp://www.dm3-anime.net/a.mp4")};
    QTest::newRow("no host") << QStringList{QStringLiteral("http://")};
    QTest::newRow("no address") << QStringList{};
    QTest::newRow("two addresses") << QStringList{QStringLiteral("http://a.example/"),
                                                  QStringLiteral("http://b.example/")};
    QTest::newRow("time limit not a number") << QStringList{
        QStringLiteral("--timeout-ms"), QStringLiteral("soon"), QStringLiteral("http://a.example/")};
    QTest::newRow("line break in a header")
        << QStringList{QStringLiteral("--referer"), QStringLiteral("http://a.example/\r\nX: y"),
                       QStringLiteral("http://a.example/")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--proxies=x"),
                                                   QStringLiteral("http://a.example/")};
    const auto proxy = [](const char* value) {
        return QStringList{QStringLiteral("--proxy=") + QString::fromLatin1(value),
                           QStringLiteral("http://a.example/")};
    };
    QTest::newRow("proxy of another scheme") << proxy("ftp://127.0.0.1:8080");
    QTest::newRow("proxy without a host") << proxy("http://");
    QTest::newRow("proxy as a local file") << proxy("file:///tmp/proxy");
    QTest::newRow("proxy of an old socks") << proxy("socks4://127.0.0.1:1080");
    QTest::newRow("proxy with a line break") << proxy("http://127.0.0.1:8080/\nX");
}

void tst_LumoraResolve::refusesABadCommandLine() {
    QFETCH(QStringList, args);
    m_server->clearRequests();
    const Run run = resolve(args, 60000);
    QCOMPARE(run.code, 64);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(run.err.contains("usage: lumora-resolve"));
    QVERIFY(m_server->requests().isEmpty());
}

void tst_LumoraResolve::followsTheProxyOption_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("envProxy");
    QTest::addColumn<QString>("address");
    const QString base = m_server->baseUrl();
    const QString port = QString::number(QUrl(base).port());
    // The page's host resolves nowhere: only the proxy reaches it.
    const QString page = QStringLiteral("http://hostile.example/proxied.html");
    const QString address = QStringLiteral("http://hostile.example/clips/proxied.mp4");
    QTest::newRow("no proxy in the environment") << page << base << QString() << address;
    QTest::newRow("the option wins over the environment") << page << base << kDeadProxy << address;
    QTest::newRow("host and port alone")
        << page << QStringLiteral("127.0.0.1:") + port << kDeadProxy << address;
    // A loopback page goes through the proxy too, as the program's own requests do.
    QTest::newRow("loopback page") << QStringLiteral("http://127.0.0.1:3/proxied.html") << base << QString()
                                   << QStringLiteral("http://127.0.0.1:3/clips/proxied.mp4");
}

void tst_LumoraResolve::followsTheProxyOption() {
    QFETCH(QString, page);
    QFETCH(QString, proxy);
    QFETCH(QString, envProxy);
    QFETCH(QString, address);
    m_server->clearRequests();
    const Run run = resolve(
        {QStringLiteral("--timeout-ms"), QString::number(kFindMs), QStringLiteral("--proxy=") + proxy, page},
        kFindMs + 60000, envProxy);
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out), address + QLatin1Char('\n'));
    QVERIFY(!m_server->requests().isEmpty());
    QCOMPARE(QString::fromLatin1(m_server->requests().first().target), page);
}

// MediaFinder hands the resolver the proxy of its network context, which the environment's does not
// override.
void tst_LumoraResolve::programPassesItsProxy() {
    const QByteArray saved = qgetenv("http_proxy");
    qputenv("http_proxy", kDeadProxy.toLatin1());
    const MediaFinder finder(TestSupport::netVia(*m_server), kUserAgent.toUtf8(), kReferer.toUtf8(),
                             QStringLiteral(LUMORA_RESOLVE), kFindMs);
    QString got;
    try {
        got = finder.resolve(QStringLiteral("http://hostile.example/proxied.html"));
    } catch (const Failure& f) {
        got = f.message();
    }
    if (saved.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
    QCOMPARE(got, QStringLiteral("http://hostile.example/clips/proxied.mp4"));
}

QTEST_GUILESS_MAIN(tst_LumoraResolve)
#include "tst_lumoraresolve.moc"
