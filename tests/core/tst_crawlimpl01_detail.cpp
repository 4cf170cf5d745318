// Interface 1 episode list and link resolution against a real loopback server reached as a proxy,
// so the adapter keeps its real host names.
#include "DemoSites.h"
#include "jobs/Failure.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "sources/CrawlInterfaces/CrawlImpl_01.h"
#include "net/HttpClient.h"

#include <QDateTime>
#include <QMutex>
#include <QtTest>

using Pages = QHash<QByteArray, ServedReply>; // by path
Q_DECLARE_METATYPE(Pages)

class TestCrawlImpl01Detail : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void suffixPriority_data();
    void suffixPriority();
    void suffixChoice_data();
    void suffixChoice();
    void detailFetchesThreePages();
    void emptyScanStillFetchesTheScript();
    void detailFailures_data();
    void detailFailures();
    void resolverRequestHeaders();
    void resolverReplies_data();
    void resolverReplies();
    void scriptAddress_data();
    void scriptAddress();
    void demoSitesEndToEnd_data();
    void demoSitesEndToEnd();

private:
    ServedReply serve(const ServedRequest& request);
    void setPages(const Pages& pages);

    QMutex m_mutex;
    Pages m_pages;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<CrawlImpl_01> m_crawl;
};

static const QString kSeries = QStringLiteral("http://www.anime-site1.com/acg/12/");
static const QByteArray kScriptRef =
    "</head><script type=\"text/javascript\" src=\"http://www.anime-site1.com/playdata/12.js\"></script>";

ServedReply TestCrawlImpl01Detail::serve(const ServedRequest& request) {
    QMutexLocker lock(&m_mutex);
    return m_pages.value(request.path, ServedReply::notFound());
}

void TestCrawlImpl01Detail::setPages(const Pages& pages) {
    QMutexLocker lock(&m_mutex);
    m_pages = pages;
}

void TestCrawlImpl01Detail::initTestCase() {
    HttpClient::globalInit();
}

void TestCrawlImpl01Detail::init() {
    m_server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return serve(r); });
    QVERIFY(m_server->listen());
    // A stalled reply ends the request in a few seconds, while an answer delayed by a busy machine
    // still counts.
    m_crawl = std::make_unique<CrawlImpl_01>(TestSupport::netVia(*m_server, 3));
}

void TestCrawlImpl01Detail::cleanup() {
    m_crawl.reset();
    m_server.reset();
    setPages({});
}

void TestCrawlImpl01Detail::suffixPriority_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("priority");
    QTest::newRow("empty") << QString() << 6;
    QTest::newRow("blanks only") << QStringLiteral(" \t ") << 6;
    QTest::newRow("resource identifier") << QStringLiteral("2130_0123456789abcdef0123456789abcdef") << 1;
    QTest::newRow("identifier trimmed") << QStringLiteral(" 2130_0123456789abcdef0123456789abcdef\n") << 1;
    QTest::newRow("37 characters ending in .mp4")
        << QStringLiteral("1234_6789012345678901234567890123.mp4") << 1;
    QTest::newRow("36 characters with _ at 4") << QStringLiteral("2130_0123456789abcdef0123456789abcde") << 5;
    QTest::newRow("37 characters, _ elsewhere")
        << QStringLiteral("21300_123456789abcdef0123456789abcdef") << 5;
    QTest::newRow("mp4") << QStringLiteral("http://m/x.mp4") << 2;
    QTest::newRow("MP4") << QStringLiteral("http://m/x.MP4") << 2;
    QTest::newRow("mp4 with blanks") << QStringLiteral("  x.mp4  ") << 2;
    QTest::newRow("m3u8") << QStringLiteral("http://m/i.M3u8") << 3;
    QTest::newRow("html") << QStringLiteral("http://s/2130-1.HTML") << 4;
    QTest::newRow("other") << QStringLiteral("vid2130x4") << 5;
    QTest::newRow("mp4 inside") << QStringLiteral("x.mp4?t=1") << 5;
}

void TestCrawlImpl01Detail::suffixPriority() {
    QFETCH(QString, suffix);
    QFETCH(int, priority);
    QCOMPARE(CrawlImpl_01::getSuffixPriority(suffix), priority);
}

void TestCrawlImpl01Detail::suffixChoice_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("chosen"); // per episode

    const QString id = QStringLiteral("2130_0123456789abcdef0123456789abcdef");
    QTest::newRow("first of the best priority")
        << QStringLiteral("a[1]=\"a.html,1\";\nb[1]=\"b.m3u8,1\";\nc[1]=\"c.MP4,1\";\nd[1]=\"d.mp4,1\";\n")
        << QStringList{QStringLiteral("c.MP4")};
    QTest::newRow("identifier beats an earlier mp4")
        << QStringLiteral("a[1]=\"d.mp4,1\";\nb[1]=\"%1,1\";\n").arg(id) << QStringList{id};
    QTest::newRow("blanks only and none give empty")
        << QStringLiteral("a[1]=\" ,1\";\nb[1]=\",1\";\n") << QStringList{QString(), QString()};
    QTest::newRow("blanks stay in the link") << QStringLiteral("a[1]=\"x.html,1\";\nb[1]=\"  y.mp4 ,1\";\n")
                                             << QStringList{QStringLiteral("  y.mp4 ")};
    QTest::newRow("per episode, beyond the count ignored")
        << QStringLiteral("a[1]=\"a.m3u8,\";a[2]=\"b.html,\";\nb[2]=\"c,\";a[3]=\"d.mp4,\";\n")
        << QStringList{QStringLiteral("a.m3u8"), QStringLiteral("b.html")};
    QTest::newRow("candidate needs a comma on its line")
        << QStringLiteral("a[1]=\"x.mp4\";\n,\nb[1]=\"y.html,\";\n") << QStringList{QStringLiteral("y.html")};
}

void TestCrawlImpl01Detail::suffixChoice() {
    QFETCH(QString, script);
    QFETCH(QStringList, chosen);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QStringList links = m_crawl->getJsonLinkDir(script, chosen.size());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(links.size(), chosen.size());
    const QString prefix = QStringLiteral("http://jx.anime-site1.com/testapi888.php?time=");
    for (int i = 0; i < chosen.size(); ++i) {
        const QString link = links.at(i);
        QVERIFY2(link.startsWith(prefix), qPrintable(link));
        const int amp = link.indexOf(QStringLiteral("&url="));
        bool ok = false;
        const qint64 time = link.mid(prefix.size(), amp - prefix.size()).toLongLong(&ok);
        QVERIFY(ok && time >= before && time <= after);
        QCOMPARE(link.mid(amp + 5), chosen.at(i));
    }
}

void TestCrawlImpl01Detail::detailFetchesThreePages() {
    const QByteArray series =
        "<ul>\n<li><a href=\"/acg/12/1.html\">第1集</a></li>\n<li><a href=\"/acg/12/2.html\">第2集</a></li>\n"
        "<li><a href=\"/acg/12/3.html\">第3集</a></li>\n<li><a href=\"/acg/12/5.html\">第5集</a></li>\n</ul>";
    setPages({{"/acg/12/", ServedReply::text(series, "text/html; charset=utf-8")},
              {"/acg/12/1.html",
               ServedReply::text("<html><head><title>x</title>\n" + kScriptRef + "<body></body>")},
              {"/playdata/12.js",
               ServedReply::text("p[1]=\"a.mp4,1\";\np[2]=\"b.m3u8,1\";\np[3]=\",1\";\np[5]=\"e.mp4,\";")}});
    QStringList lines;
    const EpisodeTable table = m_crawl->detail([&](const QString& line) { lines << line; }, kSeries);

    QCOMPARE(table.keys(), (QList<int>{1, 2, 3}));
    QCOMPARE(table.value(1).first, QStringLiteral("第1集"));
    QCOMPARE(table.value(3).first, QStringLiteral("第3集"));
    QVERIFY(table.value(1).second.endsWith(QStringLiteral("&url=a.mp4")));
    QVERIFY(table.value(2).second.endsWith(QStringLiteral("&url=b.m3u8")));
    QVERIFY(table.value(3).second.endsWith(QStringLiteral("&url=")));
    QCOMPARE(lines, (QStringList{QStringLiteral("正在获取总集数（含备用链接，结果可能比正片集数多）"),
                                 QStringLiteral("正在获取js文件...")}));

    const QList<ServedRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).target, QByteArray("http://www.anime-site1.com/acg/12/"));
    QCOMPARE(requests.at(1).target, QByteArray("http://www.anime-site1.com/acg/12/1.html"));
    QCOMPARE(requests.at(2).target, QByteArray("http://www.anime-site1.com/playdata/12.js"));
    for (const ServedRequest& r : requests)
        QCOMPARE(r.header("User-Agent"), QByteArray(CrawlImpl_01::BROWSER_UA_1));
}

void TestCrawlImpl01Detail::emptyScanStillFetchesTheScript() {
    setPages(
        {{"/acg/12/", ServedReply::text("<html><body>暂无剧集</body></html>", "text/html; charset=utf-8")},
         {"/acg/12/1.html", ServedReply::text(kScriptRef)},
         {"/playdata/12.js", ServedReply::text("p[1]=\"a.mp4,1\";")}});
    QStringList lines;
    const EpisodeTable table = m_crawl->detail([&](const QString& line) { lines << line; }, kSeries);
    QVERIFY(table.isEmpty());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(m_server->requests().size(), 3);
}

void TestCrawlImpl01Detail::detailFailures_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<Pages>("pages");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("lines");

    const ServedReply series =
        ServedReply::text("<a href=\"/acg/12/1.html\">1</a>", "text/html; charset=utf-8");
    const ServedReply episode = ServedReply::text(kScriptRef);
    ServedReply stall;
    stall.stall = true;
    ServedReply serverError = ServedReply::text("<html><body>500 Internal Server Error</body></html>");
    serverError.status = 500;

    QTest::newRow("no com in the address")
        << QStringLiteral("http://www.anime-site1.net/acg/12/") << Pages{{"/acg/12/", series}} << 0 << 0;
    QTest::newRow("series page is not UTF-8")
        << kSeries
        << Pages{{"/acg/12/", ServedReply::text("<a href=\"/acg/12/1.html\">\xB5\xDA"
                                                "1</a>")}}
        << 1 << 0;
    QTest::newRow("series page stalls") << kSeries << Pages{{"/acg/12/", stall}} << 1 << 0;
    // The path goes into the per-number pattern unescaped; one that breaks it fails the scan.
    QTest::newRow("path makes the pattern invalid")
        << QStringLiteral("http://www.anime-site1.com/acg/12(/") << Pages{} << 1 << 0;
    QTest::newRow("episode page without script reference")
        << kSeries
        << Pages{{"/acg/12/", series},
                 {"/acg/12/1.html",
                  ServedReply::text(
                      "<head></head>\n<script type=\"text/javascript\" src=\"/a.js\"></script>")}}
        << 2 << 2;
    QTest::newRow("episode page is an error page")
        << kSeries << Pages{{"/acg/12/", series}, {"/acg/12/1.html", serverError}} << 2 << 2;
    QTest::newRow("script stalls") << kSeries
                                   << Pages{{"/acg/12/", series},
                                            {"/acg/12/1.html", episode},
                                            {"/playdata/12.js", stall}}
                                   << 3 << 2;
}

void TestCrawlImpl01Detail::detailFailures() {
    QFETCH(QString, url);
    QFETCH(Pages, pages);
    QFETCH(int, requests);
    QFETCH(int, lines);
    setPages(pages);
    QStringList sent;
    QVERIFY_EXCEPTION_THROWN(m_crawl->detail([&](const QString& line) { sent << line; }, url), Failure);
    QCOMPARE(m_server->requests().size(), requests);
    QCOMPARE(sent.size(), lines);
}

void TestCrawlImpl01Detail::resolverRequestHeaders() {
    setPages({{"/testapi888.php", ServedReply::text("{\"url\":\"http://v/x.mp4\"}")}});
    const QString link =
        QStringLiteral("http://jx.anime-site1.com/testapi888.php?time=1700000000&url= 2130 第1集.mp4 ");
    QCOMPARE(m_crawl->getVideoUrl(link), QStringLiteral("http://v/x.mp4"));

    const QList<ServedRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    const ServedRequest& r = requests.first();
    QCOMPARE(r.host, QByteArray("jx.anime-site1.com"));
    QCOMPARE(r.queryValue("time"), QByteArray("1700000000"));
    QCOMPARE(QString::fromUtf8(r.queryValue("url")), QStringLiteral(" 2130 第1集.mp4 "));
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto& h : r.headers)
        if (h.first.compare("Proxy-Connection", Qt::CaseInsensitive) !=
            0) // added by the client for the proxy hop
            headers.append(h);
    const QList<QPair<QByteArray, QByteArray>> expected = {
        {"Accept", "application/json, text/javascript, */*; q=0.01"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6"},
        {"Connection", "keep-alive"},
        {"Host", "jx.anime-site1.com"},
        {"Origin", "http://player.anime-site1.com"},
        {"Referer", "http://player.anime-site1.com/1717yun/mytest.php?url="},
        {"User-Agent", CrawlImpl_01::BROWSER_UA_1},
    };
    auto withoutHost = [](QList<QPair<QByteArray, QByteArray>> list) {
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& h) { return h.first == "Host"; }),
                   list.end());
        return list;
    };
    QCOMPARE(headers.size(), expected.size());
    QCOMPARE(r.header("Host"), QByteArray("jx.anime-site1.com"));
    QCOMPARE(withoutHost(headers), withoutHost(expected));
    QCOMPARE(headers, expected);
}

void TestCrawlImpl01Detail::resolverReplies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<QString>("address"); // null: getVideoUrl fails

    QTest::newRow("gzip, escaped slashes")
        << QByteArray("{\"code\":200,\"url\":\"http:\\/\\/media.x.com\\/video\\/a.mp4\"}") << true
        << QStringLiteral("http://media.x.com/video/a.mp4");
    QTest::newRow("plain") << QByteArray("{\"url\":\"http://m/b.m3u8\"}") << false
                           << QStringLiteral("http://m/b.m3u8");
    QTest::newRow("first of two url pairs")
        << QByteArray("{\"url\":\"http:\\/\\/one\",\"data\":{\"url\":\"http:\\/\\/two\"}}") << true
        << QStringLiteral("http://one");
    QTest::newRow("only backslashes are dropped")
        << QByteArray("{\"url\":\"a\\\\b\\u0041\"}") << false << QStringLiteral("abu0041");
    QTest::newRow("empty url") << QByteArray("{\"code\":200,\"url\":\"\"}") << true << QStringLiteral("");
    QTest::newRow("no url") << QByteArray("{\"code\":404,\"msg\":\"not found\"}") << true << QString();
    QTest::newRow("spaced key is no match") << QByteArray("{\"url\": \"http://x\"}") << false << QString();
    QTest::newRow("error page") << QByteArray("<html>502 Bad Gateway</html>") << false << QString();
}

void TestCrawlImpl01Detail::resolverReplies() {
    QFETCH(QByteArray, body);
    QFETCH(bool, gzip);
    QFETCH(QString, address);
    ServedReply reply = ServedReply::text(body, "application/json");
    reply.gzip = gzip;
    setPages({{"/testapi888.php", reply}});
    const QString link = QStringLiteral("http://jx.anime-site1.com/testapi888.php?time=1&url=x");
    if (address.isNull()) {
        QVERIFY_EXCEPTION_THROWN(m_crawl->getVideoUrl(link), Failure);
    } else {
        const QString got = m_crawl->getVideoUrl(link);
        QCOMPARE(got, address);
        QVERIFY(!got.isNull());
    }
}

void TestCrawlImpl01Detail::scriptAddress_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("address"); // null: none
    const QString open = QStringLiteral("</head><script type=\"text/javascript\" src=\"");
    const QString close = QStringLiteral("\"></script>");
    auto u = [](const char* text) { return QString::fromUtf8(text); };
    QTest::newRow("as the site writes it")
        << open + u("http://s/play/1.js") + close + u("<body>") << u("http://s/play/1.js");
    QTest::newRow("the first of two") << open + u("a.js") + close + open + u("b.js") + close << u("a.js");
    QTest::newRow("the shortest") << open + u("a.js") + close + u("\">") + close << u("a.js");
    QTest::newRow("empty address") << open + close << u("");
    QTest::newRow("a closing before the opening") << close + open + u("c.js") + close << u("c.js");
    QTest::newRow("a line ends first, the next opening closes")
        << open + u("x\n") + open + u("d.js") + close << u("d.js");
    QTest::newRow("a carriage return is part of the address") << open + u("e\r.js") + close << u("e\r.js");
    QTest::newRow("a line ends first, no other opening") << open + u("x\n.js") + close << QString();
    QTest::newRow("no closing") << open + u("x.js\">") << QString();
    QTest::newRow("no opening") << u("<script src=\"a.js\"></script>") << QString();
    // Where PCRE runs without its JIT, the plain pattern takes quadratic time here: 43 s for a tenth
    // of this page.
    QTest::newRow("a long line of unclosed openings") << open.repeated(100000) + u("\n") + close << QString();
    QTest::newRow("a long line of openings, closed at its end")
        << open.repeated(100000) + u("f.js") + close << QString(open.repeated(99999) + u("f.js"));
}

void TestCrawlImpl01Detail::scriptAddress() {
    QFETCH(QString, page);
    QFETCH(QString, address);
    const std::optional<QString> got = CrawlImpl_01::scriptAddress(page);
    QCOMPARE(got.has_value(), !address.isNull());
    if (got)
        QCOMPARE(*got, address);
}

// The demo catalogue through the whole chain: series page, script, resolver and the sample media.
void TestCrawlImpl01Detail::demoSitesEndToEnd_data() {
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("episodes");
    QTest::newRow("gap after episode 3") << 2145 << 3;
    QTest::newRow("500 episodes") << 2136 << 500;
}

void TestCrawlImpl01Detail::demoSitesEndToEnd() {
    QFETCH(int, series);
    QFETCH(int, episodes);
    LoopbackServer demo(&DemoSites::handle);
    QVERIFY(demo.listen());
    const CrawlImpl_01 crawl(TestSupport::netVia(demo));
    const EpisodeTable table =
        crawl.detail({}, QStringLiteral("http://www.anime-site1.com/acg/%1/").arg(series));
    QCOMPARE(table.size(), episodes);
    QCOMPARE(table.value(1).first, episodes >= 100 ? QStringLiteral("第001集") : QStringLiteral("第01集"));
    QCOMPARE(demo.requests().size(), 3);

    // One episode of each kind the demo script makes: identifier, mp4, m3u8, html, other.
    HttpOptions options;
    options.proxy = demo.baseUrl();
    for (int n = 1; n <= qMin(episodes, 5); ++n) {
        const QString address = crawl.getVideoUrl(table.value(n).second);
        QVERIFY2(address.startsWith(QStringLiteral("http://media.anime-site1.com/video/")),
                 qPrintable(address));
        const HttpResponse media = HttpClient(options, CancelToken()).get(address);
        QCOMPARE(media.status, 200L);
        if (address.endsWith(QStringLiteral(".m3u8"))) {
            QVERIFY(media.body.startsWith("#EXTM3U"));
            QVERIFY(media.body.contains("seg0.ts"));
            QCOMPARE(
                HttpClient(options, CancelToken())
                    .get(QString(address).replace(QStringLiteral("index.m3u8"), QStringLiteral("seg0.ts")))
                    .status,
                200L);
        } else {
            QCOMPARE(media.body.mid(4, 4), QByteArray("ftyp"));
        }
    }
}

QTEST_GUILESS_MAIN(TestCrawlImpl01Detail)
#include "tst_crawlimpl01_detail.moc"
