// lumora-resolve as the program starts it: a child process that reads its request on standard input,
// loads the page through the loopback server as its proxy (the environment's, or the one it is given)
// and prints the first media address; what the page may not do (reach this machine, leave http(s),
// get a permission), its sandbox for every user but root, and rule values that never become switches.
// Chromium starts slowly on a busy machine, so every wait is for the process itself, with generous limits.
#include "DemoSite3.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "SwitchProbe.h"
#include "TestServer.h"
#include "jobs/Failure.h"
#include "rules/MediaFinder.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QLibraryInfo>
#include <QtTest>
#include <atomic>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kHostile = "hostile.example";
// Nobody listens there: a proxy that would fail every load.
const QString kDeadProxy = QStringLiteral("http://127.0.0.1:1");
const QString kUserAgent = QStringLiteral("LumoraTest/1.0");
const QString kReferer = QStringLiteral("http://www.dm3-anime.net/");
// Ample for Chromium's start on a loaded machine; a run that finds its address ends long before.
constexpr int kFindMs = 120000;

// The loopback server's port, for pages that name it; and whether the gate page may go on.
std::atomic<quint16> g_port{0};
std::atomic_bool g_gateOpen{false};

ServedReply html(const QByteArray& body) {
    return ServedReply::text("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body +
                                 "</body></html>",
                             "text/html; charset=utf-8");
}

// Sets a video's address once the page's other work is done.
QByteArray videoAfter(const QByteArray& promise, const QByteArray& address) {
    return "<script>" + promise +
           ".then(function (name) { var v = document.createElement('video');\n"
           "  v.src = " +
           address + "; document.body.appendChild(v); });</script>";
}

// Every request from the private-address page: none may reach the server.
QByteArray privateFetches() {
    const QByteArray port = QByteArray::number(g_port.load());
    const QList<QByteArray> hosts{"127.0.0.1:" + port,  "localhost:" + port,  "sub.localhost:" + port,
                                  "2130706433:" + port, "0x7f000001:" + port, "127.1:" + port,
                                  "0.0.0.0:" + port,    "[::1]:" + port,      "[::ffff:127.0.0.1]:" + port,
                                  "10.1.2.3",           "172.16.0.1",         "192.168.1.1",
                                  "169.254.169.254",    "100.64.0.1",         "[fd00::1]",
                                  "[fe80::1]"};
    QByteArray list;
    for (const QByteArray& host : hosts)
        list += "'http://" + host + "/secret',";
    return "<iframe src=\"http://127.0.0.1:" + port + "/secret\"></iframe>" +
           videoAfter(
               "Promise.all([" + list +
                   "].map(function (u) { return fetch(u, {mode: 'no-cors'}).catch(function () {}); }))"
                   ".then(function () { return fetch('http://public.example/control', {mode: 'no-cors'}); })",
               "'/clips/private.mp4'");
}

// Settled by its first outcome, or after a while: a blocked request may never report.
const QByteArray kSettle =
    "function settle(p) { return Promise.race([Promise.resolve(p).catch(function () {}),\n"
    "  new Promise(function (r) { setTimeout(r, 5000); })]); }\n"
    "function image(u) { return new Promise(function (r) { var i = new Image();\n"
    "  i.onload = i.onerror = r; i.src = u; }); }\n";

// WebSockets every way a page may open one: its own, a blank frame's, a worker's from a blob.
QByteArray socketTries(quint16 quietPort) {
    const QByteArray to = "'ws://127.0.0.1:" + QByteArray::number(quietPort) + "/ws'";
    return "function opened(make) { return new Promise(function (r) { try { var s = make();\n"
           "  s.onerror = s.onclose = s.onopen = r; } catch (e) { r(); } }); }\n"
           "var blank = document.body.appendChild(document.createElement('iframe')).contentWindow;\n"
           "var sockets = [opened(function () { return new WebSocket(" +
           to +
           "); }),\n"
           "  opened(function () { return new blank.WebSocket(" +
           to +
           "); }),\n"
           "  opened(function () { return new WebSocket('ws://hostile.example/ws'); }),\n"
           "  opened(function () { return new Worker(URL.createObjectURL(new Blob([\"new WebSocket(\" + " +
           "JSON.stringify(" + to + ") + \")\"]))); })].map(settle);\n";
}

// A tiny PNG: a code image.
QByteArray codePng() {
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}

// Nobody answers there: a WebSocket that went past the proxy would show as a connection.
std::atomic<quint16> g_quietPort{0};

// The demo sites, and on one more host the pages that misbehave.
ServedReply serve(const ServedRequest& request) {
    // On any host, loopback ones included: the proxy's page, and a page that reads its own host.
    if (request.path == "/proxied.html")
        return html("<video src=\"/clips/proxied.mp4\"></video>");
    if (request.path == "/own.html") {
        // Its own host and port only: not the same port by another name, nor another port.
        const QByteArray port = QByteArray::number(g_port.load());
        return html("<script>" + kSettle + "</script>" +
                    videoAfter("Promise.all([fetch('/own-data'), settle(fetch('http://localhost:" + port +
                                   "/secret')), settle(fetch('http://127.0.0.1:1/secret'))])",
                               "'/clips/own.mp4'"));
    }
    if (request.path == "/code.png" || request.path == "/sub.png") {
        ServedReply png = ServedReply::text(codePng(), "image/png");
        return png;
    }
    if (request.path == "/permissions.html")
        return html(
            videoAfter("(function () {\n"
                       "  function settle(p) { return Promise.race([p, new Promise(function (r) {\n"
                       "    setTimeout(function () { r('pending'); }, 5000); })]); }\n"
                       "  var n = typeof Notification === 'undefined' ? Promise.resolve('none')\n"
                       "    : settle(Notification.requestPermission());\n"
                       "  function named(p) { return settle(p.then(function () { return 'granted'; },\n"
                       "    function (e) { return e.name; })); }\n"
                       "  var c = named(navigator.clipboard.readText());\n"
                       "  return Promise.all([n, c]);\n"
                       "})()",
                       "'/clips/' + name.join('-') + '.mp4'"));
    if (request.path == "/gate")
        return ServedReply::text(g_gateOpen.load() ? "open" : "shut");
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
    if (request.path == "/private.html")
        return html(privateFetches());
    if (request.path == "/sockets.html")
        return html("<script>" + kSettle + socketTries(g_quietPort.load()) + "</script>" +
                    videoAfter("Promise.all(sockets)", "'/clips/sockets.mp4'"));
    // Its code image once the page has tried what a verification page may not (this machine, another
    // site's picture and style sheet, a font, WebSockets) and a picture of a subdomain, which it may.
    if (request.path == "/verify-local.html") {
        const QByteArray port = QByteArray::number(g_port.load());
        return html(
            "<style>@font-face { font-family: f; src: url('/secret-font.woff'); }\n"
            "p { font-family: f; }</style><p>验证</p>\n"
            "<link rel=\"stylesheet\" href=\"http://other.example/secret.css\">\n"
            "<div id=\"gate\"><img id=\"code\"></div><input id=\"in\"><button id=\"go\">继续</button>\n"
            "<script>" +
            kSettle + socketTries(g_quietPort.load()) +
            "Promise.all(sockets.concat([fetch('http://127.0.0.1:" + port +
            "/secret', {mode: 'no-cors'}), image('http://localhost:" + port +
            "/secret.png'), image('http://other.example/secret.png'), "
            "image('http://img.hostile.example/sub.png')].map(settle)))\n"
            ".then(function () { document.getElementById('code').src = "
            "'/code.png'; });</script>");
    }
    // Verification pages: a button that leads on to a page that sets a pass, and one that does nothing.
    if (request.path == "/button.html")
        return html(
            "<div id=\"gate\"><button id=\"go\" onclick=\"location.href='/open.html'\">继续</button></div>");
    if (request.path == "/open.html") {
        ServedReply open = html("<p>ok</p>");
        open.addHeader("Set-Cookie", "pass=yes; Path=/; Max-Age=600");
        return open;
    }
    if (request.path == "/stuck.html")
        return html("<div id=\"gate\"><button id=\"go\">继续</button></div>");
    // Goes elsewhere (?to=), and names its own video a few seconds later if it is still there.
    if (request.path == "/leave.html") {
        const QByteArray to = request.queryValue("to");
        const QByteArray stay =
            videoAfter("new Promise(function (r) { setTimeout(r, 3000); })", "'/clips/stayed.mp4'");
        if (request.queryValue("frame") == "1")
            return html("<iframe src=\"" + to + "\"></iframe>" + stay);
        return html("<script>location.href = '" + to + "';</script>" + stay);
    }
    // Asks the server every 300 ms whether it may name its video.
    if (request.path == "/gate.html")
        return html(
            videoAfter("new Promise(function (r) { (function ask() {\n"
                       "  fetch('/gate').then(function (x) { return x.text(); }).then(function (t) {\n"
                       "    if (t === 'open') r(); else setTimeout(ask, 300); },\n"
                       "  function () { setTimeout(ask, 300); }); })(); })",
                       "'/clips/gate.mp4'"));
    return ServedReply::notFound();
}

// One line of JSON, as the program writes it.
QByteArray requestLine(const QString& url, int timeoutMs = 0, const QString& userAgent = QString(),
                       const QString& referer = QString()) {
    QJsonObject o{{QStringLiteral("url"), url}};
    if (timeoutMs > 0)
        o.insert(QStringLiteral("timeoutMs"), timeoutMs);
    if (!userAgent.isEmpty())
        o.insert(QStringLiteral("userAgent"), userAgent);
    if (!referer.isEmpty())
        o.insert(QStringLiteral("referer"), referer);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

struct Call {
    QByteArray input;
    QString httpProxy;     // the environment's http_proxy; empty: none
    QString resolverProxy; // LUMORA_RESOLVE_PROXY; null: not set
    QStringList args;
    bool endInput = true; // false: standard input stays open
};

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;
};

// Calls the resolver through MediaFinder on a thread of its own, reading the command lines of this
// process's descendants meanwhile on a thread of the probe's. Returns the address or the failure line.
QString resolveWatched(const MediaFinder& finder, const QString& page, TestSupport::SwitchProbe* probe) {
    std::atomic_bool done{false};
    QString got;
    if (probe)
        probe->startWatching();
    std::thread worker([&] {
        try {
            got = finder.resolve(page);
        } catch (const Failure& f) {
            got = f.message();
        }
        done = true;
    });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done.load(), kFindMs + 60000); }();
    worker.join();
    if (probe)
        probe->stopWatching();
    return got;
}

// Whether user namespaces work for a process run through prefix (the resolver's sandbox needs them).
bool namespacesWork(const QStringList& prefix) {
    QProcess p;
    QStringList args = prefix.mid(1);
    args << QStringLiteral("unshare") << QStringLiteral("--user") << QStringLiteral("--map-root-user")
         << QStringLiteral("--net") << QStringLiteral("--pid") << QStringLiteral("--fork")
         << QStringLiteral("true");
    p.start(prefix.isEmpty() ? QStringLiteral("unshare") : prefix.constFirst(),
            prefix.isEmpty() ? args.mid(1) : args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class tst_LumoraResolve : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void printsTheFirstMediaAddress_data();
    void printsTheFirstMediaAddress();
    void endsWithoutAnAddress_data();
    void endsWithoutAnAddress();
    void refusesABadRequest_data();
    void refusesABadRequest();
    void followsItsProxy_data();
    void followsItsProxy();
    void programPassesItsProxy();
    void pageGetsTheRulesReferer_data();
    void pageGetsTheRulesReferer();
    void ruleValuesNeverBecomeSwitches_data();
    void ruleValuesNeverBecomeSwitches();
    void pageReachesNoLocalAddress();
    void localPageLoadsItsOwnData();
    void pageStaysOnTheWeb_data();
    void pageStaysOnTheWeb();
    void permissionsAreDenied();
    void rendererSandboxedForOtherUsers_data();
    void rendererSandboxedForOtherUsers();
    void sandboxThatCannotStartIsSaid();
    void passesAVerificationPage_data();
    void passesAVerificationPage();
    void webSocketsReachNothing();
    void verificationPageReachesOnlyItsOwnPictures();

private:
    Run resolve(const Call& call, int waitMs);
    // The request through the loopback server as the environment's proxy.
    Call via(const QByteArray& input) const { return Call{input, m_server->baseUrl(), QString(), {}, true}; }
    // The request through the loopback server as the program's proxy.
    Call viaProgram(const QByteArray& input) const {
        return Call{input, QString(), m_server->baseUrl(), {}, true};
    }

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<TestSupport::SwitchProbe> m_probe;
    // Listens and is never served: a connection to it waits, counted, in its backlog.
    std::unique_ptr<QTcpServer> m_quiet;
};

void tst_LumoraResolve::initTestCase() {
    m_server = std::make_unique<LoopbackServer>(&serve);
    QVERIFY(m_server->listen());
    g_port = m_server->port();
    m_quiet = std::make_unique<QTcpServer>();
    QVERIFY(m_quiet->listen(QHostAddress::LocalHost));
    g_quietPort = m_quiet->serverPort();
    m_probe = std::make_unique<TestSupport::SwitchProbe>();
}

Run tst_LumoraResolve::resolve(const Call& call, int waitMs) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("HTTP_PROXY"));
    env.remove(QStringLiteral("http_proxy"));
    env.remove(QStringLiteral("LUMORA_RESOLVE_PROXY"));
    if (!call.httpProxy.isEmpty())
        env.insert(QStringLiteral("http_proxy"), call.httpProxy);
    if (!call.resolverProxy.isNull())
        env.insert(QStringLiteral("LUMORA_RESOLVE_PROXY"), call.resolverProxy);
    env.remove(QStringLiteral("no_proxy"));
    // It must set these for itself.
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(LUMORA_RESOLVE), call.args);
    if (!p.waitForStarted(waitMs))
        return Run();
    p.write(call.input);
    if (call.endInput)
        p.closeWriteChannel();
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
    const Run run = resolve(via(requestLine(page, kFindMs, kUserAgent, kReferer)), kFindMs + 60000);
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

// A verification by a button: clicked for the user, passed once the challenge is gone, with the
// page's cookies and the User-Agent; a challenge that never clears is not passed.
void tst_LumoraResolve::passesAVerificationPage_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("cookie");
    QTest::newRow("a button that leads on")
        << QStringLiteral("http://hostile.example/button.html") << 0 << QStringLiteral("pass");
    QTest::newRow("a challenge that never clears")
        << QStringLiteral("http://hostile.example/stuck.html") << 4 << QString();
    QTest::newRow("no challenge at all")
        << QStringLiteral("http://hostile.example/stream.html") << 0 << QString();
}

void tst_LumoraResolve::passesAVerificationPage() {
    QFETCH(QString, page);
    QFETCH(int, code);
    QFETCH(QString, cookie);
    const QJsonObject challenge{{QStringLiteral("type"), 2},
                                {QStringLiteral("button"), QStringLiteral("//button[@id='go']")}};
    const QJsonObject request{{QStringLiteral("url"), page},
                              {QStringLiteral("userAgent"), kUserAgent},
                              {QStringLiteral("timeoutMs"), kFindMs},
                              {QStringLiteral("verify"), challenge}};
    const Run run =
        resolve(via(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n'), kFindMs + 60000);
    QVERIFY2(run.code == code, run.err.constData());
    if (code != 0)
        return;
    const QJsonObject verified =
        QJsonDocument::fromJson(run.out).object().value(QStringLiteral("verified")).toObject();
    QCOMPARE(verified.value(QStringLiteral("userAgent")).toString(), kUserAgent);
    QStringList names;
    for (const QJsonValue& c : verified.value(QStringLiteral("cookies")).toArray())
        names << c.toObject().value(QStringLiteral("name")).toString();
    QCOMPARE(names, cookie.isEmpty() ? QStringList() : QStringList{cookie});
}

// Neither a page looking for its video nor a verification page opens a WebSocket: none reaches the
// proxy, nor the port it names past the proxy. The page went on once each attempt had settled.
void tst_LumoraResolve::webSocketsReachNothing() {
    m_server->clearRequests();
    const Run run =
        resolve(viaProgram(requestLine(QStringLiteral("http://hostile.example/sockets.html"), kFindMs)),
                kFindMs + 60000);
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("http://hostile.example/clips/sockets.mp4\n"));
    for (const ServedRequest& r : m_server->requests())
        QVERIFY2(r.method != "CONNECT" && r.path != "/ws", r.target.constData());
    QVERIFY(!m_quiet->waitForNewConnection(0));
}

// A verification page fetches nothing of this machine, no font, and pictures and style sheets only
// from its own host and subdomains: its code image is sent for the user to read.
void tst_LumoraResolve::verificationPageReachesOnlyItsOwnPictures() {
    m_server->clearRequests();
    const QJsonObject challenge{{QStringLiteral("type"), 1},
                                {QStringLiteral("image"), QStringLiteral("//img[@id='code']")},
                                {QStringLiteral("input"), QStringLiteral("//input[@id='in']")},
                                {QStringLiteral("button"), QStringLiteral("//button[@id='go']")}};
    const QJsonObject request{
        {QStringLiteral("url"), QStringLiteral("http://hostile.example/verify-local.html")},
        {QStringLiteral("timeoutMs"), kFindMs},
        {QStringLiteral("verify"), challenge}};
    // Standard input ends at once: no code comes after the image.
    const Run run =
        resolve(viaProgram(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n'), kFindMs + 60000);
    QVERIFY2(run.code == 4, run.err.constData());
    QVERIFY2(run.out.startsWith("{\"captcha\":\"data:image/png;base64,"), run.out.left(200).constData());
    bool subdomain = false;
    for (const ServedRequest& r : m_server->requests()) {
        QVERIFY2(!r.path.startsWith("/secret") && r.method != "CONNECT" && r.path != "/ws",
                 r.target.constData());
        subdomain = subdomain || (r.path == "/sub.png" && r.host == "img.hostile.example");
    }
    QVERIFY(subdomain);
    QVERIFY(!m_quiet->waitForNewConnection(0));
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
    const Run run = resolve(via(requestLine(page, limitMs)), limitMs + 60000);
    QCOMPARE(run.code, code);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(run.err.contains("lumora-resolve: "));
    // The time limit is kept, with a few seconds for Chromium to stop; the watchdog allows five.
    QVERIFY2(run.ms < limitMs + 15000, QByteArray::number(run.ms));
    // It does not give up early either (a timer may fire a little early).
    if (code == 2)
        QVERIFY2(run.ms >= limitMs * 9 / 10, QByteArray::number(run.ms));
}

void tst_LumoraResolve::refusesABadRequest_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("proxy"); // LUMORA_RESOLVE_PROXY; null: not set
    QTest::addColumn<bool>("endInput");
    const QByteArray good = requestLine(QStringLiteral("http://a.example/"));
    const auto row = [](const char* name, const QByteArray& input) {
        QTest::newRow(name) << input << QStringList() << QString() << true;
    };
    row("local file", requestLine(QStringLiteral("file:///etc/passwd")));
    row("script address", requestLine(QStringLiteral("javascript:alert(1)")));
    row("other scheme", requestLine(QStringLiteral("ftp://www.dm3-anime.net/a.mp4")));
    row("no host", requestLine(QStringLiteral("http://")));
    row("nothing on standard input", QByteArray());
    row("an empty line", "\n");
    row("not JSON", "http://a.example/\n");
    row("not an object", "[\"http://a.example/\"]\n");
    row("address not text", "{\"url\": 5}\n");
    row("no address", "{\"userAgent\": \"a\"}\n");
    row("time limit not a number", "{\"url\": \"http://a.example/\", \"timeoutMs\": \"soon\"}\n");
    row("time limit not whole", "{\"url\": \"http://a.example/\", \"timeoutMs\": 1.5}\n");
    row("time limit zero", "{\"url\": \"http://a.example/\", \"timeoutMs\": 0}\n");
    row("unknown field", "{\"url\": \"http://a.example/\", \"proxy\": \"http://127.0.0.1:1\"}\n");
    row("line break in a header", requestLine(QStringLiteral("http://a.example/"), 0, QString(),
                                              QStringLiteral("http://a.example/\r\nX: y")));
    row("nested deep", QByteArray(5000, '[') + QByteArray(5000, ']') + '\n');
    row("longer than 64 KB", "{\"url\": \"http://a.example/?" + QByteArray(70000, 'a') + "\"}\n");
    QTest::newRow("a line that never ends")
        << QByteArray("{\"url\": ") << QStringList() << QString() << false;
    // No argument at all is taken, a switch least of all.
    QTest::newRow("a switch") << good << QStringList{QStringLiteral("--no-sandbox")} << QString() << true;
    QTest::newRow("an address") << QByteArray() << QStringList{QStringLiteral("http://a.example/")}
                                << QString() << true;
    const auto proxy = [&good](const char* name, const char* value) {
        QTest::newRow(name) << good << QStringList() << QString::fromLatin1(value) << true;
    };
    proxy("proxy of another scheme", "ftp://127.0.0.1:8080");
    proxy("proxy without a host", "http://");
    proxy("proxy as a local file", "file:///tmp/proxy");
    proxy("proxy of an old socks", "socks4://127.0.0.1:1080");
    proxy("proxy with a line break", "http://127.0.0.1:8080/\nX");
}

void tst_LumoraResolve::refusesABadRequest() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, args);
    QFETCH(QString, proxy);
    QFETCH(bool, endInput);
    m_server->clearRequests();
    Call call = via(input);
    call.args = args;
    call.resolverProxy = proxy;
    call.endInput = endInput;
    const Run run = resolve(call, 60000);
    QCOMPARE(run.code, 64);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("usage: lumora-resolve"), run.err.constData());
    QVERIFY(m_server->requests().isEmpty());
}

void tst_LumoraResolve::followsItsProxy_data() {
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
    QTest::newRow("its own wins over the environment's") << page << base << kDeadProxy << address;
    QTest::newRow("host and port alone")
        << page << QStringLiteral("127.0.0.1:") + port << kDeadProxy << address;
    // A loopback page goes through the proxy too, as the program's own requests do.
    QTest::newRow("loopback page") << QStringLiteral("http://127.0.0.1:3/proxied.html") << base << QString()
                                   << QStringLiteral("http://127.0.0.1:3/clips/proxied.mp4");
}

void tst_LumoraResolve::followsItsProxy() {
    QFETCH(QString, page);
    QFETCH(QString, proxy);
    QFETCH(QString, envProxy);
    QFETCH(QString, address);
    m_server->clearRequests();
    const Run run = resolve(Call{requestLine(page, kFindMs), envProxy, proxy, {}, true}, kFindMs + 60000);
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
    const QString got =
        resolveWatched(finder, QStringLiteral("http://hostile.example/proxied.html"), nullptr);
    if (saved.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
    QCOMPARE(got, QStringLiteral("http://hostile.example/clips/proxied.mp4"));
}

// A rule's referer reaches the page's server and the page loads. Qt 6's Chromium cancels a load whose
// Referer is another site's address with a path, so there it goes as that site's origin, which is
// what browsers send another site anyway.
void tst_LumoraResolve::pageGetsTheRulesReferer_data() {
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("received");
    const bool originOnly = QLibraryInfo::version().majorVersion() >= 6;
    const QString otherPage = QStringLiteral("http://www.dm3-anime.net/play/12-1-1.html?from=list");
    QTest::newRow("another site's page") << otherPage << (originOnly ? kReferer : otherPage);
    QTest::newRow("another site's origin") << kReferer << kReferer;
    const QString ownPage = QStringLiteral("http://hostile.example/list/1.html");
    QTest::newRow("a page of the same site") << ownPage << ownPage;
}

void tst_LumoraResolve::pageGetsTheRulesReferer() {
    QFETCH(QString, referer);
    QFETCH(QString, received);
    m_server->clearRequests();
    const MediaFinder finder(TestSupport::netVia(*m_server), kUserAgent.toUtf8(), referer.toUtf8(),
                             QStringLiteral(LUMORA_RESOLVE), kFindMs);
    const QString got =
        resolveWatched(finder, QStringLiteral("http://hostile.example/proxied.html"), nullptr);
    QCOMPARE(got, QStringLiteral("http://hostile.example/clips/proxied.mp4"));
    const QList<ServedRequest> requests = m_server->requests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().path, QByteArray("/proxied.html"));
    QCOMPARE(QString::fromUtf8(requests.first().header("Referer")), received);
}

// A rule's user agent, referer or episode address that looks like a switch reaches the page as data:
// the marker program never runs, and no process below this one carries the switch.
void tst_LumoraResolve::ruleValuesNeverBecomeSwitches_data() {
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("switchName");
    for (const TestSupport::SwitchProbe::Row& r : m_probe->rows())
        QTest::newRow(r.name) << r.userAgent << r.referer << r.query << r.switchName;
}

void tst_LumoraResolve::ruleValuesNeverBecomeSwitches() {
    QFETCH(QString, userAgent);
    QFETCH(QString, referer);
    QFETCH(QString, query);
    QFETCH(QString, switchName);
    TestSupport::SwitchProbe& probe = *m_probe;
    QVERIFY(probe.isValid());
    probe.forget();
    m_server->clearRequests();
    const MediaFinder finder(TestSupport::netVia(*m_server), userAgent.toUtf8(), referer.toUtf8(),
                             QStringLiteral(LUMORA_RESOLVE), kFindMs);
    QString page = QStringLiteral("http://hostile.example/proxied.html");
    if (!query.isEmpty())
        page += QLatin1Char('?') + query;
    const QString got = resolveWatched(finder, page, &probe);
    QCOMPARE(got, QStringLiteral("http://hostile.example/clips/proxied.mp4"));
    QVERIFY(!probe.ran());
    QVERIFY(!m_server->requests().isEmpty());
    if (!userAgent.isEmpty())
        QCOMPARE(QString::fromUtf8(m_server->requests().first().header("User-Agent")), userAgent);
    // The resolver's own command line is its name alone, and Chromium's helpers did start.
    const QList<QStringList> resolvers = probe.commandLinesOf(QStringLiteral("lumora-resolve"));
    QVERIFY(!resolvers.isEmpty());
    for (const QStringList& line : resolvers)
        QCOMPARE(line.size(), 1);
    QVERIFY2(probe.processesSeen() > 1, "no helper of Chromium was seen");
    // As root the sandbox is off by the resolver's own choice, and Chromium says so to its helpers.
    if (switchName != QLatin1String("--no-sandbox") || geteuid() != 0)
        QVERIFY2(probe.argumentNamed(switchName).isEmpty(), qPrintable(probe.argumentNamed(switchName)));
}

// A page on a name reaches no address of this machine or its network, whatever way it asks.
void tst_LumoraResolve::pageReachesNoLocalAddress() {
    m_server->clearRequests();
    const Run run =
        resolve(viaProgram(requestLine(QStringLiteral("http://hostile.example/private.html"), kFindMs)),
                kFindMs + 60000);
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("http://hostile.example/clips/private.mp4\n"));
    bool control = false;
    for (const ServedRequest& r : m_server->requests()) {
        QVERIFY2(r.path != "/secret", r.target.constData());
        control = control || r.path == "/control";
    }
    // The page's requests were made: the public one arrived.
    QVERIFY(control);
}

// A page whose own host is a loopback literal reads from that host and port, and nothing else local.
void tst_LumoraResolve::localPageLoadsItsOwnData() {
    m_server->clearRequests();
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
    const Run run =
        resolve(viaProgram(requestLine(origin + QStringLiteral("/own.html"), kFindMs)), kFindMs + 60000);
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out), origin + QStringLiteral("/clips/own.mp4\n"));
    bool own = false;
    for (const ServedRequest& r : m_server->requests()) {
        QVERIFY2(r.path != "/secret", r.target.constData());
        own = own || r.path == "/own-data";
    }
    QVERIFY(own);
}

void tst_LumoraResolve::pageStaysOnTheWeb_data() {
    QTest::addColumn<QString>("page");
    const QString data = QString::fromLatin1(
        QUrl::toPercentEncoding(QStringLiteral("data:text/html,<script>fetch('http://hostile.example/clips/"
                                               "data.mp4')</script>")));
    const QString leave = QStringLiteral("http://hostile.example/leave.html?to=");
    QTest::newRow("frame of data:") << leave + data + QStringLiteral("&frame=1");
    QTest::newRow("frame of a local file")
        << leave + QStringLiteral("file%3A%2F%2F%2Fetc%2Fhostname&frame=1");
    QTest::newRow("page to a local file") << leave + QStringLiteral("file%3A%2F%2F%2Fetc%2Fhostname");
    QTest::newRow("page to data:") << leave + data;
}

// A page or frame never goes to a scheme but http(s): the page stays and names its own video.
void tst_LumoraResolve::pageStaysOnTheWeb() {
    QFETCH(QString, page);
    const Run run = resolve(viaProgram(requestLine(page, kFindMs)), kFindMs + 60000);
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray("http://hostile.example/clips/stayed.mp4\n"));
}

// Asked for notifications and the clipboard, the page hears "no" at once. On localhost, a secure
// context, where Chromium would ask instead of refusing by itself. (Without a microphone or camera
// here, asking for one fails before any permission is asked.)
void tst_LumoraResolve::permissionsAreDenied() {
    const QString origin = QStringLiteral("http://localhost:%1").arg(m_server->port());
    const Run run = resolve(viaProgram(requestLine(origin + QStringLiteral("/permissions.html"), kFindMs)),
                            kFindMs + 60000);
    QVERIFY2(run.code == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.out), origin + QStringLiteral("/clips/denied-NotAllowedError.mp4\n"));
}

void tst_LumoraResolve::rendererSandboxedForOtherUsers_data() {
    QTest::addColumn<QString>("callerSets"); // an environment entry of the caller's
    QTest::newRow("sandbox left alone") << QString();
    // Any value of QTWEBENGINE_DISABLE_SANDBOX would turn it off.
    QTest::newRow("caller's QTWEBENGINE_DISABLE_SANDBOX=1")
        << QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1");
    QTest::newRow("caller's switch in QTWEBENGINE_CHROMIUM_FLAGS")
        << QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox");
}

// Run as nobody, the page's renderer runs under Chromium's seccomp sandbox. Renderers forked from the
// zygote keep its command line, so every process below the resolver is looked at.
void tst_LumoraResolve::rendererSandboxedForOtherUsers() {
    QFETCH(QString, callerSets);
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || runuser.isEmpty() || !nobody)
        QSKIP("needs root, runuser and the user nobody");
    const QStringList asNobody{runuser, QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")};
    if (!namespacesWork(asNobody))
        QSKIP("this system gives nobody no user namespaces");

    // The build folder may be closed to nobody: the program goes where nobody can read it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("lumora-resolve"));
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QFile::copy(QStringLiteral(LUMORA_RESOLVE), program));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid) == 0);

    QStringList args = asNobody.mid(1);
    args << QStringLiteral("env") << QStringLiteral("-i") << QStringLiteral("HOME=") + home
         << QStringLiteral("PATH=/usr/bin:/bin")
         << QStringLiteral("LUMORA_RESOLVE_PROXY=") + m_server->baseUrl();
    if (!callerSets.isEmpty())
        args << callerSets;
    args << program;
    g_gateOpen = false;
    m_server->clearRequests();
    QProcess p;
    p.start(runuser, args);
    QVERIFY(p.waitForStarted(60000));
    p.write(requestLine(QStringLiteral("http://hostile.example/gate.html"), kFindMs));
    p.closeWriteChannel();
    const qint64 top = p.processId();
    auto sandboxed = [top] {
        for (const qint64 pid : TestSupport::SwitchProbe::descendants(top)) {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (status.open(QIODevice::ReadOnly) && status.readAll().contains("\nSeccomp:\t2\n"))
                return true;
        }
        return false;
    };
    // The page runs, so its renderer does; it is held until the test has looked.
    const auto gateAsked = [this] {
        for (const ServedRequest& r : m_server->requests())
            if (r.path == "/gate")
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(gateAsked() || p.state() == QProcess::NotRunning, kFindMs);
    const bool seen = sandboxed();
    g_gateOpen = true;
    QTRY_COMPARE_WITH_TIMEOUT(p.state(), QProcess::NotRunning, kFindMs);
    QVERIFY2(seen, p.readAllStandardError().constData());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("http://hostile.example/clips/gate.mp4\n"));
}

// Where this user may create no user namespace (here: a namespace whose limit the resolver's own
// already uses up), the resolver says that the sandbox cannot start, and the program says it in
// its failure line, instead of a bare abnormal end.
void tst_LumoraResolve::sandboxThatCannotStartIsSaid() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // As user 1000 inside a namespace that allows one namespace below it, already taken.
    const QByteArray restricted =
        "unshare --user --map-root-user sh -c 'echo 1 >/proc/sys/user/max_user_namespaces "
        "&& exec unshare --user --map-user=1000 --map-group=1000 \"$0\"' ";
    QProcess probe;
    probe.start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(restricted + "true")});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("no nested user namespaces with their own limit here");
    const QString wrapper = dir.filePath(QStringLiteral("restricted.sh"));
    QFile script(wrapper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec " + restricted + QFile::encodeName(QStringLiteral(LUMORA_RESOLVE)) + "\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const MediaFinder finder(TestSupport::netVia(*m_server), kUserAgent.toUtf8(), kReferer.toUtf8(), wrapper,
                             kFindMs);
    const QString got =
        resolveWatched(finder, QStringLiteral("http://hostile.example/proxied.html"), nullptr);
    QVERIFY2(got.contains(QStringLiteral("沙箱")), qPrintable(got));
}

QTEST_GUILESS_MAIN(tst_LumoraResolve)
#include "tst_lumoraresolve.moc"
