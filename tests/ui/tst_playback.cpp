#include "base/Configuration.h"
#include "Site1Fixture.h"
#include "WindowHarness.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <algorithm>

class tst_Playback : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<Site1Fixture> site;
    TestSupport::WindowHarness h;
    std::unique_ptr<TestSupport::RecordingPlayer> player;

    // Lines written to console 2 since the mark.
    int mark = 0;
    QStringList since() const { return TestSupport::consoleBodies(h.consoleView(2)).mid(mark); }
    void setMark() { mark = TestSupport::consoleBodies(h.consoleView(2)).size(); }
    QStringList played() const { return player->played(); }
    int resolverRequests() const {
        int n = 0;
        for (const ServedRequest& r : site->server().requests())
            n += r.path == "/testapi888.php";
        return n;
    }
    void openSeries(const QStringList& names) {
        h.openSeries(*site, 9, names, QStringLiteral("播放测试"));
        QTRY_COMPARE(h.episodes().size(), names.size());
        QVERIFY(h.idle());
        setMark();
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        player = std::make_unique<TestSupport::RecordingPlayer>(*folder);
        // One source's own lines; the switch to another source is tried in a test of its own.
        Configuration::getInstance()->auto_switch_source = false;
    }
    void init() {
        player->clear();
        site = std::make_unique<Site1Fixture>();
        h.open(site->server());
    }
    void cleanup() {
        QVERIFY(h.idle());
        // Launchers too: a stand-in player still running would record into the next test.
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
        h.close();
        site.reset();
    }

    void episodeButtonPlays() {
        openSeries({QStringLiteral("第1集"), QStringLiteral("第2集")});
        auto* button = qobject_cast<QPushButton*>(h.gridBtns()->itemAtPosition(0, 1)->widget());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(h.lblLastPlayEpisodeName()->text(), QStringLiteral("播放测试"));
        QCOMPARE(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("第2集"));
        QVERIFY(h.btnNext()->isEnabled());
        QTRY_COMPARE(played(),
                     QStringList{QStringLiteral("1|") + Site1Fixture::videoFor(QStringLiteral("s9e2.mp4"))});
        QTRY_COMPARE(since(), (QStringList{QStringLiteral("正在播放：第2集"),
                                           QStringLiteral("真实视频播放链接：") +
                                               Site1Fixture::videoFor(QStringLiteral("s9e2.mp4"))}));
        const ServedRequest resolver = site->server().requests().last();
        QCOMPARE(resolver.path, QByteArray("/testapi888.php"));
        QCOMPARE(resolver.header("Origin").isEmpty(), false);
    }

    void webPageLinksAreRefused_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("lower") << QStringLiteral("http://x.com/a.html");
        QTest::newRow("upper") << QStringLiteral("http://x.com/a.HTML");
        QTest::newRow("mixed") << QStringLiteral("http://x.com/a.HtMl");
        QTest::newRow("whole short text") << QStringLiteral(".html");
    }
    void webPageLinksAreRefused() {
        QFETCH(QString, link);
        openSeries({QStringLiteral("第1集")});
        site->server().clearRequests();
        h.play(QStringLiteral("第3集"), link);
        QCOMPARE(h.lblLastPlayEpisodeName()->text(), QStringLiteral("播放测试"));
        QCOMPARE(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("第3集"));
        QVERIFY(h.btnNext()->isEnabled());
        QCOMPARE(since(), (QStringList{QStringLiteral("非常抱歉！可能此接口不适合这部番剧><"),
                                       QStringLiteral("可以尝试在抓取里的链接播放，或着切换搜索接口！")}));
        QVERIFY(h.idle());
        QVERIFY(site->server().requests().isEmpty());
        QVERIFY(played().isEmpty());
    }

    void resolutionFailures_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        QTest::newRow("no url in reply")
            << QByteArray("{\"code\":404}") << QStringLiteral("无法解析出真实视频地址，请稍后再试或换一集！");
        QTest::newRow("reply passes an option")
            << QByteArray("{\"url\":\"--playlist=\\/etc\\/passwd\"}")
            << QStringLiteral("视频地址不是 http 或 https 地址，或含有控制字符，未交给播放器。");
    }
    void resolutionFailures() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        openSeries({QStringLiteral("唯一一集")});
        site->setResolverBody(reply);
        h.play(QStringLiteral("唯一一集"), h.episodes().value(1).second);
        QTRY_COMPARE(since().last(), line);
        QCOMPARE(since().first(), QStringLiteral("正在播放：唯一一集"));
        QVERIFY(h.idle());
        QVERIFY(played().isEmpty());
    }

    void windowStaysResponsiveWhileResolving() {
        openSeries({QStringLiteral("慢")});
        // play() returning well before the answer shows that it did not wait for it.
        const int answerMs = 1500; // short of the window's two-second stall limit
        site->setResolverBody("{\"url\":\"http:\\/\\/media.anime-site1.com\\/v\\/slow.mp4\"}", answerMs);
        QElapsedTimer timer;
        timer.start();
        h.play(QStringLiteral("慢"), h.episodes().value(1).second);
        QVERIFY2(timer.elapsed() < answerMs, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(played().size(), 1, 20000);
        // The address line is queued to the GUI thread and may land after the player has run.
        QTRY_COMPARE(
            since(),
            (QStringList{QStringLiteral("正在播放：慢"),
                         QStringLiteral("真实视频播放链接：http://media.anime-site1.com/v/slow.mp4")}));
    }

    // The newest click wins: a resolution still running when the next episode is clicked starts no
    // player and writes nothing after the newer click's lines.
    void newestClickWins() {
        openSeries({QStringLiteral("慢"), QStringLiteral("快")});
        site->setResolverDelay("s9e1.mp4", 800);
        site->server().clearRequests();
        h.play(QStringLiteral("慢"), h.episodes().value(1).second);
        // The slow resolution is under way before the second click.
        const auto resolving = [this] {
            const QList<ServedRequest> seen = site->server().requests();
            return std::any_of(seen.cbegin(), seen.cend(),
                               [](const ServedRequest& r) { return r.path == "/testapi888.php"; });
        };
        QTRY_VERIFY(resolving());
        h.play(QStringLiteral("快"), h.episodes().value(2).second);
        const QString fast = Site1Fixture::videoFor(QStringLiteral("s9e2.mp4"));
        QTRY_COMPARE(played(), QStringList{QStringLiteral("1|") + fast});
        QTRY_COMPARE(Worker::count(), 0); // the superseded resolution has ended too
        QCOMPARE(played().size(), 1);
        QCOMPARE(since(), (QStringList{QStringLiteral("正在播放：慢"), QStringLiteral("正在播放：快"),
                                       QStringLiteral("真实视频播放链接：") + fast}));
        QCOMPARE(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("快"));
    }

    // After a switch to the second site, an episode of the list on screen is resolved by the new
    // adapter, which only drops the link's last four characters; back on the first site, its resolver
    // answers again.
    void switchOfInterfaceResolvesWithTheNewAdapter() {
        openSeries({QStringLiteral("一")});
        auto* button = qobject_cast<QPushButton*>(h.gridBtns()->itemAtPosition(0, 0)->widget());
        const QString link = h.episodes().value(1).second;
        h.comboSelectInterface()->setCurrentIndex(1);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(since().value(1), QStringLiteral("真实视频播放链接：") + link.chopped(4));
        QCOMPARE(resolverRequests(), 0);

        h.comboSelectInterface()->setCurrentIndex(0);
        setMark();
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(since().value(1), QStringLiteral("真实视频播放链接：") +
                                           Site1Fixture::videoFor(QStringLiteral("s9e1.mp4")));
        QCOMPARE(resolverRequests(), 1);
    }

    void playNext_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        const QStringList twelve = {QStringLiteral("1"),  QStringLiteral("2"),  QStringLiteral("3"),
                                    QStringLiteral("4"),  QStringLiteral("5"),  QStringLiteral("6"),
                                    QStringLiteral("7"),  QStringLiteral("8"),  QStringLiteral("9"),
                                    QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("12")};
        QTest::newRow("middle") << twelve << QStringLiteral("5") << QStringLiteral("s9e6.mp4");
        QTest::newRow("last plays again") << twelve << QStringLiteral("12") << QStringLiteral("s9e12.mp4");
        QTest::newRow("no match plays first")
            << twelve << QStringLiteral("第0集") << QStringLiteral("s9e1.mp4");
        QTest::newRow("shared name: after the first")
            << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}
            << QStringLiteral("A") << QStringLiteral("s9e2.mp4");
    }
    void playNext() {
        QFETCH(QStringList, names);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        openSeries(names);
        h.lblLastPlayEpisodeNum()->setText(current);
        h.btnNext()->setEnabled(true);
        QTest::mouseClick(h.btnNext(), Qt::LeftButton);
        QTRY_COMPARE(played(), QStringList{QStringLiteral("1|") + Site1Fixture::videoFor(expected)});
    }

    void playNextWithEmptyTableDoesNothing() {
        setMark();
        h.playNext();
        QVERIFY(since().isEmpty());
        QCOMPARE(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("第0集"));
    }
};

LUMORA_GUI_TEST_MAIN(tst_Playback)
#include "tst_playback.moc"
