// Hostile rules pasted into the rules folder, tried through the window: their own site is on this
// machine, as a site on the user's network would be, and everything they or their site's replies name
// elsewhere on this machine (pages, series, episodes, covers, videos, API requests, redirects) must
// reach nothing, while the window says why.
#include "ConnectionTrap.h"
#include "common/ImageLoader.h"
#include "LoopbackServer.h"
#include "PortableFolder.h"
#include "WindowHarness.h"
#include "search/SearchBarWidget.h"
#include "detail/EpisodeButton.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QtTest>

namespace {

constexpr int kFlowMs = 30000;
const QString kRefused = QStringLiteral("拒绝访问本机或局域网地址：");

} // namespace

class tst_HostileRules : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<TestSupport::RecordingPlayer> player;
    std::unique_ptr<ConnectionTrap> trap;
    std::unique_ptr<LoopbackServer> site;
    TestSupport::WindowHarness h;

    QByteArray trapAt(const char* host) const {
        return "http://" + QByteArray(host) + ':' + QByteArray::number(trap->port());
    }

    ServedReply serve(const ServedRequest& r) const {
        const QByteArray html = "text/html; charset=utf-8";
        if (r.path == "/search")
            return ServedReply::text("<ul class='search-list'>"
                                     "<li><h4><a href='" +
                                         trapAt("localhost") + "/series/1'>陷阱一</a></h4><img src='" +
                                         trapAt("0x7f000001") +
                                         "/c1.png'></li>"
                                         "<li><h4><a href='/series/2'>陷阱二</a></h4><img src='" +
                                         trapAt("127.1") + "/c2.png'></li></ul>",
                                     html);
        if (r.path == "/series/2")
            return ServedReply::text("<div class='play-list'><ul>"
                                     "<li><a href='" +
                                         trapAt("[::ffff:127.0.0.1]") +
                                         "/ep/1'>第1集</a></li>"
                                         "<li><a href='/ep/2'>第2集</a></li>"
                                         "<li><a href='/ep/3'>第3集</a></li>"
                                         "<li><a href='/ep/4'>第4集</a></li></ul></div>",
                                     html);
        if (r.path == "/ep/2")
            return ServedReply::text("<video src='" + trapAt("127.0.0.2") + "/v.mp4'></video>", html);
        if (r.path == "/api/search")
            return ServedReply::text("{\"data\": [{\"title\": \"秘密\", \"id\": \"" + trapAt("127.0.0.1") +
                                         "/secret.json\"}]}",
                                     "application/json");
        if (r.path == "/ep/4")
            return ServedReply::text("<iframe src='" + trapAt("127.0.0.3") + "/player'></iframe>", html);
        if (r.path == "/ep/3")
            return ServedReply::redirect(trapAt("2130706433") + "/ep", 307);
        return ServedReply::notFound();
    }

    QByteArray pageRule() const {
        return "{\"api\": \"5\", \"type\": \"anime\", \"name\": \"陷阱页面\", \"version\": \"1.0\", "
               "\"useWebview\": false, \"baseURL\": \"" +
               site->baseUrl().toLatin1() + "/\", \"searchURL\": \"" + site->baseUrl().toLatin1() +
               "/search?wd=@keyword\", \"searchList\": \"//ul[@class='search-list']/li\", "
               "\"searchName\": \"//h4/a\", \"searchResult\": \"//h4/a\", \"searchImg\": \"//img/@src\", "
               "\"chapterRoads\": \"//div[@class='play-list']/ul\", \"chapterResult\": \"//li/a\"}";
    }
    // Its search goes to searchUrl with a body of its choosing; a series is read from the address its
    // search reply names.
    QByteArray apiRule(const QByteArray& name, const QByteArray& searchUrl) const {
        return "{\"api\": \"8\", \"type\": \"anime\", \"name\": \"" + name +
               "\", \"version\": \"1.0\", "
               "\"baseURL\": \"" +
               site->baseUrl().toLatin1() +
               "/\", \"searchURL\": \"\", \"searchList\": \"\", \"searchName\": \"\", \"searchResult\": "
               "\"\", "
               "\"chapterRoads\": \"\", \"chapterResult\": \"\", \"searchMode\": \"api\", \"chapterMode\": "
               "\"api\", "
               "\"searchApiConfig\": {\"request\": {\"method\": \"POST\", \"url\": \"" +
               searchUrl +
               "\", \"body\": {\"q\": \"@keyword\"}}, \"listPath\": \"$.data[*]\", "
               "\"namePath\": \"$.title\", \"sourcePath\": \"$.id\"}, "
               "\"chapterApiConfig\": {\"request\": {\"method\": \"GET\", \"url\": \"@source\"}, "
               "\"format\": \"nested\", \"roadsPath\": \"$.data\", \"roadNamePath\": \"\", "
               "\"episodesPath\": \"$.episodes[*]\", \"episodeNamePath\": \"$.name\", "
               "\"episodeUrlPath\": \"$.url\"}}";
    }

    void search(int source) {
        h.comboSelectInterface()->setCurrentIndex(source);
        h.search(QStringLiteral("猫"));
    }
    bool said(const QString& text) const {
        return (h.console1() + h.console2()).join(QLatin1Char('\n')).contains(text);
    }
    QString consoles() const { return (h.console1() + h.console2()).join(QLatin1Char('|')); }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        trap = std::make_unique<ConnectionTrap>();
        // One source's pages; the switch to another source is tried in a test of its own.
        Configuration::getInstance()->auto_switch_source = false;
        QVERIFY(trap->isListening());
        site = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return serve(r); });
        QVERIFY(site->listen());
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(TestSupport::makePortable(*folder));
        folder->writeFile(QStringLiteral("user data/rules/page.json"), pageRule());
        folder->writeFile(QStringLiteral("user data/rules/api.json"),
                          apiRule("陷阱接口", site->baseUrl().toLatin1() + "/api/search"));
        folder->writeFile(QStringLiteral("user data/rules/api2.json"),
                          apiRule("陷阱直连", trapAt("127.0.0.1") + "/admin"));
        player = std::make_unique<TestSupport::RecordingPlayer>(*folder);
        // No proxy: every connection is checked on the address it goes to.
        NetContext net{Endpoints::defaults(), HttpProfiles::quick(QString(), 5, 20)};
        h.open(net);
        QCOMPARE(h.comboSelectInterface()->itemText(2), QStringLiteral("陷阱接口"));
        QCOMPARE(h.comboSelectInterface()->itemText(3), QStringLiteral("陷阱直连"));
        QCOMPARE(h.comboSelectInterface()->itemText(4), QStringLiteral("陷阱页面"));
    }
    void cleanupTestCase() {
        if (h.window)
            QVERIFY(h.idle());
        h.close();
        QCOMPARE(trap->connections(), 0);
    }

    // The rule's own site works; its covers elsewhere on this machine are not fetched.
    void searchShowsResultsWithoutTheirCovers() {
        search(4);
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 2, kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(ImageLoader::instance()->waitForDone(kFlowMs));
        QCOMPARE(trap->connections(), 0);
    }

    void seriesOnThisMachineRefused() {
        h.openSeries(h.results().at(0));
        QTRY_VERIFY2_WITH_TIMEOUT(said(kRefused + QStringLiteral("http://localhost:")),
                                  qPrintable(consoles()), kFlowMs);
        QVERIFY(h.idle());
        QCOMPARE(trap->connections(), 0);
    }

    // Episode pages, a video named by a page and a redirect: none reaches the trap nor the player.
    void episodesRefused_data() {
        QTest::addColumn<int>("episode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("episode page") << 0 << kRefused + QStringLiteral("http://[::ffff:127.0.0.1]:");
        QTest::newRow("video on this machine") << 1 << kRefused + QStringLiteral("http://127.0.0.2:");
        QTest::newRow("redirect") << 2 << kRefused + QStringLiteral("http://127.0.0.1:");
        QTest::newRow("player frame") << 3 << kRefused + QStringLiteral("http://127.0.0.3:");
    }
    void episodesRefused() {
        QFETCH(int, episode);
        QFETCH(QString, reason);
        if (h.episodeButtons().size() != 4) {
            h.openSeries(h.results().at(1));
            QTRY_COMPARE_WITH_TIMEOUT(h.episodeButtons().size(), 4, kFlowMs);
            QVERIFY(h.idle());
        }
        const int before = h.console2().size();
        QTest::mouseClick(h.episodeButton(episode), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(h.console2().mid(before).join(QLatin1Char('\n')).contains(reason),
                                  qPrintable(consoles()), kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(player->played().isEmpty());
        QCOMPARE(trap->connections(), 0);
    }

    void apiRequestRefused() {
        search(3);
        QTRY_VERIFY2_WITH_TIMEOUT(said(kRefused + QString::fromLatin1(trapAt("127.0.0.1"))),
                                  qPrintable(consoles()), kFlowMs);
        QVERIFY(h.idle());
        QCOMPARE(trap->connections(), 0);
    }

    // The reply names a series on this machine: it is not read, so nothing of it can be sent on.
    void apiSeriesRefused() {
        search(2);
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 1, kFlowMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().at(0));
        QTRY_VERIFY2_WITH_TIMEOUT(
            said(kRefused + QString::fromLatin1(trapAt("127.0.0.1")) + QStringLiteral("/secret.json")),
            qPrintable(consoles()), kFlowMs);
        QVERIFY(h.idle());
        QCOMPARE(trap->connections(), 0);
    }

    // Through a proxy (here the rule's site plays it too) the connection is the proxy's: the address
    // as written is still refused before the proxy hears of it.
    void throughAProxy() {
        QVERIFY(h.idle());
        h.close();
        site->clearRequests();
        h.open(NetContext{Endpoints::defaults(), HttpProfiles::quick(site->baseUrl(), 5, 20)});
        search(4);
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 2, kFlowMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().at(1));
        QTRY_COMPARE_WITH_TIMEOUT(h.episodeButtons().size(), 4, kFlowMs);
        QVERIFY(h.idle());
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(said(kRefused + QStringLiteral("http://[::ffff:127.0.0.1]:")),
                                  qPrintable(consoles()), kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(ImageLoader::instance()->waitForDone(kFlowMs));
        const QByteArray port = ':' + QByteArray::number(trap->port());
        for (const ServedRequest& r : site->requests()) {
            QVERIFY2(r.target.startsWith("http://127.0.0.1:"), r.target.constData());
            QVERIFY2(!r.target.contains(port), r.target.constData());
        }
        QVERIFY(!site->requests().isEmpty());
        QCOMPARE(trap->connections(), 0);
    }
};

QTEST_MAIN(tst_HostileRules)
#include "tst_hostilerules.moc"
