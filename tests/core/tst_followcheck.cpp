#include "LoopbackServer.h"
#include "StoreProbe.h"
#include "TestServer.h"
#include "library/FollowCheck.h"
#include "sources/Sources.h"
#include "jobs/Failure.h"
#include "jobs/HandBack.h"
#include "net/HttpClient.h"
#include "library/HistoryStore.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A site whose series page is one episode name a line: enough to count episodes the way every
// adapter's detail flow ends.
class LineListAdapter : public CrawlUtil {
public:
    explicit LineListAdapter(const NetContext& net) : m_net(net) {}
    QString search(const QString&) const override { return {}; }
    QList<SearchItem> parseSearchResult(const nlohmann::json&) const override { return {}; }
    EpisodeTable detail(const LogSink&, const QString& url) const override {
        const HttpResponse r = fetch(m_net.http.page, url);
        if (r.status != 200)
            throw Failure(QStringLiteral("服务器返回 %1").arg(r.status));
        EpisodeTable table;
        int n = 0;
        for (const QByteArray& line : r.body.split('\n'))
            if (!line.isEmpty()) {
                ++n;
                table.insert(n, {QString::fromUtf8(line), url + QStringLiteral("/") + QString::number(n)});
            }
        return table;
    }
    QString getVideoUrl(const QString&) const override { return {}; }
    void getAllLinks(const std::shared_ptr<EpisodeTable>&, const LogSink&, const NameWriter&) const override {
    }

private:
    NetContext m_net;
};

QByteArray episodes(int n) {
    QByteArray body;
    for (int i = 1; i <= n; ++i)
        body += "第" + QByteArray::number(i) + "集\n";
    return body;
}

FollowEntry followed(const QString& url, int count) {
    FollowEntry e;
    e.interfaceIndex = 1;
    e.item.url = url;
    e.item.title = url;
    e.count = e.seenCount = count;
    return e;
}

} // namespace

// The background check of followed series: politeness per site, and what each series ends as.
class tst_FollowCheck : public QObject {
    Q_OBJECT

    struct Arrival {
        QByteArray host;
        qint64 at;
        int delay;
    };

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<HistoryStore> m_store;
    std::unique_ptr<StoreProbe> m_probe;
    QObject m_receiver;

    // Follows each entry, then runs one check to its end; the totals it reported.
    std::pair<int, int> runCheck(FollowCheck& check, const QVector<FollowEntry>& entries) {
        for (const FollowEntry& e : entries)
            m_store->follow(e.source(), e.item, e.count, QString());
        const auto back = HandBack::to(&m_receiver);
        std::optional<std::pair<int, int>> totals;
        int outcomes = 0;
        const bool started = check.start(
            m_probe->follows(), back, [&outcomes](const FollowOutcome&) { ++outcomes; },
            [&totals](int updated, int failed) { totals = std::make_pair(updated, failed); });
        if (!started)
            return {-1, -1};
        if (!QTest::qWaitFor([&totals] { return totals.has_value(); }, 60000))
            return {-1, -1};
        if (outcomes != entries.size())
            return {-2, -2};
        return *totals;
    }

    static FollowCheck::AdapterFor lineList() {
        return [](const SourceKey&, const NetContext& net) { return std::make_shared<LineListAdapter>(net); };
    }

private slots:
    void initTestCase() { HttpClient::globalInit(); }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_shared<HistoryStore>(m_dir->filePath(QStringLiteral("h.db")), LogSink());
        m_probe = std::make_unique<StoreProbe>(*m_store);
    }
    void cleanup() {
        m_probe->follows(); // the store's last job has run before its folder goes
        m_probe.reset();
        m_store.reset();
    }

    // Never more than two requests at once to one site, never two starts closer than a second; the
    // other site is served meanwhile, not after.
    void politeToEachSite() {
        QMutex mutex;
        QList<Arrival> arrivals;
        QElapsedTimer clock;
        clock.start();
        LoopbackServer server([&](const ServedRequest& r) {
            // One site answers slower than the pause between starts: only the limit keeps it at two.
            const int delay = r.host == "slow.example.com" ? 2500 : 200;
            {
                QMutexLocker lock(&mutex);
                arrivals << Arrival{r.host, clock.elapsed(), delay};
            }
            ServedReply reply = ServedReply::text(episodes(3));
            reply.delayMs = delay;
            return reply;
        });
        QVERIFY(server.listen());
        FollowCheck check(m_store, TestSupport::netVia(server, 5, 20), lineList());
        QVector<FollowEntry> entries;
        for (int i = 0; i < 4; ++i)
            entries << followed(QStringLiteral("http://slow.example.com/v/%1").arg(i), 3)
                    << followed(QStringLiteral("http://quick.example.org/v/%1").arg(i), 3);
        QCOMPARE(runCheck(check, entries), std::make_pair(0, 0));

        QMutexLocker lock(&mutex);
        QCOMPARE(arrivals.size(), 8);
        QMap<QByteArray, QList<Arrival>> byHost;
        for (const Arrival& a : arrivals)
            byHost[a.host] << a;
        QCOMPARE(byHost.keys(), (QList<QByteArray>{"quick.example.org", "slow.example.com"}));
        for (const QList<Arrival>& site : byHost) {
            for (int i = 1; i < site.size(); ++i) {
                // Measured at the server; the client spaces its starts a full second, and a busy
                // machine may delay one request on its way more than the next.
                QVERIFY2(site[i].at - site[i - 1].at >= 700,
                         qPrintable(QString::number(site[i].at - site[i - 1].at)));
                int atOnce = 1;
                for (int j = 0; j < i; ++j)
                    atOnce += site[j].at + site[j].delay > site[i].at + 100 ? 1 : 0;
                QVERIFY2(atOnce <= 2, qPrintable(QStringLiteral("%1 at once on %2")
                                                     .arg(atOnce)
                                                     .arg(QString::fromLatin1(site[i].host))));
            }
        }
        // Both sites started at once, not one after the other.
        QVERIFY(qAbs(byHost["quick.example.org"][0].at - byHost["slow.example.com"][0].at) < 900);
    }

    void outcomes_data() {
        QTest::addColumn<int>("status"); // 0: the site is down
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("updated");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("storedCount");
        QTest::addColumn<QString>("failure");
        QTest::newRow("new episodes") << 200 << episodes(5) << 1 << 0 << 5 << QString();
        QTest::newRow("unchanged") << 200 << episodes(3) << 0 << 0 << 3 << QString();
        QTest::newRow("100,000 episodes") << 200 << episodes(100000) << 1 << 0 << 100000 << QString();
        // A page that lost its list or an error keeps the count the user knew.
        QTest::newRow("no episodes any more")
            << 200 << QByteArray() << 0 << 1 << 3 << QStringLiteral("没有找到任何剧集");
        QTest::newRow("server error")
            << 500 << QByteArray() << 0 << 1 << 3 << QStringLiteral("服务器返回 500");
        QTest::newRow("site down") << 0 << QByteArray() << 0 << 1 << 3 << QString();
    }
    void outcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, updated);
        QFETCH(int, failed);
        QFETCH(int, storedCount);
        QFETCH(QString, failure);
        LoopbackServer server([&](const ServedRequest& r) {
            if (r.host != "site.example.com")
                return ServedReply::notFound();
            ServedReply reply = ServedReply::text(body);
            reply.status = status;
            return reply;
        });
        QVERIFY(server.listen());
        NetContext net = TestSupport::netVia(server, 2, 10);
        if (status == 0)
            net.http.page.proxy = QStringLiteral("http://127.0.0.1:9"); // nothing listens there
        FollowCheck check(m_store, net, lineList());
        QCOMPARE(runCheck(check, {followed(QStringLiteral("http://site.example.com/v/1"), 3)}),
                 std::make_pair(updated, failed));
        const QVector<FollowEntry> stored = m_probe->follows();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].count, storedCount);
        QCOMPARE(stored[0].seenCount, 3); // the badge counts from what the user saw
        QCOMPARE(stored[0].failure.isEmpty(), failed == 0);
        QVERIFY2(stored[0].failure.contains(failure), qPrintable(stored[0].failure));
        QVERIFY(stored[0].checkedAt > 0);
        QCOMPARE(FollowCheck::summary(updated, failed),
                 QStringLiteral("追番更新：%1部有新集数，%2部检查失败").arg(updated).arg(failed));
    }

    // A series recorded under a rule is checked through that rule wherever it stands in the list now;
    // one whose rule is gone fails with the rule's name, and no other source is asked in its place.
    void checkedThroughItsOwnRule() {
        QMutex mutex;
        QStringList asked;
        LoopbackServer server([&](const ServedRequest& r) {
            QMutexLocker lock(&mutex);
            asked << QString::fromLatin1(r.host + r.path);
            return ServedReply::text(episodes(4));
        });
        QVERIFY(server.listen());
        Sources sources = Sources::standard();
        // Added first: it now stands where the checked rule stood when it was followed.
        const Sources::Factory lines = [](const NetContext& n) {
            return std::make_shared<LineListAdapter>(n);
        };
        sources.add(QStringLiteral("新规则"), lines);
        sources.add(QStringLiteral("甲站"), lines);
        FollowCheck check(
            m_store, TestSupport::netVia(server, 5, 20),
            [sources](const SourceKey& key, const NetContext& n) { return sources.makeFor(key, n); });
        auto under = [this](const SourceKey& key, const QString& url) {
            FollowEntry e = followed(url, 3);
            e.interfaceIndex = key.interfaceIndex;
            e.rule = key.rule;
            return e;
        };
        QCOMPARE(
            runCheck(check, {under({0, QStringLiteral("甲站")}, QStringLiteral("http://a.example.com/v/1")),
                             under({0, QStringLiteral("已删除")}, QStringLiteral("http://b.example.com/v/1")),
                             under(3, QStringLiteral("http://c.example.com/v/1"))}),
            std::make_pair(1, 2));
        QMap<QString, QString> failures;
        for (const FollowEntry& e : m_probe->follows())
            failures.insert(e.item.url, e.failure);
        QCOMPARE(failures.value(QStringLiteral("http://a.example.com/v/1")), QString());
        QCOMPARE(failures.value(QStringLiteral("http://b.example.com/v/1")),
                 QStringLiteral("规则「已删除」未加载"));
        QVERIFY2(failures.value(QStringLiteral("http://c.example.com/v/1"))
                     .contains(QStringLiteral("第 3 个接口")),
                 qPrintable(failures.value(QStringLiteral("http://c.example.com/v/1"))));
        QMutexLocker lock(&mutex);
        QCOMPARE(asked, QStringList{QStringLiteral("a.example.com/v/1")});
    }

    // Cancelling ends every worker promptly, those waiting their turn too, and reports nothing.
    void cancelEndsEveryWorker() {
        LoopbackServer server([](const ServedRequest&) {
            ServedReply reply;
            reply.stall = true;
            return reply;
        });
        QVERIFY(server.listen());
        FollowCheck check(m_store, TestSupport::netVia(server, 30, 60), lineList());
        QVector<FollowEntry> entries;
        for (int i = 0; i < 6; ++i)
            entries << followed(QStringLiteral("http://stalled.example.com/v/%1").arg(i), 1);
        const auto back = HandBack::to(&m_receiver);
        bool reported = false;
        QVERIFY(check.start(
            entries, back, [&reported](const FollowOutcome&) { reported = true; },
            [&reported](int, int) { reported = true; }));
        QTRY_COMPARE(server.requests().size(), 2);
        QVERIFY(check.isRunning());
        QVERIFY(!check.start(entries, back, {}, {})); // one check at a time
        check.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!check.isRunning(), 5000);
        QCoreApplication::processEvents();
        QVERIFY(!reported);
        QCOMPARE(server.requests().size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_FollowCheck)
#include "tst_followcheck.moc"
