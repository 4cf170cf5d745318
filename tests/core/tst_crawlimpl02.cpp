// Interface 2 against GBK pages served by a real loopback server reached as a proxy, so the adapter
// keeps its real host names.
#include "DemoCatalogue.h"
#include "DemoSite2.h"
#include "DemoSites.h"
#include "jobs/Failure.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "sources/CrawlInterfaces/CrawlImpl_02.h"
#include "base/TextCodecs.h"
#include "net/HttpClient.h"

#include <QMutex>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

using Pages = QHash<QByteArray, ServedReply>; // by path
Q_DECLARE_METATYPE(Pages)

namespace {

const QString kOrigin = QStringLiteral("http://www.anime-site2.net");

// "a|b|c" as a list of texts.
QStringList words(const char* utf8) {
    return QString::fromUtf8(utf8).split(QLatin1Char('|'));
}

QByteArray gbk(const QString& text) {
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

ServedReply gbkPage(const QByteArray& body) {
    return ServedReply::text(body, "text/html; charset=gb2312");
}

QByteArray anchor(int i) {
    return "<a href=\"/v/" + QByteArray::number(i) +
           ".html\" target=\"_blank\"><img src=\"http://img.example/" + QByteArray::number(i) +
           ".jpg\" alt=\"" + gbk(QStringLiteral("番%1").arg(i)) + "\" /></a>\n";
}

QByteArray searchPage(const QByteArray& count, int anchors) {
    QByteArray page =
        gbk(QStringLiteral("<html><body><p>共查到<em>")) + count + gbk(QStringLiteral("</em>部动漫</p>\n"));
    for (int i = 1; i <= anchors; ++i)
        page += anchor(i);
    return page + "</body></html>";
}

QByteArray episodeList(const QStringList& names) {
    QByteArray list = "<ul>\n";
    for (int i = 0; i < names.size(); ++i)
        list += "<li><a title='" + gbk(names.at(i)) + "' href='/play/7-" + QByteArray::number(i + 1) +
                ".html' target=\"_blank\">" + gbk(names.at(i)) + "</a></li>\n";
    return list + "</ul>";
}

QByteArray playdata(int links) {
    QByteArray js = "var VideoListJson=[['video',[";
    for (int i = 1; i <= links; ++i)
        js += "'ep" + QByteArray::number(i) + "$http://v.example/7/" + QByteArray::number(i) + ".mp4$mp4',";
    return js + "]]],urlinfo='/play/7.html';";
}

const QByteArray kPlayer =
    "<html><head><script type=\"text/javascript\" src=\"/playdata/7.js?t=1\"></script></head></html>";

QStringList regexGaps(const QString& text, const QStringList& literals) {
    QStringList escaped;
    for (const QString& l : literals)
        escaped.append(QRegularExpression::escape(l));
    const QRegularExpression re(escaped.join(QStringLiteral("(.*?)")));
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.append(m.capturedTexts().mid(1).join(QLatin1Char('|')));
    }
    return out;
}

} // namespace

class tst_CrawlImpl02 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::globalInit(); }
    void init() {
        m_server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) {
            QMutexLocker lock(&m_mutex);
            return m_pages.value(r.path, ServedReply::notFound());
        });
        QVERIFY(m_server->listen());
        m_crawl = std::make_unique<CrawlImpl_02>(TestSupport::netVia(*m_server, 2));
    }
    void cleanup() {
        m_crawl.reset();
        m_server.reset();
        setPages({});
    }

    // GBK is strict both ways: Qt's codec alone would let every one of these through.
    void gbkStrict_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("text") << gbk(QStringLiteral("第1集 少女")) << true;
        QTest::newRow("bad trail byte") << QByteArray("ab\x81\x20") << false;
        QTest::newRow("trailing lead byte") << QByteArray("ab\xC9") << false;
        QTest::newRow("lone 0xFF") << QByteArray("a\xFF") << false;
    }
    void gbkStrict() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QString text;
        QCOMPARE(TextCodecs::decodeGbkStrict(bytes, &text), valid);
        if (valid)
            QCOMPARE(gbk(text), bytes);
    }

    void searchRequest() {
        setPages({{"/search.asp", gbkPage(searchPage("0", 0))}});
        QCOMPARE(m_crawl->search(QStringLiteral("少女/a b&~")), QStringLiteral("[]"));
        QCOMPARE(m_server->requests().size(), 1);
        const ServedRequest r = m_server->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.host, QByteArray("www.anime-site2.net"));
        QCOMPARE(r.path, QByteArray("/search.asp"));
        QCOMPARE(r.query, QByteArray("searchword=%C9%D9%C5%AE/a%20b%26~"));
        QCOMPARE(r.header("User-Agent"), QByteArray(CrawlImpl_02::BROWSER_UA_2));
        QVERIFY(r.body.isEmpty());
    }

    void wordGbkCannotHoldFailsBeforeAnyRequest_data() {
        QTest::addColumn<QString>("word");
        QTest::newRow("hangul") << QStringLiteral("한국");
        QTest::newRow("emoji") << QString::fromUtf8("少女\xF0\x9F\x98\x80");
    }
    void wordGbkCannotHoldFailsBeforeAnyRequest() {
        QFETCH(QString, word);
        setPages({{"/search.asp", gbkPage(searchPage("0", 0))}});
        QVERIFY_EXCEPTION_THROWN(m_crawl->search(word), Failure);
        QVERIFY(m_server->requests().isEmpty());
    }

    // The count decides how many anchors are used; fewer anchors than it fail the search.
    void countVersusAnchors_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("hits"); // -1: the search fails
        QTest::newRow("count smaller than anchors") << searchPage("3", 5) << 3;
        QTest::newRow("as many") << searchPage(" 2 ", 2) << 2;
        QTest::newRow("fewer anchors than count") << searchPage("3", 2) << -1;
        QTest::newRow("count 0 with anchors") << searchPage("0", 2) << 0;
        QTest::newRow("count not a number") << searchPage("x", 2) << -1;
        QTest::newRow("negative count") << searchPage("-1", 2) << -1;
        QTest::newRow("no count") << anchor(1) << -1;
        QTest::newRow("count across a line break") << searchPage("1\n", 1) << -1;
        QTest::newRow("invalid GBK") << searchPage("1", 1) + "\x81\x20" << -1;
        QTest::newRow("anchor split by a line break")
            << searchPage("1", 0) +
                   "<a href=\"/v/1.html\" target=\"_blank\"><img src=\"c\"\n alt=\"t\" /></a>"
            << -1;
    }
    void countVersusAnchors() {
        QFETCH(QByteArray, page);
        QFETCH(int, hits);
        setPages({{"/search.asp", gbkPage(page)}});
        if (hits < 0) {
            QVERIFY_EXCEPTION_THROWN(m_crawl->search(QStringLiteral("x")), Failure);
            return;
        }
        const QList<SearchItem> items =
            m_crawl->parseSearchResult(CrawlUtil::parseJson(m_crawl->search(QStringLiteral("x"))));
        QCOMPARE(items.size(), hits);
        for (int i = 0; i < hits; ++i) {
            QCOMPARE(items.at(i).url, kOrigin + QStringLiteral("/v/%1.html").arg(i + 1));
            QCOMPARE(items.at(i).cover, QStringLiteral("http://img.example/%1.jpg").arg(i + 1));
            QCOMPARE(items.at(i).title, QStringLiteral("番%1").arg(i + 1));
        }
    }

    // The page's text goes into the JSON text escaped and comes out of the parsed record as it was;
    // entities stay undecoded and the four keys the site lacks are empty.
    void titleReachesTheItemUnchanged() {
        const QString title = QStringLiteral("他说\"好\" 'x' a\\b &amp; 完");
        setPages(
            {{"/search.asp", gbkPage(searchPage("1", 0) +
                                     "<a href=\"/v/9.html\" target=\"_blank\"><img src=\"c.jpg\" alt=\"" +
                                     gbk(title) + "\" /></a>")}});
        const QString text = m_crawl->search(QStringLiteral("x"));
        QCOMPARE(text, QStringLiteral("[{\"url\":\"http://www.anime-site2.net/v/9.html\",\"cover\":\"c.jpg\","
                                      "\"title\":\"他说\\\"好\\\" 'x' a\\\\b &amp; 完\"}]"));
        const QList<SearchItem> items = m_crawl->parseSearchResult(CrawlUtil::parseJson(text));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().title, title);
        QVERIFY(items.first().latest.isEmpty() && items.first().area.isEmpty() &&
                items.first().time.isEmpty() && items.first().stars.isEmpty());
    }

    void parseSearchResultNeedsThreeKeys_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("complete, extra key ignored")
            << QByteArray(R"([{"url":"u","cover":"c","title":"t","x":1}])") << true;
        QTest::newRow("no cover") << QByteArray(R"([{"url":"u","title":"t"}])") << false;
        QTest::newRow("not an array") << QByteArray(R"({"url":"u","cover":"c","title":"t"})") << false;
        QTest::newRow("element no object") << QByteArray(R"(["u"])") << false;
    }
    void parseSearchResultNeedsThreeKeys() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const nlohmann::json value = nlohmann::json::parse(json.toStdString());
        if (!ok) {
            QVERIFY_EXCEPTION_THROWN(m_crawl->parseSearchResult(value), Failure);
            return;
        }
        const QList<SearchItem> items = m_crawl->parseSearchResult(value);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().url + items.first().cover + items.first().title, QStringLiteral("uct"));
    }

    void trimList_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("kept");
        QTest::newRow("list repeats") << words("第1集|第2集|第3集|第1集|第2集") << 3;
        QTest::newRow("first name never again") << words("第1集|第2集|第2集") << 3;
        QTest::newRow("same text only") << words("第1集|第1集 |第1集") << 2;
        QTest::newRow("empty") << QStringList{} << 0;
    }
    void trimList() {
        QFETCH(QStringList, names);
        QFETCH(int, kept);
        QList<CrawlImpl_02::EpisodePair> pairs;
        for (int i = 0; i < names.size(); ++i)
            pairs.append(qMakePair(QString::number(i), names.at(i)));
        const QList<CrawlImpl_02::EpisodePair> trimmed = CrawlImpl_02::trimList(pairs);
        QCOMPARE(trimmed, pairs.mid(0, kept));
    }

    // Three kept pairs, the player page at the first href with its double slash, the script's links
    // beyond the kept pairs ignored; nothing is said on success.
    void detailReadsThreePages_data() {
        QTest::addColumn<int>("links");
        QTest::newRow("one more link than episodes") << 4;
        QTest::newRow("100000 links") << 100000;
    }
    void detailReadsThreePages() {
        QFETCH(int, links);
        setPages({{"/vod/7.html", gbkPage(episodeList(words("第1集|第2集|第3集|第1集|第2集")) +
                                          episodeList(words("第1集|第2集|第3集")))},
                  {"//play/7-1.html", gbkPage(kPlayer)},
                  {"/playdata/7.js", ServedReply::text(playdata(links), "application/javascript")}});
        QStringList said;
        const EpisodeTable table = m_crawl->detail([&said](const QString& line) { said.append(line); },
                                                   kOrigin + QStringLiteral("/vod/7.html"));
        QVERIFY(said.isEmpty());
        QCOMPARE(table.keys(), (QList<int>{1, 2, 3}));
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(table.value(i).first, QStringLiteral("第%1集").arg(i));
            QCOMPARE(table.value(i).second, QStringLiteral("http://v.example/7/%1.mp4$mp4").arg(i));
        }
        QCOMPARE(m_crawl->getVideoUrl(table.value(1).second), QStringLiteral("http://v.example/7/1.mp4"));

        const QList<ServedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(1).target, QByteArray("http://www.anime-site2.net//play/7-1.html"));
        QCOMPARE(requests.at(2).query, QByteArray("t=1"));
        for (const ServedRequest& r : requests) {
            QCOMPARE(r.method, QByteArray("GET"));
            QCOMPARE(r.header("User-Agent"), QByteArray(CrawlImpl_02::BROWSER_UA_2));
        }
    }

    void detailFailuresSayNoInformation_data() {
        QTest::addColumn<Pages>("pages");
        const ServedReply series = gbkPage(episodeList(words("第1集|第2集")));
        const ServedReply script = ServedReply::text(playdata(2), "application/javascript");
        QTest::newRow("no series page") << Pages{};
        QTest::newRow("no episode") << Pages{{"/vod/7.html", gbkPage("<ul></ul>")}};
        QTest::newRow("invalid GBK series page")
            << Pages{{"/vod/7.html", gbkPage(episodeList(words("第1集")) + "\xFF")}};
        QTest::newRow("no script reference") << Pages{{"/vod/7.html", series},
                                                      {"//play/7-1.html", gbkPage("<html></html>")},
                                                      {"/playdata/7.js", script}};
        QTest::newRow("invalid GBK player page") << Pages{{"/vod/7.html", series},
                                                          {"//play/7-1.html", gbkPage(kPlayer + "\x81")},
                                                          {"/playdata/7.js", script}};
        QTest::newRow("fewer links than episodes")
            << Pages{{"/vod/7.html", series},
                     {"//play/7-1.html", gbkPage(kPlayer)},
                     {"/playdata/7.js", ServedReply::text(playdata(1), "application/javascript")}};
        ServedReply stalled;
        stalled.stall = true;
        QTest::newRow("stalled script") << Pages{
            {"/vod/7.html", series}, {"//play/7-1.html", gbkPage(kPlayer)}, {"/playdata/7.js", stalled}};
    }
    void detailFailuresSayNoInformation() {
        QFETCH(Pages, pages);
        setPages(pages);
        QStringList said;
        const EpisodeTable table = m_crawl->detail([&said](const QString& line) { said.append(line); },
                                                   kOrigin + QStringLiteral("/vod/7.html"));
        QVERIFY(table.isEmpty());
        QCOMPARE(said, (QStringList{QStringLiteral("暂无信息！"), QStringLiteral("暂无信息！")}));
    }

    void getVideoUrl_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("video");
        QTest::newRow("suffix dropped")
            << QStringLiteral("http://v/1.m3u8$mp4") << QStringLiteral("http://v/1.m3u8");
        QTest::newRow("five") << QStringLiteral("abcde") << QStringLiteral("a");
        QTest::newRow("four") << QStringLiteral("abcd") << QString();
        QTest::newRow("three") << QStringLiteral("abc") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("pair of surrogates is one character") << QString::fromUtf8("a\xF0\x9F\x98\x80"
                                                                                  "bcd")
                                                             << QStringLiteral("a");
    }
    void getVideoUrl() {
        QFETCH(QString, link);
        QFETCH(QString, video);
        QCOMPARE(m_crawl->getVideoUrl(link), video);
        QVERIFY(m_server->requests().isEmpty());
    }

    void getAllLinksDoesNothing() {
        auto table = std::make_shared<EpisodeTable>(
            EpisodeTable{{1, qMakePair(QStringLiteral("第1集"), QStringLiteral("l"))}});
        const EpisodeTable before = *table;
        bool said = false;
        bool renamed = false;
        m_crawl->getAllLinks(
            table, [&said](const QString&) { said = true; },
            [&renamed](int, const QString&) { return renamed = true; });
        QCOMPARE(*table, before);
        QVERIFY(!said && !renamed);
        QVERIFY(m_server->requests().isEmpty());
    }

    // The page scanner matches exactly what the Perl-style pattern matches.
    void scanGapsMatchesThePattern_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("literals");
        const QStringList tag = words("<a '|' b='|'>");
        QTest::newRow("several on a line") << QStringLiteral("<a '1' b='2'>x<a '3' b='4'>") << tag;
        QTest::newRow("shortest gaps") << QStringLiteral("<a '1' b='2' b='3'>'>") << tag;
        QTest::newRow("gap stops at line feed") << QStringLiteral("<a '1\n' b='2'><a '3' b='4'>") << tag;
        QTest::newRow("carriage return is text") << QStringLiteral("<a '1\r' b='2'>") << tag;
        QTest::newRow("later start on the next line") << QStringLiteral("<a '<a '1\n<a '2' b='3'>") << tag;
        QTest::newRow("nested start") << QStringLiteral("<a '<a '1' b='2'>") << tag;
        QTest::newRow("link up to quote")
            << QStringLiteral("'x$http://a'b,http:/'\nhttp\n'") << words("http|'");
    }
    void scanGapsMatchesThePattern() {
        QFETCH(QString, text);
        QFETCH(QStringList, literals);
        QStringList scanned;
        for (const QStringList& gaps : CrawlUtil::scanGaps(text, literals))
            scanned.append(gaps.join(QLatin1Char('|')));
        QCOMPARE(scanned, regexGaps(text, literals));
    }

    // A 5 MB line of anchors that never close: a backtracking pattern rescans the line from every start.
    void unclosedAnchorsEndQuickly() {
        QByteArray line;
        while (line.size() < 5 * 1024 * 1024)
            line += "<a href=\"/v/1.html\" target=\"_blank\"><img src=\"c\" alt=\"t";
        setPages({{"/search.asp", gbkPage(gbk(QStringLiteral("查到<em>1</em>部动漫\n")) + line)}});
        QVERIFY_EXCEPTION_THROWN(m_crawl->search(QStringLiteral("x")), Failure);
    }

    // The demo's Interface 2 from search to a sample video: its recommendations follow the hits with
    // the same anchors, its series pages list every episode twice.
    void demoSiteEndToEnd() {
        LoopbackServer demo(&DemoSites::handle);
        QVERIFY(demo.listen());
        const NetContext net = TestSupport::netVia(demo);
        const CrawlImpl_02 crawl(net);
        QVERIFY(crawl.parseSearchResult(CrawlUtil::parseJson(crawl.search(QStringLiteral("abc")))).isEmpty());

        const QList<SearchItem> items =
            crawl.parseSearchResult(CrawlUtil::parseJson(crawl.search(QStringLiteral("少女"))));
        QCOMPARE(items.size(), DemoCatalogue::search(QStringLiteral("少女")).size() + 1);
        QCOMPARE(items.last().title, DemoSite2::quotedTitle());

        QStringList said;
        const EpisodeTable table =
            crawl.detail([&said](const QString& line) { said.append(line); }, items.last().url);
        QVERIFY(said.isEmpty());
        QCOMPARE(table.size(), 4);
        QCOMPARE(table.value(4).first, QStringLiteral("第4集"));
        const QString video = crawl.getVideoUrl(table.value(1).second);
        QVERIFY2(video.endsWith(QLatin1String(".mp4")), qPrintable(video));
        const HttpResponse clip = HttpClient(net.http.page, CancelToken()).get(video);
        QCOMPARE(clip.status, 200L);
        QVERIFY(!clip.body.isEmpty());
    }

private:
    void setPages(const Pages& pages) {
        QMutexLocker lock(&m_mutex);
        m_pages = pages;
    }

    QMutex m_mutex;
    Pages m_pages;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<CrawlImpl_02> m_crawl;
};

QTEST_GUILESS_MAIN(tst_CrawlImpl02)
#include "tst_crawlimpl02.moc"
