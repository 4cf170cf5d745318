// Sources read through a JSON API: the rule's paths and templates, the requests they make and the
// replies they read, against a small server on loopback acting as a proxy for the rules' hosts.
#include "LoopbackServer.h"
#include "TestServer.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/HtmlPage.h"
#include "rules/JsonPath.h"
#include "rules/RuleFile.h"
#include "sources/CrawlInterfaces/RuleAdapter.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QtTest>

namespace {

// A rule laid out as the shared JSON rules are; config is the text of its two API configs.
QByteArray apiRule(const QByteArray& configs) {
    return "{\"api\": \"8\", \"type\": \"anime\", \"name\": \"接口源\", \"version\": \"1.0\", "
           "\"baseURL\": \"http://www.json.example/\", \"searchURL\": \"\", \"searchList\": \"\", "
           "\"searchName\": \"\", \"searchResult\": \"\", \"chapterRoads\": \"\", \"chapterResult\": \"\", "
           "\"searchMode\": \"api\", \"chapterMode\": \"api\", " +
           configs + "}";
}

const QByteArray kSearch = "\"searchApiConfig\": {\"request\": {\"method\": \"GET\", "
                           "\"url\": \"http://api.json.example/search\", \"query\": {\"page\": 1, "
                           "\"keyword\": \"@keyword\", \"enabled\": true}}, \"listPath\": "
                           "\"$.data.records[*]\", \"namePath\": \"$.title\", \"sourcePath\": \"$.id\"}";

// The series as one road (the data object itself), episodes addressed by their order on the site.
const QByteArray kChapters = "\"chapterApiConfig\": {\"request\": {\"method\": \"GET\", \"url\": "
                             "\"http://api.json.example/video/@source\"}, \"format\": \"nested\", "
                             "\"roadsPath\": \"$.data\", \"roadNamePath\": \"\", \"episodesPath\": "
                             "\"$.episodes[*]\", \"episodeNamePath\": \"$.episodeLabel\", "
                             "\"episodeUrlPath\": \"$.episodeOrder\", \"episodePage\": {\"url\": "
                             "\"http://www.json.example/anime/@source/episode/@episodeUrl\", \"query\": {}}}";

Rule ruleOf(const QByteArray& text) {
    Rule rule;
    QString reason;
    if (!RuleFile::parse(text, &rule, &reason))
        qFatal("rule refused: %s", qPrintable(reason));
    return rule;
}

ServedReply json(const QByteArray& body) {
    return ServedReply::text(body, "application/json");
}

QStringList roadLines(const QList<CrawlUtil::Road>& roads) {
    QStringList lines;
    for (const CrawlUtil::Road& road : roads) {
        QStringList episodes;
        for (const auto& episode : road.second)
            episodes << episode.first + QLatin1Char('=') + episode.second;
        lines << road.first + QStringLiteral(": ") + episodes.join(QStringLiteral(", "));
    }
    return lines;
}

} // namespace

class tst_JsonRules : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    QHash<QByteArray, ServedReply> m_replies; // by path
    QMutex m_mutex;

    NetContext net() const { return TestSupport::netVia(*m_server, 5, 20); }
    void serve(const QHash<QByteArray, ServedReply>& replies) {
        QMutexLocker lock(&m_mutex);
        m_replies = replies;
        m_server->clearRequests();
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        m_server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) {
            QMutexLocker lock(&m_mutex);
            return m_replies.value(r.path, ServedReply::notFound());
        });
        QVERIFY(m_server->listen());
    }

    void paths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("matches"); // each as text, joined by "|"; "!": the path does not compile
        const QByteArray doc =
            "{\"data\": {\"list\": [{\"id\": 7, \"name\": \"甲\"}, {\"id\": 8.5, \"name\": "
            "\"乙\"}, {\"name\": {\"x\": 1}}], \"a.b\": \"点\", \"z\": \"z\", \"y\": \"y\"}}";
        QTest::newRow("every item's key, numbers as text") << "$.data.list[*].id" << doc << "7|8.5";
        QTest::newRow("index, then a key") << "$.data.list[1].name" << doc << "乙";
        QTest::newRow("index past the end") << "$.data.list[5].name" << doc << "";
        QTest::newRow("quoted key with a dot") << "$.data['a.b']" << doc << "点";
        QTest::newRow("an object's members in written order")
            << "$.data[*]" << QByteArray("{\"data\": {\"z\": \"1\", \"a\": \"2\"}}") << "1|2";
        QTest::newRow("the document itself") << "$" << QByteArray("\"整\"") << "整";
        QTest::newRow("a key of a list matches nothing") << "$.data.list.id" << doc << "";
        QTest::newRow("no $") << "data.list" << doc << "!";
        QTest::newRow("filter") << "$.data.list[?(@.id)]" << doc << "!";
        QTest::newRow("recursive descent") << "$..name" << doc << "!";
        QTest::newRow("negative index") << "$.data.list[-1]" << doc << "!";
        QTest::newRow("unclosed bracket") << "$.data[0" << doc << "!";
    }
    void paths() {
        QFETCH(QString, path);
        QFETCH(QByteArray, document);
        QFETCH(QString, matches);
        const JsonPath compiled(path);
        if (matches == QLatin1String("!")) {
            QVERIFY(!compiled.isValid());
            QVERIFY(!compiled.error().isEmpty());
            return;
        }
        QVERIFY2(compiled.isValid(), qPrintable(compiled.error()));
        const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(document.toStdString());
        QStringList found;
        for (const nlohmann::ordered_json* value : compiled.evaluate(parsed, 100).values)
            if (!JsonPath::textOf(value).isEmpty())
                found << JsonPath::textOf(value);
        QCOMPARE(found.join(QLatin1Char('|')), matches);
    }

    // A JSON rule is checked when it loads: its request, its paths and its templates.
    void checks_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason"); // empty: accepted
        QTest::newRow("search and chapters") << apiRule(kSearch + ", " + kChapters) << QString();
        QTest::newRow("search only, pages for the series")
            << apiRule(kSearch)
                   .replace("\"chapterMode\": \"api\"", "\"chapterMode\": \"xpath\"")
                   .replace("\"chapterRoads\": \"\"", "\"chapterRoads\": \"//ul\"")
                   .replace("\"chapterResult\": \"\"", "\"chapterResult\": \"//a\"")
            << QString();
        QTest::newRow("no search config") << apiRule(kChapters) << QStringLiteral("缺少 searchApiConfig");
        QTest::newRow("config without a request")
            << apiRule("\"searchApiConfig\": {\"url\": \"http://api.json.example/s?q=@keyword\"}, " +
                       kChapters)
            << QStringLiteral("缺少 request");
        QTest::newRow("unknown template")
            << apiRule(QByteArray(kSearch).replace("@keyword", "@keywrod") + ", " + kChapters)
            << QStringLiteral("未知的模板 @keywrod");
        QTest::newRow("search template in the chapters")
            << apiRule(kSearch + ", " + QByteArray(kChapters).replace("video/@source", "video/@keyword"))
            << QStringLiteral("未知的模板 @keyword");
        QTest::newRow("a file address")
            << apiRule(QByteArray(kSearch).replace("http://api.json.example/search", "file:///etc/passwd") +
                       ", " + kChapters)
            << QStringLiteral("不是 http(s) 地址");
        QTest::newRow("method") << apiRule(QByteArray(kSearch).replace("\"GET\"", "\"DELETE\"") + ", " +
                                           kChapters)
                                << QStringLiteral("GET 或 POST");
        QTest::newRow("path") << apiRule(QByteArray(kSearch).replace("$.title", "$..title") + ", " +
                                         kChapters)
                              << QStringLiteral("namePath");
        QTest::newRow("header with a line break")
            << apiRule(QByteArray(kSearch).replace("\"query\"",
                                                   "\"headers\": {\"X-A\": \"a\\r\\nX-B: b\"}, \"query\"") +
                       ", " + kChapters)
            << QStringLiteral("不是有效的请求头");
        for (const char* field :
             {"Host", "content-length", "Transfer-Encoding", "Connection", "Proxy-Authorization", "COOKIE"})
            QTest::addRow("header %s", field)
                << apiRule(QByteArray(kSearch).replace("\"query\"", "\"headers\": {\"" + QByteArray(field) +
                                                                        "\": \"x\"}, \"query\"") +
                           ", " + kChapters)
                << QStringLiteral("headers 不能设置“%1”").arg(QLatin1String(field));
        QTest::newRow("episodes without an address")
            << apiRule(kSearch + ", " +
                       QByteArray(kChapters)
                           .replace(QByteArray(kChapters).mid(kChapters.indexOf(", \"episodePage\"")), "}")
                           .replace("$.episodeOrder", ""))
            << QStringLiteral("剧集没有地址");
        QTest::newRow("variable named as a template")
            << apiRule(kSearch + ", " +
                       QByteArray(kChapters).replace("\"format\"",
                                                     "\"variables\": {\"source\": \"$.a\"}, \"format\""))
            << QStringLiteral("与内置模板重名");
        QTest::newRow("variable used, then declared")
            << apiRule(kSearch + ", " +
                       QByteArray(kChapters)
                           .replace("\"format\"", "\"variables\": {\"slug\": \"$.data.slug\"}, \"format\"")
                           .replace("/anime/@source/", "/anime/@slug/"))
            << QString();
        QTest::newRow("variable used, never declared")
            << apiRule(kSearch + ", " + QByteArray(kChapters).replace("/anime/@source/", "/anime/@slug/"))
            << QStringLiteral("未知的模板 @slug");
    }
    void checks() {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        Rule rule;
        QString why;
        const bool ok = RuleFile::parse(text, &rule, &why);
        QVERIFY2(ok == reason.isEmpty(), qPrintable(why));
        if (!ok)
            QVERIFY2(why.contains(reason), qPrintable(why));
        else
            QVERIFY2(RuleFile::missingForSearch(rule).isEmpty() &&
                         RuleFile::missingForChapters(rule).isEmpty(),
                     "a JSON source still says something is missing");
    }

    // Each request as the site's own client sends it: templates that are a whole value replaced by
    // it, inside a longer text percent-encoded; numbers and switches of the query as text; the body
    // only with POST, as JSON or as a form.
    void requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("GET with a query of numbers and switches")
            << QByteArray("{\"method\": \"GET\", \"url\": \"http://api.json.example/search\", \"query\": "
                          "{\"page\": 1, \"keyword\": \"@keyword\", \"enabled\": true, \"size\": 2.5}, "
                          "\"body\": {\"ignored\": 1}}")
            << QByteArray("/search?page=1&keyword=%E7%8C%AB%20%26%3D&enabled=true&size=2.5")
            << QByteArray("GET") << QByteArray() << QByteArray();
        QTest::newRow("template inside the path, relative address")
            << QByteArray("{\"url\": \"/search/kw-@keyword.json\"}")
            << QByteArray("/search/kw-%E7%8C%AB%20%26%3D.json") << QByteArray("GET") << QByteArray()
            << QByteArray();
        QTest::newRow("POST with a JSON body")
            << QByteArray("{\"method\": \"post\", \"url\": \"http://api.json.example/search\", \"bodyType\": "
                          "\"json\", "
                          "\"body\": {\"query\": \"@keyword\", \"text\": \"词：@keyword\", \"limit\": 10, "
                          "\"tags\": [\"@keyword\"]}, "
                          "\"headers\": {\"X-Token\": \"t-@keyword\"}}")
            << QByteArray("/search") << QByteArray("POST")
            << QByteArray("{\"query\":\"猫 &=\",\"text\":\"词：猫 &=\",\"limit\":10,\"tags\":[\"猫 &=\"]}")
            << QByteArray("application/json");
        QTest::newRow("POST with a form body")
            << QByteArray("{\"method\": \"POST\", \"url\": \"http://api.json.example/search\", \"bodyType\": "
                          "\"form\", "
                          "\"body\": {\"wd\": \"@keyword\", \"page\": 1}}")
            << QByteArray("/search") << QByteArray("POST") << QByteArray("wd=%E7%8C%AB+%26%3D&page=1")
            << QByteArray("application/x-www-form-urlencoded");
    }
    void requests() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        const Rule rule = ruleOf(apiRule("\"searchApiConfig\": {\"request\": " + request + "}, " + kChapters)
                                     .replace("http://www.json.example/", "http://api.json.example/"));
        serve({});
        QVERIFY_EXCEPTION_THROWN(RuleAdapter(rule, net(), QString()).search(QStringLiteral("猫 &=")),
                                 Failure);
        const QList<ServedRequest> seen = m_server->requests();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().host, QByteArray("api.json.example"));
        QCOMPARE(seen.first().method, method);
        QCOMPARE(seen.first().path + (seen.first().query.isEmpty() ? QByteArray() : "?" + seen.first().query),
                 target);
        QCOMPARE(seen.first().body, body);
        QCOMPARE(seen.first().header("Content-Type"), contentType);
        if (request.contains("X-Token"))
            QCOMPARE(seen.first().header("X-Token"), QByteArray("t-猫 &="));
        // Sent as the site's browser would: its own address as the referer.
        QCOMPARE(seen.first().header("Referer"), QByteArray("http://api.json.example/"));
    }

    // A series whose one road is the data object itself, its episode pages built from the source and
    // each episode's number; the search's numeric ids become the sources.
    void searchAndChapters() {
        serve({{"/search",
                json("{\"code\": 200, \"data\": {\"records\": [{\"id\": 1024, \"title\": \" 星之 歌 \"}, "
                     "{\"id\": 1025}, {\"id\": null, \"title\": \"无号\"}, {\"id\": 1026, \"title\": "
                     "\"月\"}]}}")},
               {"/video/1024",
                json("{\"data\": {\"episodes\": [{\"episodeLabel\": \"第1话\", \"episodeOrder\": 1}, "
                     "{\"episodeLabel\": \"\", \"episodeOrder\": 2}, {\"episodeLabel\": \"SP\", "
                     "\"episodeOrder\": \"sp 1\"}]}}")}});
        const RuleAdapter adapter(ruleOf(apiRule(kSearch + ", " + kChapters)), net(), QString());
        QStringList steps;
        const QList<SearchItem> items =
            adapter.parseSearchResult(CrawlUtil::parseJson(adapter.search(QStringLiteral("星"))));
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).title, QStringLiteral("星之 歌"));
        QCOMPARE(items.at(0).url, QStringLiteral("1024"));
        QCOMPARE(items.at(1).url, QStringLiteral("1026"));
        QCOMPARE(m_server->requests().first().query, QByteArray("page=1&keyword=%E6%98%9F&enabled=true"));

        QCOMPARE(roadLines(adapter.roads(nullptr, items.at(0).url)),
                 QStringList{QStringLiteral("播放线路1: 第1话=http://www.json.example/anime/1024/episode/1, "
                                            "第2集=http://www.json.example/anime/1024/episode/2, "
                                            "SP=http://www.json.example/anime/1024/episode/sp%201")});
        QCOMPARE(m_server->requests().last().path, QByteArray("/video/1024"));
        // The tester's view: each path's matches and every item left out, with why.
        const RuleAdapter::SearchPage page = adapter.readSearchReply(m_replies.value("/search").body, &steps);
        QCOMPARE(steps, QStringList{QStringLiteral("listPath $.data.records[*]：匹配 4 项")});
        QCOMPARE(page.skipped, (QStringList{QStringLiteral("第 2 项：namePath $.title 没有匹配到文本"),
                                            QStringLiteral("第 3 项：sourcePath $.id 没有匹配到文本")}));
    }

    // Roads and their episodes written as the common site engine stores them, in one text each; the
    // episode pages named by road and episode numbers and a variable of the reply.
    void delimitedChapters() {
        const QByteArray chapters = "\"chapterApiConfig\": {\"request\": {\"method\": \"POST\", \"url\": "
                                    "\"http://api.json.example/detail\", "
                                    "\"body\": {\"ids\": \"@source\"}}, \"format\": \"delimited\", "
                                    "\"roadNamesPath\": \"$.list[0].vod_play_from\", "
                                    "\"roadEpisodesPath\": \"$.list[0].vod_play_url\", \"variables\": "
                                    "{\"vid\": \"$.list[0].vod_id\"}}";
        serve({{"/detail",
                json("{\"list\": [{\"vod_id\": 77, \"vod_play_from\": \"高清$$$备用\", "
                     "\"vod_play_url\": \"第01集$/play/77-1-1.html#第02集$http://cdn.json.example/77/2.m3u8#"
                     "$$$第01集$javascript:alert(1)#$/play/77-2-2.html\"}]}")}});
        const RuleAdapter adapter(ruleOf(apiRule(kSearch + ", " + chapters)), net(), QString());
        QStringList steps;
        const QList<CrawlUtil::Road> roads =
            adapter.readChapterReply(m_replies.value("/detail").body, QStringLiteral("77"), &steps);
        QCOMPARE(roadLines(roads),
                 (QStringList{QStringLiteral("高清: 第01集=http://www.json.example/play/77-1-1.html, "
                                             "第02集=http://cdn.json.example/77/2.m3u8"),
                              QStringLiteral("备用: 第1集=http://www.json.example/play/77-2-2.html")}));
        QVERIFY2(steps.contains(QStringLiteral("变量 vid = 77")), qPrintable(steps.join(QLatin1Char('\n'))));
        QVERIFY2(
            !steps.filter(QStringLiteral("线路 2 第 1 集：地址不是 http(s) 地址：javascript:")).isEmpty(),
            qPrintable(steps.join(QLatin1Char('\n'))));
        // Sent as a JSON body with the source in it.
        QCOMPARE(adapter.roads(nullptr, QStringLiteral("77")).size(), 2);
        QCOMPARE(m_server->requests().last().body, QByteArray("{\"ids\":\"77\"}"));
    }

    // Hostile replies end in one failure naming what went wrong, quickly and without growing beyond
    // the reply cap; far too many matches are cut at the program's limits.
    void hostileReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure"); // empty: the search succeeds
        QTest::addColumn<int>("hits");
        QTest::newRow("100 MB") << QByteArray("{\"data\": {\"records\": [\"") +
                                       QByteArray(100 * 1024 * 1024, 'x')
                                << 200 << QStringLiteral("字节上限") << 0;
        QTest::newRow("nested 10,000 deep") << QByteArray(10000, '[') + QByteArray(10000, ']') << 200
                                            << QStringLiteral("嵌套超过 256 层") << 0;
        QTest::newRow("not JSON") << QByteArray("<html>维护中</html>") << 200
                                  << QStringLiteral("不是有效的 JSON") << 0;
        QTest::newRow("error status")
            << QByteArray("{}") << 503 << QStringLiteral("搜索接口返回 HTTP 503") << 0;
        QTest::newRow("nothing at the list path") << QByteArray("{\"data\": {}}") << 200 << QString() << 0;
        QByteArray many = "{\"data\": {\"records\": [";
        for (int i = 0; i < 100000; ++i)
            many += (i ? ",{\"id\":" : "{\"id\":") + QByteArray::number(i) + ",\"title\":\"t\"}";
        QTest::newRow("100,000 matches") << many + "]}}" << 200 << QString() << HtmlPage::kMaxResults;
    }
    void hostileReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, failure);
        QFETCH(int, hits);
        ServedReply served = json(reply);
        served.status = status;
        serve({{"/search", served}});
        const RuleAdapter adapter(ruleOf(apiRule(kSearch + ", " + kChapters)), net(), QString());
        QElapsedTimer clock;
        clock.start();
        try {
            const QString result = adapter.search(QStringLiteral("星"));
            QVERIFY2(failure.isEmpty(), "the search went on");
            QCOMPARE(adapter.parseSearchResult(CrawlUtil::parseJson(result)).size(), hits);
        } catch (const Failure& f) {
            QVERIFY2(!failure.isEmpty() && f.message().contains(failure), qPrintable(f.message()));
        }
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // A chapter reply without what a variable names, or a series with more episodes than the
    // program takes.
    void hostileChapterReplies() {
        const QByteArray withVariable =
            QByteArray(kChapters)
                .replace("\"format\"", "\"variables\": {\"slug\": \"$.data.slug\"}, \"format\"")
                .replace("/anime/@source/", "/anime/@slug/");
        const RuleAdapter adapter(ruleOf(apiRule(kSearch + ", " + withVariable)), net(), QString());
        try {
            adapter.readChapterReply("{\"data\": {\"episodes\": [{\"episodeOrder\": 1}]}}",
                                     QStringLiteral("1"));
            QFAIL("a reply without the variable was read");
        } catch (const Failure& f) {
            QVERIFY2(f.message().contains(QStringLiteral("变量 slug（$.data.slug）")),
                     qPrintable(f.message()));
        }
        QByteArray many = "{\"data\": {\"slug\": \"s\", \"episodes\": [";
        for (int i = 0; i < 100000; ++i)
            many += (i ? ",{\"episodeOrder\":" : "{\"episodeOrder\":") + QByteArray::number(i) + "}";
        QStringList steps;
        const QList<CrawlUtil::Road> roads =
            adapter.readChapterReply(many + "]}}", QStringLiteral("1"), &steps);
        QCOMPARE(roads.size(), 1);
        QCOMPARE(roads.first().second.size(), HtmlPage::kMaxEpisodes);
        QVERIFY2(!steps.filter(QStringLiteral("其余未读")).isEmpty(),
                 qPrintable(steps.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(tst_JsonRules)
#include "tst_jsonrules.moc"
