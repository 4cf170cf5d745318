#include "DemoCatalogue.h"
#include "DemoSite2.h"
#include "DemoSites.h"
#include "FakeMpv.h"
#include "LoopbackServer.h"
#include "StoreProbe.h"
#include "base/UserPaths.h"
#include "PortableFolder.h"
#include "WindowHarness.h"
#include "sources/CrawlInterfaces/CrawlImpl_02.h"
#include "search/ItemWidget.h"
#include "search/SearchBarWidget.h"
#include "detail/EpisodeButton.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QtTest>
#include <nlohmann/json.hpp>

namespace {

// How the demo's search of one interface answers.
enum Mode { Normal, Slow, Stall, Broken, SlowBroken };

// The demo sites, each interface's search shaped by the test.
class Sites {
public:
    Sites() : m_server([this](const ServedRequest& r) { return reply(r); }) {}
    bool listen() { return m_server.listen(); }
    const LoopbackServer& server() const { return m_server; }
    void set(Mode site1, Mode site2) {
        QMutexLocker lock(&m_mutex);
        m_modes[0] = site1;
        m_modes[1] = site2;
    }
    // Requests to interface 2's site other than its search.
    int site2PageRequests() const {
        int n = 0;
        for (const ServedRequest& r : m_server.requests())
            n += r.host == DemoSite2::host() && r.path != "/search.asp";
        return n;
    }

private:
    ServedReply reply(const ServedRequest& r) {
        ServedReply out = DemoSites::handle(r);
        const int site = r.path == "/ssszz.php" ? 0 : r.path == "/search.asp" ? 1 : -1;
        if (site < 0)
            return out;
        QMutexLocker lock(&m_mutex);
        switch (m_modes[site]) {
        case Normal:
            break;
        case Slow:
            out.delayMs = kSlowMs;
            break;
        case Stall:
            out.stall = true;
            break;
        case Broken:
        case SlowBroken:
            out = ServedReply::text("<html>busy</html>", "text/html");
            out.delayMs = m_modes[site] == SlowBroken ? kSlowMs : 0;
            break;
        }
        return out;
    }

    QMutex m_mutex;
    Mode m_modes[2] = {Normal, Normal};
    LoopbackServer m_server;

public:
    // Far apart from an answer at once even on a loaded machine, and short of the stall limit.
    static constexpr int kSlowMs = 4000;
};

int demoHits(const QString& word) {
    return DemoCatalogue::search(word).size();
}
// The second site carries one series more.
int demoHits2(const QString& word) {
    return demoHits(word) + DemoSite2::quotedTitle().contains(word);
}

} // namespace

// "全部接口": every interface searched at once, each answering on its own.
class tst_AllSearch : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<Sites> sites;
    TestSupport::WindowHarness h;

    void openWindow(long stallSeconds = 8) {
        sites = std::make_unique<Sites>();
        QVERIFY(sites->listen());
        h.open(TestSupport::netVia(sites->server(), stallSeconds));
    }
    QVector<ItemWidget*> cards() const {
        QVector<ItemWidget*> out;
        for (int i = 0; i < h.grid()->count(); ++i)
            out << qobject_cast<ItemWidget*>(h.grid()->itemAt(i)->widget());
        return out;
    }
    // The source labels of the cards in grid order, runs of one source folded into one entry.
    QStringList cardSources() const {
        QStringList out;
        for (ItemWidget* card : cards()) {
            const QString name = card->lblSource ? card->lblSource->text() : QString();
            if (out.isEmpty() || out.last() != name)
                out << name;
        }
        return out;
    }
    // Console 1 from the newest search's start on, without its two opening lines.
    QStringList sinceSearch() const {
        const QStringList all = h.console1();
        int start = -1;
        for (int i = 0; i < all.size(); ++i)
            if (all[i].startsWith(QStringLiteral("正在搜索：")))
                start = i;
        return all.mid(start + 2);
    }
    ItemWidget* firstCardOf(const QString& source) const {
        for (ItemWidget* card : cards())
            if (card->lblSource && card->lblSource->text() == source)
                return card;
        return nullptr;
    }
    // Every stand-in player's arguments, oldest first.
    QVector<QStringList> playerArguments() const {
        QVector<QStringList> out;
        const QDir dir(folder->path());
        for (const QString& name :
             dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // A player just started may not have written its first line in full yet.
            const QByteArray line = f.readLine();
            const nlohmann::json record = nlohmann::json::parse(line.toStdString(), nullptr, false);
            if (!line.endsWith('\n') || record.is_discarded())
                continue;
            QStringList args;
            for (const auto& a : record["argv"])
                args << QString::fromStdString(a.get<std::string>());
            out << args;
        }
        return out;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(TestSupport::makePortable(*folder));
        qputenv("FAKE_PLAYER_MODE", "play");
        QVERIFY(TestSupport::FakeMpv::install(*folder));
        Configuration::getInstance()->record_history = true;
        Configuration::getInstance()->play_on = false;
    }
    void cleanup() {
        if (h.window) {
            QVERIFY(h.idle());
            QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
            h.close();
        }
        sites.reset();
    }

    // Each interface's line as it answers; its cards follow whatever is on the page, each naming
    // its interface. A slow, silent or broken interface holds up no other.
    void everySourceOnItsOwn_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("site1");
        QTest::addColumn<int>("site2");
        QTest::addColumn<QStringList>("lines"); // %1: the demo's hits for the word
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("page");

        const QString w = QStringLiteral("少女");
        const int n = demoHits(w);
        const int n2 = demoHits2(w);
        const QString done = QStringLiteral("「少女」搜索完成！共%1项结果.");
        QTest::newRow("interface 1 slow")
            << w << int(Slow) << int(Normal)
            << QStringList{QStringLiteral("接口2：%1项").arg(n2), QStringLiteral("接口1：%1项").arg(n),
                           done.arg(n + n2)}
            << QStringList{QStringLiteral("接口2"), QStringLiteral("接口1")} << TestSupport::Page::Results;
        QTest::newRow("interface 2 never answers")
            << w << int(Normal) << int(Stall)
            << QStringList{QStringLiteral("接口1：%1项").arg(n), QStringLiteral("接口2：失败（超时）"),
                           done.arg(n)}
            << QStringList{QStringLiteral("接口1")} << TestSupport::Page::Results;
        QTest::newRow("interface 1 broken")
            << w << int(Broken) << int(Slow)
            << QStringList{QStringLiteral("接口1：失败（搜索结果不是 JSON）"),
                           QStringLiteral("接口2：%1项").arg(n2), done.arg(n2)}
            << QStringList{QStringLiteral("接口2")} << TestSupport::Page::Results;
        QTest::newRow("both fail: no count, page stays empty")
            << w << int(Broken) << int(SlowBroken)
            << QStringList{QStringLiteral("接口1：失败（搜索结果不是 JSON）"),
                           QStringLiteral("接口2：失败（搜索页面中没有结果数）")}
            << QStringList() << TestSupport::Page::Results;
        QTest::newRow("no hits anywhere")
            << QStringLiteral("abc") << int(Normal) << int(Slow)
            << QStringList{QStringLiteral("接口1：无结果"), QStringLiteral("接口2：无结果"),
                           QStringLiteral("「abc」搜索完成！共0项结果.")}
            << QStringList() << TestSupport::Page::NoResult;
    }
    void everySourceOnItsOwn() {
        QFETCH(QString, word);
        QFETCH(int, site1);
        QFETCH(int, site2);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, sources);
        QFETCH(QString, page);
        openWindow();
        sites->set(Mode(site1), Mode(site2));
        h.chooseAll();
        h.search(word);
        // The first answer shows while the other interface is still out.
        QTRY_COMPARE(sinceSearch().value(0), lines.first());
        QCOMPARE(h.page(), TestSupport::Page::Results);
        QVERIFY(h.idle());
        QCOMPARE(sinceSearch(), lines);
        // The cards follow their source's line a slice at a time.
        QTRY_COMPARE(cardSources(), sources);
        QCOMPARE(h.page(), page);
        if (!sources.isEmpty())
            QTRY_COMPARE(h.grid()->count(), h.results().size());
    }

    // A card of interface 2 opens through interface 2 and plays through it whatever the selector's
    // first source is; the history files it under interface 2. A source added with headers hands
    // them to the player; the built-in interfaces add none. A search of one interface has no labels.
    void cardOpensAndPlaysThroughItsSource() {
        openWindow();
        const QString referer = QStringLiteral("http://www.anime-site2.net/");
        const QString agent = QStringLiteral("LumoraTest/1.0");
        h.addSource(QStringLiteral("带头的源"),
                    [](const NetContext& net) { return std::make_shared<CrawlImpl_02>(net); },
                    {referer, agent});
        QCOMPARE(h.comboSelectInterface()->itemText(2), QStringLiteral("带头的源"));
        QCOMPARE(h.comboSelectInterface()->itemText(3), QStringLiteral("全部接口"));
        sites->set(Slow, Normal);
        h.chooseAll();
        h.search(QStringLiteral("少女"));
        QVERIFY(h.idle());

        ItemWidget* card = firstCardOf(QStringLiteral("接口2"));
        QVERIFY(card);
        const SearchItem item = card->item.params;
        QTest::mouseClick(card, Qt::LeftButton);
        QTRY_VERIFY(!h.episodeButtons().isEmpty());
        QVERIFY(sites->site2PageRequests() > 0);
        const QString link = h.episodes().value(1).second;
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(playerArguments().size(), 1, 20000);
        // Interface 2 resolves by cutting the link; interface 1's resolver would have been asked.
        const QStringList played = playerArguments()[0];
        QCOMPARE(played.last(), link.chopped(4));
        for (const QString& a : played)
            QVERIFY2(!a.startsWith(QLatin1String("--referrer")) &&
                         !a.startsWith(QLatin1String("--user-agent")),
                     qPrintable(a));
        QTRY_VERIFY(StoreProbe(*h.history()).episode(2, item.url, h.episodes().value(1).first).has_value());
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);

        h.back();
        ItemWidget* other = firstCardOf(QStringLiteral("带头的源"));
        QVERIFY(other);
        QTest::mouseClick(other, Qt::LeftButton);
        QTRY_VERIFY(!h.episodeButtons().isEmpty());
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(playerArguments().size(), 2, 20000);
        const QStringList args = playerArguments()[1];
        QVERIFY(args.contains(QStringLiteral("--referrer=") + referer));
        QVERIFY(args.contains(QStringLiteral("--user-agent=") + agent));
        QTRY_VERIFY(
            StoreProbe(*h.history())
                .episode({0, QStringLiteral("带头的源")}, other->item.params.url, h.episodes().value(1).first)
                .has_value());
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);

        h.comboSelectInterface()->setCurrentIndex(1);
        h.search(QStringLiteral("少女"));
        QVERIFY(h.idle());
        QVERIFY(h.grid()->count() > 0);
        QCOMPARE(cardSources(), QStringList{QString()});
    }

    // A new search while an interface is still out: the old answer never shows.
    void newSearchDropsTheOldAnswers() {
        openWindow();
        sites->set(Normal, Slow);
        h.chooseAll();
        h.search(QStringLiteral("少女"));
        QTRY_COMPARE(sinceSearch().value(0),
                     QStringLiteral("接口1：%1项").arg(demoHits(QStringLiteral("少女"))));
        sites->set(Normal, Normal);
        h.search(QStringLiteral("猫咪"));
        QVERIFY(h.idle());
        // Until the old reply would have come, had it been waited for: only shows that nothing more
        // happens.
        QTest::qWait(Sites::kSlowMs);
        QCoreApplication::processEvents();
        QStringList lines = sinceSearch();
        lines.sort();
        QCOMPARE(lines, (QStringList{QStringLiteral("「猫咪」搜索完成！共2项结果."),
                                     QStringLiteral("接口1：1项"), QStringLiteral("接口2：1项")}));
        QCOMPARE(h.grid()->count(), 2);
        for (ItemWidget* card : cards())
            QVERIFY(card->item.params.title.contains(QStringLiteral("猫咪")));
        QCOMPARE(h.console1().filter(QStringLiteral("接口2：")).size(), 1);
    }

    // Closing the window with an interface still silent waits for nothing, and the silent request
    // ends at once instead of at its limit.
    void closingCancelsWithoutWaiting() {
        openWindow(60);
        sites->set(Normal, Stall);
        h.chooseAll();
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY(sinceSearch().value(0).startsWith(QStringLiteral("接口1：")));
        QElapsedTimer timer;
        timer.start();
        h.close();
        // Far below the silent request's limit of a minute.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 15000);
    }
};

LUMORA_GUI_TEST_MAIN(tst_AllSearch)
#include "tst_allsearch.moc"
