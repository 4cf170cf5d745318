#include "base/Configuration.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "WindowHarness.h"
#include "search/SearchBarWidget.h"
#include "mainwindow/SourceSelector.h"
#include "detail/EpisodeButton.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QtTest>

namespace {

// Every page read starts the extraction helper, slow under the sanitizers.
constexpr int kFlowMs = 30000;

ServedReply page(const QByteArray& body) {
    return ServedReply::text(body, "text/html; charset=utf-8");
}

// The player data of the common site engine, as JavaScript's escape() and base64 of it would hide it.
QByteArray playerData(const QByteArray& url, int encrypt) {
    QByteArray value = url;
    if (encrypt >= 1)
        value = QUrl::toPercentEncoding(QString::fromUtf8(url), "/.");
    if (encrypt == 2)
        value = value.toBase64();
    return "<html><body><div class=\"player\"><script type=\"text/javascript\">var "
           "player_aaaa={\"flag\":\"play\","
           "\"encrypt\":" +
           QByteArray::number(encrypt) + ",\"trysee\":0,\"link\":\"/play/1.html\",\"url\":\"" + value +
           "\",\"url_next\":\"\",\"from\":\"hls\",\"id\":\"1\"}</script>"
           "<script>var ad='http://ads.example/spot.mp4';</script></div></body></html>";
}

// Sites laid out as the shared rules' sites are: cards with the year in a split text, a form posted to
// a table, links that are the results themselves; series pages whose roads are labels followed by
// their episodes, or the whole page.
ServedReply site(const ServedRequest& r) {
    if (r.host == "www.cards.example") {
        if (r.path == "/search")
            return page("<!DOCTYPE html><html><body><a href=\"/ad.html\">广告</a><div class=\"module-items\">"
                        "<div class=\"module-card-item\"><div class=\"module-card-item-title\">"
                        "<a href=\"/detail/1.html\"><strong>卡片番</strong></a></div>"
                        "<div>卡片番 <span>第一季</span></div></div>"
                        "<div class=\"module-card-item\"><div class=\"module-card-item-title\">"
                        "<a href=\"/detail/2.html\"><strong>卡片番2</strong></a></div>"
                        "<div>卡片番 <span>第二季</span></div></div></div></body></html>");
        if (r.path.startsWith("/detail/"))
            return page(
                "<!DOCTYPE html><html><body><section class=\"anthology\">"
                "<div class=\"line_button1\">线路一</div>"
                "<a class=\"circuit_switch1\" href=\"/play/1-1.html\">第 01 集</a>"
                "<a class=\"circuit_switch1\" href=\"/play/1-2.html\">第02集</a>"
                "<div class=\"line_button2\">线路二</div>"
                "<a class=\"circuit_switch2\" href=\"/play/2-1.html\">第01集</a></section></body></html>");
        if (r.path.startsWith("/play/"))
            return page(
                playerData("http://media.cards.example/v/" + r.path.mid(6).replace(".html", ".m3u8"), 2));
    }
    if (r.host == "www.form.example") {
        if (r.path == "/search.php" && r.method == "POST" && r.body.startsWith("searchword=%E8%A1%A8"))
            return page(
                "<html><body><table class=\"result\"><tr><td><a href=\"/detail/7.html\">表格番</a></td>"
                "<td>2024</td></tr></table></body></html>");
        if (r.path.startsWith("/detail/"))
            return page(
                "<html><body><h1>表格番</h1><ul class=\"eps\"><li><a href=\"/play/7-1.html\">第1集</a></li>"
                "<li><a href=\"/play/7-2.html\">第2集</a></li><li><a href=\"/play/7-3.html\">第3集</a>"
                "</li></ul></body></html>");
        if (r.path.startsWith("/play/"))
            return page("<html><script>var now=\"http:\\/\\/media.form.example\\/v\\/" + r.path.mid(6, 3) +
                        ".mp4\";</script></html>");
    }
    if (r.host == "www.link.example") {
        if (r.path.startsWith("/vodsearch/"))
            return page("<html><body><div class=\"list\"><a class=\"video-link\" href=\"/watch/3\">链接番</a>"
                        "<a class=\"video-link\" href=\"/watch/4\">链接番 续</a></div></body></html>");
        if (r.path.startsWith("/watch/"))
            return page("<html><body><div class=\"playlist\"><a "
                        "href=\"/play/3-1.html\">第1集</a></div></body></html>");
        if (r.path.startsWith("/play/"))
            return page(playerData("http://media.link.example/v/3-1.mp4", 1));
    }
    // A JSON API whose series are one road each, episode pages addressed by the series' id and the
    // episode's order.
    if (r.host == "api.api.example") {
        if (r.path == "/video" && r.queryValue("keyword") == "接口" && r.queryValue("enabled") == "true")
            return ServedReply::text("{\"code\": 200, \"data\": {\"records\": [{\"id\": 31, \"title\": "
                                     "\"接口番\"}, {\"id\": 32, \"title\": \"接口番 剧场版\"}]}}",
                                     "application/json");
        if (r.path == "/video/31")
            return ServedReply::text(
                "{\"data\": {\"episodes\": [{\"episodeLabel\": \"第1集\", "
                "\"episodeOrder\": 1}, {\"episodeLabel\": \"第2集\", \"episodeOrder\": 2}]}}",
                "application/json");
    }
    if (r.host == "www.api.example" && r.path.startsWith("/anime/mal/31/episode/"))
        return page(playerData("http://media.api.example/v/31-" + r.path.mid(22) + ".mp4", 0));
    return DemoSites::handle(r);
}

QByteArray rule(const QByteArray& fields) {
    return "{\"type\": \"anime\", \"version\": \"1.0\", \"muliSources\": true, \"useWebview\": true, "
           "\"useNativePlayer\": true, \"userAgent\": \"\", \"referer\": \"\", " +
           fields + "}";
}

} // namespace

// Rules written the way the shared rules are, one for each level's features, go through search,
// series page and play in the window, JSON sources among them; what a rule needs that the program
// lacks is said on use.
class tst_SharedRules : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<TestSupport::RecordingPlayer> player;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(!TestSupport::portableWithDemoRule(*folder).isEmpty());
        folder->writeFile(
            QStringLiteral("user data/rules/cards.json"),
            rule("\"api\": \"1\", \"name\": \"卡片站\", \"baseURL\": \"http://www.cards.example/\", "
                 "\"searchURL\": \"http://www.cards.example/search?wd=@keyword\", "
                 "\"searchList\": \"//div[@class='module-card-item']\", \"searchName\": \"//div[2]/text()\", "
                 "\"searchResult\": \".//div[@class='module-card-item-title']/a/@href\", "
                 "\"chapterRoads\": \"//section[@class='anthology']/div\", "
                 "\"chapterResult\": \"/self::*[@class='line_button1']/following-sibling::a[@class='circuit_"
                 "switch1'] | "
                 "/self::*[@class='line_button2']/following-sibling::a[@class='circuit_switch2']\""));
        folder->writeFile(
            QStringLiteral("user data/rules/form.json"),
            rule("\"api\": \"2\", \"name\": \"表单站\", \"usePost\": true, "
                 "\"baseURL\": \"http://www.form.example/\", "
                 "\"searchURL\": \"http://www.form.example/search.php?searchword=@keyword&submit=\", "
                 "\"searchList\": \"//table[@class='result']/tbody/tr\", \"searchName\": \"//a\", "
                 "\"searchResult\": \"//a\", \"chapterRoads\": \"//\", "
                 "\"chapterResult\": \"//ul[@class='eps']/li/a\""));
        folder->writeFile(
            QStringLiteral("user data/rules/link.json"),
            rule("\"api\": \"3\", \"name\": \"链接站\", \"useLegacyParser\": true, "
                 "\"baseURL\": \"http://www.link.example/\", "
                 "\"searchURL\": \"http://www.link.example/vodsearch/@keyword-------------.html\", "
                 "\"searchList\": \"//a[contains(@class,'video-link')]\", \"searchName\": \"\", "
                 "\"searchResult\": \"\", \"chapterRoads\": \"//div[@class='playlist']\", "
                 "\"chapterResult\": \"//a\", \"referer\": \"http://www.link.example/\""));
        folder->writeFile(
            QStringLiteral("user data/rules/old.json"),
            rule("\"api\": \"6\", \"name\": \"旧站\", \"deprecated\": true, "
                 "\"antiCrawlerConfig\": {\"enabled\": false, \"captchaType\": 1}, "
                 "\"baseURL\": \"http://www.cards.example/\", "
                 "\"searchURL\": \"http://www.cards.example/search?wd=@keyword\", "
                 "\"searchList\": \"//div[@class='module-card-item']\", \"searchName\": \"//strong\", "
                 "\"searchResult\": \"//a\", \"chapterRoads\": \"//section\", \"chapterResult\": \"//a\""));
        folder->writeFile(
            QStringLiteral("user data/rules/api.json"),
            rule("\"api\": \"8\", \"name\": \"接口站\", \"searchMode\": \"api\", \"chapterMode\": "
                 "\"api\", \"baseURL\": \"http://www.api.example/\", \"searchURL\": \"\", "
                 "\"searchList\": \"\", \"searchName\": \"\", \"searchResult\": \"\", "
                 "\"chapterRoads\": \"\", \"chapterResult\": \"\", "
                 "\"searchApiConfig\": {\"request\": {\"method\": \"GET\", \"url\": "
                 "\"http://api.api.example/video\", \"query\": {\"page\": 1, \"size\": 50, \"keyword\": "
                 "\"@keyword\", \"enabled\": true}}, \"listPath\": \"$.data.records[*]\", "
                 "\"namePath\": \"$.title\", \"sourcePath\": \"$.id\"}, "
                 "\"chapterApiConfig\": {\"request\": {\"method\": \"GET\", \"url\": "
                 "\"http://api.api.example/video/@source\"}, \"format\": \"nested\", \"roadsPath\": "
                 "\"$.data\", \"roadNamePath\": \"\", \"episodesPath\": \"$.episodes[*]\", "
                 "\"episodeNamePath\": \"$.episodeLabel\", \"episodeUrlPath\": \"$.episodeOrder\", "
                 "\"episodePage\": {\"url\": "
                 "\"http://www.api.example/anime/mal/@source/episode/@episodeUrl\", "
                 "\"query\": {}}}"));
        // The demo's own JSON source, its series and episodes named by its API.
        QFile demo(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                       .filePath(QStringLiteral("tools/demo-sites/rules/dmjk-anime.json")));
        QVERIFY(demo.open(QIODevice::ReadOnly));
        folder->writeFile(QStringLiteral("user data/rules/dmjk-anime.json"), demo.readAll());
        player = std::make_unique<TestSupport::RecordingPlayer>(*folder);
        // Streams go to the second player; the stand-in records both.
        Configuration::getInstance()->player_vlc_path = Configuration::getInstance()->player_pot_path;
        server = std::make_unique<LoopbackServer>(&site);
        QVERIFY(server->listen());
        h.open(*server, 5);
    }
    void cleanupTestCase() {
        if (h.window)
            QVERIFY(h.idle());
        h.close();
    }

    // Every level up to ours loads; a deprecated rule says so in the selector.
    void everyLevelListed() {
        const QStringList entries = h.selector();
        for (const char* label : {"卡片站", "表单站", "链接站", "旧站（已停用）", "接口站", "演示接口站"})
            QVERIFY2(entries.contains(QString::fromUtf8(label)), qPrintable(entries.join(QLatin1Char('|'))));
        QVERIFY2(h.console2().filter(QStringLiteral("api")).isEmpty(),
                 qPrintable(h.console2().join(QLatin1Char('|'))));
    }

    void searchOpenPlay_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("episodes");
        QTest::addColumn<QString>("video");
        QTest::newRow("text() name, @href link, union of self branches, base64 player data")
            << "卡片站"
            << "卡片" << QStringList{QStringLiteral("卡片番 第一季"), QStringLiteral("卡片番 第二季")} << 2
            << "http://media.cards.example/v/1-1.m3u8";
        QTest::newRow("POST search, tbody path, the page as one road, escaped slashes")
            << "表单站"
            << "表格" << QStringList{QStringLiteral("表格番")} << 3 << "http://media.form.example/v/7-1.mp4";
        QTest::newRow("the result is its own link, escape() player data")
            << "链接站"
            << "链接" << QStringList{QStringLiteral("链接番"), QStringLiteral("链接番 续")} << 1
            << "http://media.link.example/v/3-1.mp4";
        QTest::newRow("JSON API: numeric ids, the data object as the one road, episode pages by order")
            << "接口站"
            << "接口" << QStringList{QStringLiteral("接口番"), QStringLiteral("接口番 剧场版")} << 2
            << "http://media.api.example/v/31-1.mp4";
        QTest::newRow("the demo's JSON API: roads of the reply, pages by slug and indexes")
            << "演示接口站"
            << "辉夜" << QStringList{QStringLiteral("辉夜大小姐 演示篇")} << 12
            << "http://www.dm3-anime.net/video/sample-2.mp4";
        QTest::newRow("deprecated, verification off")
            << "旧站（已停用）"
            << "卡片" << QStringList{QStringLiteral("卡片番"), QStringLiteral("卡片番2")} << 3
            << "http://media.cards.example/v/1-1.m3u8";
    }
    void searchOpenPlay() {
        QFETCH(QString, label);
        QFETCH(QString, word);
        QFETCH(QStringList, titles);
        QFETCH(int, episodes);
        QFETCH(QString, video);
        h.choose(label);
        h.search(word);
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), titles.size(), kFlowMs);
        QVERIFY(h.idle());
        QStringList found;
        for (const SearchItem& item : h.results())
            found << item.title;
        QCOMPARE(found, titles);
        h.openSeries(h.results().first());
        QTRY_COMPARE_WITH_TIMEOUT(h.episodeButtons().size(), episodes, kFlowMs);
        QVERIFY(h.idle());
        const int before = player->played().size();
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(player->played().size() == before + 1,
                                  qPrintable(h.console1().join(QLatin1Char('|'))), kFlowMs);
        QVERIFY2(player->played().last().endsWith(video), qPrintable(player->played().last()));
        QVERIFY(h.idle());
    }

    // A JSON source's series offers every road of its reply; the second plays its own episodes.
    void jsonRoadsSelectable() {
        h.choose(QStringLiteral("演示接口站"));
        h.search(QStringLiteral("辉夜"));
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 1, kFlowMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().first());
        QTRY_COMPARE_WITH_TIMEOUT(h.episodeButtons().size(), 12, kFlowMs);
        QVERIFY(h.idle());
        QCOMPARE(h.comboRoads()->count(), 2);
        QCOMPARE(h.comboRoads()->itemText(0), QStringLiteral("线路A"));
        QCOMPARE(h.comboRoads()->itemText(1), QStringLiteral("线路B"));
        h.comboRoads()->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty() && h.episodeButton(0), kFlowMs);
        const int before = player->played().size();
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(player->played().size() == before + 1,
                                  qPrintable(h.console1().join(QLatin1Char('|'))), kFlowMs);
        // The rule asks for no cut: the site's stream plays as it is, its spliced ad included.
        QVERIFY2(player->played().last().endsWith(QLatin1String("/video/hls-ads/index.m3u8")),
                 qPrintable(player->played().last()));
        QVERIFY(h.idle());
    }
};

LUMORA_GUI_TEST_MAIN(tst_SharedRules)
#include "tst_sharedrules.moc"
