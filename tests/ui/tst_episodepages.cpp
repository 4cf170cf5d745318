#include "DemoSites.h"
#include "HostileInput.h"
#include "LoopbackServer.h"
#include "WindowHarness.h"
#include "search/SearchBarWidget.h"
#include "detail/EpisodeButton.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"

#include <QtTest>

// Episode pages of a rule's site, played through the window: pages built to cost the reader
// gigabytes or minutes end in the failure line while the window goes on serving, and a link that is
// the video itself plays without being fetched.
namespace {

// A 64 MB page through the helper under the sanitizers, on a loaded machine; a hang still ends here.
constexpr int kWaitMs = 120000;
constexpr int kBodyCap = 64 * 1024 * 1024;
// What playing one episode may take beyond the memory the test had: the page once or twice, far below
// what parsing it takes (gigabytes).
constexpr qint64 kGrowthCeilingKiB = 512 * 1024;

const QString kFailed = QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！");
const QByteArray kHost = "www.hostile-anime.example";
const QByteArray kVideoHost = "cdn.hostile-anime.example";

QByteArray ruleFile() {
    return "{\"api\": \"1\", \"type\": \"anime\", \"name\": \"恶意站\", \"version\": \"1.0\", "
           "\"baseURL\": \"http://" +
           kHost + "/\", \"searchURL\": \"http://" + kHost +
           "/search?wd=@keyword\", \"usePost\": false, \"userAgent\": \"\", \"referer\": \"\", "
           "\"searchList\": \"//ul[@class='hits']/li\", \"searchName\": \"//a\", \"searchResult\": \"//a\", "
           "\"chapterRoads\": \"//ul[@class='eps']\", \"chapterResult\": \"//a\"}";
}

// The series' episodes: two hostile pages, then links that are videos.
const QList<QPair<QByteArray, QByteArray>>& episodes() {
    static const QList<QPair<QByteArray, QByteArray>> list = {
        {"大页面", "/ep/extensions.html"},
        {"压缩炸弹", "/ep/bomb.html"},
        {"mp4", "http://" + kVideoHost + "/v/clip.mp4"},
        {"m3u8", "http://" + kVideoHost + "/v/Clip.M3U8?token=a.html&t=1"},
        {"flv", "http://" + kVideoHost + "/v/clip.FLV?start=1"},
    };
    return list;
}

QByteArray html(const QByteArray& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

} // namespace

class tst_EpisodePages : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<TestSupport::RecordingPlayer> player;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    // Made before the server starts; its thread only reads them.
    QByteArray extensionsPage, bombPage;

    ServedReply serve(const ServedRequest& req) const {
        if (req.host == kVideoHost)
            return ServedReply::text(QByteArray(1024, 'v'), "video/mp4");
        if (req.host != kHost)
            return DemoSites::handle(req);
        if (req.path == "/search")
            return ServedReply::text(
                html("<ul class=\"hits\"><li><a href=\"/detail/1.html\">恶意动画</a></li></ul>"),
                "text/html; charset=utf-8");
        if (req.path == "/detail/1.html") {
            QByteArray list;
            for (const auto& episode : episodes())
                list += "<li><a href=\"" + QByteArray(episode.second).replace("&", "&amp;") + "\">" +
                        episode.first + "</a></li>";
            return ServedReply::text(html("<ul class=\"eps\">" + list + "</ul>"), "text/html; charset=utf-8");
        }
        if (req.path == "/ep/extensions.html")
            return ServedReply::text(extensionsPage, "text/html");
        if (req.path == "/ep/bomb.html") {
            ServedReply r = ServedReply::text(bombPage, "text/html");
            r.bodyIsGzip = true;
            return r;
        }
        return ServedReply::notFound();
    }
    int videoRequests() const {
        int n = 0;
        for (const ServedRequest& r : server->requests())
            n += r.host == kVideoHost;
        return n;
    }
    void search() {
        h.choose(QStringLiteral("恶意站"));
        h.search(QStringLiteral("恶意"));
    }
    void click(int episode) {
        QTRY_VERIFY_WITH_TIMEOUT(h.episodeButtons().size() == episodes().size(), kWaitMs);
        QVERIFY(h.idle());
        QTest::mouseClick(h.episodeButton(episode), Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        // As in the program: pages are read by the helper beside it.
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        extensionsPage = QByteArray(".mp4").repeated(kBodyCap / 4);
        bombPage = gzipCompress(QByteArray("<p>").repeated(kBodyCap / 3));
        QVERIFY2(bombPage.size() < 128 * 1024, QByteArray::number(bombPage.size()));
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(!TestSupport::portableWithDemoRule(*folder).isEmpty());
        folder->writeFile(QStringLiteral("user data/rules/hostile.json"), ruleFile());
        player = std::make_unique<TestSupport::RecordingPlayer>(*folder);
        // Streams go to the second player; the stand-in records both.
        Configuration::getInstance()->player_vlc_path = Configuration::getInstance()->player_pot_path;
        // One source's pages; the switch to another source is tried in a test of its own.
        Configuration::getInstance()->auto_switch_source = false;
        server = std::make_unique<LoopbackServer>([this](const ServedRequest& req) { return serve(req); });
        QVERIFY(server->listen());
        h.open(*server, 5);
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        search();
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 1, kWaitMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().first());
    }
    void cleanupTestCase() {
        if (h.window)
            QVERIFY(h.idle());
        h.close();
    }

    void hostilePageEndsInFailure_data() {
        QTest::addColumn<int>("episode");
        QTest::newRow("64 MB of \".mp4\"") << 0;
        QTest::newRow("64 KB of gzip inflating to 64 MB of <p>") << 1;
    }
    void hostilePageEndsInFailure() {
        QFETCH(int, episode);
        const qint64 before = TestSupport::vmKiB("VmPeak");
        const int lines = h.console2().size();
        click(episode);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(h.console2().mid(lines).contains(kFailed), kWaitMs);
        QVERIFY(h.idle(kWaitMs));
        QCOMPARE(player->played().size(), 0);
        // Read apart: this process held the reply, never its parse.
        const qint64 grown = TestSupport::vmKiB("VmPeak") - before;
        QVERIFY2(before > 0 && grown < kGrowthCeilingKiB,
                 qPrintable(QStringLiteral("%1 KiB more").arg(grown)));

        // The window goes on serving: a search and the series page come back.
        search();
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 1, kWaitMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().first());
    }

    void videoLinkPlaysUnfetched_data() {
        QTest::addColumn<int>("episode");
        QTest::newRow(".mp4") << 2;
        QTest::newRow(".M3U8 with a query") << 3;
        QTest::newRow(".FLV with a query") << 4;
    }
    void videoLinkPlaysUnfetched() {
        QFETCH(int, episode);
        player->clear();
        server->clearRequests();
        const int lines = h.console2().size();
        click(episode);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(player->played().size() == 1 || h.console2().mid(lines).contains(kFailed),
                                 kWaitMs);
        QCOMPARE(player->played().size(), 1);
        const QString address = QString::fromUtf8(episodes().at(episode).second);
        QVERIFY2(player->played().first().contains(address), qPrintable(player->played().first()));
        QVERIFY(h.idle());
        QCOMPARE(videoRequests(), 0);
    }
};

LUMORA_GUI_TEST_MAIN(tst_EpisodePages)
#include "tst_episodepages.moc"
