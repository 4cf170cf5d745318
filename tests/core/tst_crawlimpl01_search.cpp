#include "DemoSites.h"
#include "jobs/Failure.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "sources/CrawlInterfaces/CrawlImpl_01.h"
#include "net/HttpClient.h"

#include <QtTest>

using nlohmann::json;

namespace {
json hit(const std::string& url) {
    return json{{"url", url},     {"thumb", "http://img/c.png"},
                {"title", "T"},   {"lianzaijs", "3"},
                {"area", "日本"}, {"time", "2020"},
                {"star", "S"}};
}
} // namespace

class tst_CrawlImpl01Search : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void queryReachesServerFormEncoded_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("plain") << QStringLiteral("abc") << QByteArray("top=10&q=abc&dect=0");
        QTest::newRow("space and ampersand")
            << QStringLiteral("a b&c") << QByteArray("top=10&q=a+b%26c&dect=0");
        QTest::newRow("non-ascii") << QStringLiteral("少女")
                                   << QByteArray("top=10&q=%E5%B0%91%E5%A5%B3&dect=0");
        QTest::newRow("empty") << QString() << QByteArray("top=10&q=&dect=0");
    }
    void queryReachesServerFormEncoded() {
        QFETCH(QString, word);
        QFETCH(QByteArray, query);
        LoopbackServer server([](const ServedRequest&) { return ServedReply::text("[]"); });
        QVERIFY(server.listen());
        CrawlImpl_01 adapter(TestSupport::netVia(server));
        QCOMPARE(adapter.search(word), QStringLiteral("[]"));
        const ServedRequest req = server.requests().value(0);
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.host, QByteArray("api.anime-site1.com"));
        QCOMPARE(req.path, QByteArray("/ssszz.php"));
        QCOMPARE(req.query, query);
    }

    void bodyTrimmedAndBomDropped() {
        LoopbackServer server(
            [](const ServedRequest&) { return ServedReply::text("\xEF\xBB\xBF  [1]\r\n"); });
        QVERIFY(server.listen());
        QCOMPARE(CrawlImpl_01(TestSupport::netVia(server)).search(QStringLiteral("x")),
                 QStringLiteral("[1]"));
    }

    // Only one mark is dropped; a second one stays in the text, which is then no JSON.
    void secondBomMakesTheTextInvalid() {
        LoopbackServer server(
            [](const ServedRequest&) { return ServedReply::text("\xEF\xBB\xBF\xEF\xBB\xBF[1]"); });
        QVERIFY(server.listen());
        const QString text = CrawlImpl_01(TestSupport::netVia(server)).search(QStringLiteral("x"));
        QCOMPARE(text, QString(QChar(0xFEFF)) + QStringLiteral("[1]"));
        QVERIFY_EXCEPTION_THROWN(CrawlUtil::parseJson(text), Failure);
        QCOMPARE(CrawlUtil::parseJson(QStringLiteral("[1]")), nlohmann::json::array({1}));
    }

    // A value that is no text keeps its JSON spelling when shallow; one nested deeper than a page of
    // brackets is a wrong shape (turning it into text would recurse once per level).
    void nonTextValues_data() {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QString>("expected"); // null: the whole result fails
        QTest::newRow("number") << QByteArray("12") << QStringLiteral("12");
        QTest::newRow("shallow array") << QByteArray("[1,[2]]") << QStringLiteral("[1,[2]]");
        QTest::newRow("60000 deep") << QByteArray(60000, '[') + QByteArray(60000, ']') << QString();
    }
    void nonTextValues() {
        QFETCH(QByteArray, title);
        QFETCH(QString, expected);
        const QByteArray text = R"([{"url":"/a/","thumb":"","title":)" + title +
                                R"(,"lianzaijs":"","area":"","time":"","star":""}])";
        const auto json = CrawlUtil::parseJson(QString::fromUtf8(text));
        const CrawlImpl_01 adapter(NetContext::standard(Endpoints::defaults()));
        if (expected.isNull()) {
            QVERIFY_EXCEPTION_THROWN(adapter.parseSearchResult(json), Failure);
            return;
        }
        QCOMPARE(adapter.parseSearchResult(json).value(0).title, expected);
    }

    void invalidUtf8Fails() {
        LoopbackServer server([](const ServedRequest&) { return ServedReply::text("[\"\xC3\x28\"]"); });
        QVERIFY(server.listen());
        QVERIFY_EXCEPTION_THROWN(CrawlImpl_01(TestSupport::netVia(server)).search(QStringLiteral("x")),
                                 Failure);
    }

    void urlMapping_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString origin = Endpoints::defaults().SITE1_ORIGIN;
        QTest::newRow("site path") << QStringLiteral("/acg/2130/") << origin + QStringLiteral("/acg/2130/");
        QTest::newRow("root slash alone") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("two slashes") << QStringLiteral("//") << origin + QStringLiteral("//");
        QTest::newRow("no closing slash") << QStringLiteral("/acg/2130") << QStringLiteral("/acg/2130");
        QTest::newRow("absolute") << QStringLiteral("http://other.com/x/")
                                  << QStringLiteral("http://other.com/x/");
        QTest::newRow("line break inside") << QStringLiteral("/a\n/") << QStringLiteral("/a\n/");
    }
    void urlMapping() {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const auto items = CrawlImpl_01(NetContext::standard(Endpoints::defaults()))
                               .parseSearchResult(json::array({hit(url.toStdString())}));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].url, expected);
        QCOMPARE(items[0].cover, QStringLiteral("http://img/c.png"));
        QCOMPARE(items[0].latest, QStringLiteral("3"));
        QCOMPARE(items[0].area, QStringLiteral("日本"));
        QCOMPARE(items[0].time, QStringLiteral("2020"));
        QCOMPARE(items[0].stars, QStringLiteral("S"));
    }

    void wrongShapesFail_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("object") << QByteArray(R"({"url":"/a/"})");
        QTest::newRow("array of strings") << QByteArray(R"(["a"])");
        QTest::newRow("second element lacks lianzaijs") << QByteArray(
            R"([{"url":"/a/","thumb":"","title":"","lianzaijs":"","area":"","time":"","star":""},)"
            R"({"url":"/b/","thumb":"","title":"","area":"","time":"","star":""}])");
    }
    void wrongShapesFail() {
        QFETCH(QByteArray, text);
        QVERIFY_EXCEPTION_THROWN(CrawlImpl_01(NetContext::standard(Endpoints::defaults()))
                                     .parseSearchResult(json::parse(text.toStdString())),
                                 Failure);
    }

    void emptyArrayGivesNoHits() {
        QVERIFY(CrawlImpl_01(NetContext::standard(Endpoints::defaults()))
                    .parseSearchResult(json::array())
                    .isEmpty());
    }

    void demoSitesCatalogue() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        CrawlImpl_01 adapter(TestSupport::netVia(server));
        auto run = [&](const QString& word) {
            const QByteArray utf8 = adapter.search(word).toUtf8();
            return adapter.parseSearchResult(json::parse(utf8.constBegin(), utf8.constEnd()));
        };
        const auto many = run(QStringLiteral("少女"));
        QVERIFY(many.size() > 8);
        for (const SearchItem& item : many) {
            QVERIFY(item.title.contains(QStringLiteral("少女")));
            QVERIFY(item.url.startsWith(Endpoints::defaults().SITE1_ORIGIN + QStringLiteral("/acg/")));
        }
        QVERIFY(run(QStringLiteral("abc")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_CrawlImpl01Search)
#include "tst_crawlimpl01_search.moc"
