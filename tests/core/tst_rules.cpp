// Rule files and the engine they drive, against pages served on loopback through the test server
// acting as a proxy, so rules keep realistic host names.
#include "LoopbackServer.h"
#include "ProcessAlive.h"
#include "TestServer.h"
#include "sources/CrawlInterfaces/RuleAdapter.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "rules/EpisodePage.h"
#include "rules/MediaFinder.h"
#include "rules/RuleBook.h"
#include "sources/Sources.h"
#include "rules/RuleCookies.h"
#include "rules/RuleFile.h"
#include "rules/RuleReader.h"
#include "base/UserPaths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <csignal>
#include <unistd.h>

using Pages = QHash<QByteArray, ServedReply>; // by path

namespace {

const char* const kBaseRule =
    "{\"api\": \"1\", \"type\": \"anime\", \"name\": \"测试源\", \"version\": \"1.0\",\n"
    "  \"baseURL\": \"http://rules.example/\", \"searchURL\": \"http://rules.example/search?wd=@keyword\",\n"
    "  \"searchList\": \"//ul[@class='list']/li\", \"searchName\": \"//h3\", \"searchResult\": \"//a\",\n"
    "  \"searchImg\": \"//img\", \"chapterRoads\": \"//div[@class='road']\", \"chapterResult\": \"//li/a\",\n"
    "  \"useWebview\": true, \"adBlocker\": false, \"muliSources\": true, \"somethingNew\": {\"x\": [1, 2]}}";

// The base rule with the fields of overrides (a JSON object text) replaced; a null removes one.
QByteArray ruleText(const QByteArray& overrides = "{}") {
    nlohmann::ordered_json rule = nlohmann::ordered_json::parse(kBaseRule);
    const nlohmann::ordered_json changes = nlohmann::ordered_json::parse(overrides.toStdString());
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            rule.erase(key);
        else
            rule[key] = value;
    }
    return QByteArray::fromStdString(rule.dump());
}

Rule ruleOf(const QByteArray& overrides = "{}") {
    Rule rule;
    QString reason;
    if (!RuleFile::parse(ruleText(overrides), &rule, &reason))
        qFatal("base rule refused: %s", qPrintable(reason));
    return rule;
}

ServedReply html(const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8") {
    return ServedReply::text(body, type);
}

const QByteArray kSearchPage = "<html><body><a href=\"/decoy\">decoy</a><ul class=\"list\">"
                               "<li><h3>甲</h3><a href=\"/show/1\">看</a><img src=\"/c/1.jpg\"></li>"
                               "<li><h3>乙</h3><a href=\"http://other.example/show/2\">看</a></li>"
                               "<li><h3>丙</h3></li>"
                               "<li><h3>丁</h3><a href=\"javascript:alert(1)\">看</a></li>"
                               "</ul></body></html>";

const QByteArray kSeriesPage =
    "<html><body><div class=\"road\"><ul>"
    "<li><a href=\"/ep/1-1.html\">第1集</a></li><li><a href=\"/ep/1-2.html\">第2集</a></li>"
    "</ul></div><div class=\"road\">备用<ul><li><a href=\"ep/2-1.html\">第1集</a></li>"
    "</ul></div><div class=\"road\"><ul></ul></div></body></html>";

// A resolver stand-in: records its arguments and the proxy it was given beside itself, then does what
// body says.
QString writeResolver(const QString& dir, const QByteArray& body) {
    const QString path = dir + QStringLiteral("/lumora-resolve");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // Records how many arguments it got, the request line and the proxy.
    f.write("#!/bin/sh\n{ echo \"$#\"; head -n 1; echo \"proxy=$LUMORA_RESOLVE_PROXY\"; } > \"$0.args\"\n" +
            body + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A search list of n identical hits: large enough to make an expensive expression show.
QByteArray sameHits(int n) {
    return "<ul class=\"list\">" + QByteArray("<li><h3>x</h3><a href=\"/s\">x</a></li>").repeated(n);
}

} // namespace

class tst_Rules : public QObject {
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    Pages m_pages;
    QMutex m_mutex;

    NetContext net() const { return TestSupport::netVia(*m_server); }
    void serve(const Pages& pages) {
        QMutexLocker lock(&m_mutex);
        m_pages = pages;
        m_server->clearRequests();
    }
    int requestsUnder(const QByteArray& prefix) const {
        int n = 0;
        for (const ServedRequest& r : m_server->requests())
            n += r.path.startsWith(prefix) ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        m_server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) {
            QMutexLocker lock(&m_mutex);
            // Endless iframes: every level points one deeper.
            if (r.path.startsWith("/deep/")) {
                const int n = r.path.mid(6).toInt();
                return html("<iframe src=\"/deep/" + QByteArray::number(n + 1) + "\"></iframe>");
            }
            return m_pages.value(r.path, ServedReply::notFound());
        });
        QVERIFY(m_server->listen());
    }

    void check_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason"); // empty: accepted

        QTest::newRow("valid, unknown fields ignored") << ruleText() << QString();
        QTest::newRow("api as a number") << ruleText("{\"api\": 1}") << QString();
        QTest::newRow("missing field")
            << ruleText("{\"searchList\": null}") << QStringLiteral("缺少字段 searchList");
        QTest::newRow("xpath error") << ruleText("{\"searchName\": \"//h3[@\"}")
                                     << QStringLiteral("searchName 不是有效的 XPath");
        QTest::newRow("xpath nested deep")
            << ruleText("{\"searchName\": \"" + QByteArray(1500, '(') + "1" + QByteArray(1500, ')') + "\"}")
            << QStringLiteral("searchName 不是有效的 XPath");
        QTest::newRow("api too new") << ruleText("{\"api\": \"9\"}")
                                     << QStringLiteral("api 为 9，本程序只支持到 8");
        QTest::newRow("api too new as a number") << ruleText("{\"api\": 12}") << QStringLiteral("只支持到 8");
        QTest::newRow("api 8") << ruleText("{\"api\": \"8\"}") << QString();
        QTest::newRow("api missing") << ruleText("{\"api\": null}") << QString();
        QTest::newRow("api not a number") << ruleText("{\"api\": \"new\"}") << QStringLiteral("不是整数");
        QTest::newRow("type other than anime") << ruleText("{\"type\": \"1\"}") << QString();
        QTest::newRow("empty searchResult: the result itself")
            << ruleText("{\"searchResult\": \"\"}") << QString();
        QTest::newRow("the whole page as a road") << ruleText("{\"chapterRoads\": \"//\"}") << QString();
        QTest::newRow("union of self branches")
            << ruleText("{\"chapterResult\": \"/self::*[@class='a']/following-sibling::a[@class='b'] | "
                        "/self::*[@class='c']/following-sibling::a[@class='d']\"}")
            << QString();
        QTest::newRow("flags of later levels, deprecated as text")
            << ruleText("{\"api\": \"7\", \"adBlocker\": true, \"deprecated\": \"true\", "
                        "\"antiCrawlerConfig\": {\"enabled\": true, \"captchaType\": 1}}")
            << QString();
        QTest::newRow("verification expression broken")
            << ruleText("{\"antiCrawlerConfig\": {\"enabled\": true, \"captchaType\": 1, "
                        "\"captchaImage\": \"//img[@\"}}")
            << QStringLiteral("captchaImage 不是有效的 XPath");
        QTest::newRow("verification off: its expressions are not used")
            << ruleText("{\"antiCrawlerConfig\": {\"enabled\": false, \"captchaImage\": \"//img[@\"}}")
            << QString();
        QTest::newRow("verification detection by a broken pattern")
            << ruleText("{\"antiCrawlerConfig\": {\"enabled\": true, \"captchaType\": \"1\", "
                        "\"captchaDetectType\": 3, \"captchaDetectValue\": \"(\"}}")
            << QStringLiteral("captchaDetectValue 不是有效的正则表达式");
        QTest::newRow("a JSON source has no pages to read")
            << ruleText(
                   "{\"api\": \"8\", \"searchMode\": \"api\", \"chapterMode\": \"api\", "
                   "\"searchURL\": \"\", \"searchList\": \"\", \"searchName\": \"\", "
                   "\"searchResult\": \"\", \"chapterRoads\": \"\", \"chapterResult\": \"\", "
                   "\"searchApiConfig\": {\"request\": {\"url\": \"https://rules.example/api?q=@keyword\"}}, "
                   "\"chapterApiConfig\": {\"request\": {\"url\": \"https://rules.example/v/@source\"}, "
                   "\"episodesPath\": \"$.eps[*]\", \"episodeUrlPath\": \"$.url\"}}")
            << QString();
        QTest::newRow("pages without their expressions")
            << ruleText("{\"chapterRoads\": \"\"}") << QStringLiteral("缺少字段 chapterRoads");
        QTest::newRow("flag of another kind")
            << ruleText("{\"usePost\": {\"on\": true}}") << QStringLiteral("usePost 不是 true 或 false");
        QTest::newRow("searchURL file:") << ruleText("{\"searchURL\": \"file:///etc/passwd?@keyword\"}")
                                         << QStringLiteral("searchURL 不是");
        QTest::newRow("searchURL javascript:")
            << ruleText("{\"searchURL\": \"javascript:alert('@keyword')\"}")
            << QStringLiteral("searchURL 不是");
        QTest::newRow("searchURL without host")
            << ruleText("{\"searchURL\": \"http:///s?q=@keyword\"}") << QStringLiteral("searchURL 不是");
        QTest::newRow("baseURL ftp") << ruleText("{\"baseURL\": \"ftp://rules.example/\"}")
                                     << QStringLiteral("baseURL 不是");
        QTest::newRow("legacy parser")
            << ruleText("{\"api\": \"3\", \"useLegacyParser\": true}") << QString();
        QTest::newRow("field of another kind")
            << ruleText("{\"name\": [\"a\"]}") << QStringLiteral("name 不是文本");
        QTest::newRow("header with a line break")
            << ruleText("{\"userAgent\": \"a\\r\\nX-Evil: 1\"}") << QStringLiteral("控制字符");
        QTest::newRow("user agent that reads as a switch")
            << ruleText("{\"userAgent\": \"--renderer-cmd-prefix=/tmp/marker\"}")
            << QStringLiteral("以“-”开头");
        QTest::newRow("referer that reads as a switch")
            << ruleText("{\"referer\": \"--utility-cmd-prefix=/tmp/marker\"}") << QStringLiteral("以“-”开头");
        QTest::newRow("switch without a value")
            << ruleText("{\"userAgent\": \"-v\"}") << QStringLiteral("以“-”开头");
        QTest::newRow("header with a C1 control")
            << ruleText("{\"referer\": \"http://a.example/\\u0085\"}") << QStringLiteral("控制字符");
        QTest::newRow("header with an invisible character")
            << ruleText("{\"userAgent\": \"Mozilla\\u200b/5.0\"}") << QStringLiteral("不可显示");
        QTest::newRow("dashes inside, spaces, quotes and other scripts")
            << ruleText("{\"userAgent\": \"Mozilla/5.0 (X11) --no-sandbox \\\"q\\\" 'x'\", "
                        "\"referer\": \"http://a.example/播放?x=--single-process\"}")
            << QString();
        QTest::newRow("unknown encoding")
            << ruleText("{\"encoding\": \"no-such-code\"}") << QStringLiteral("不认识的编码");
        QTest::newRow("not an object") << QByteArray("[1, 2]") << QStringLiteral("不是 JSON 对象");
        QTest::newRow("broken json") << QByteArray("{\"name\": ") << QStringLiteral("不是有效的 JSON");
        QTest::newRow("nested") << QByteArray(100000, '[') + QByteArray(100000, ']')
                                << QStringLiteral("嵌套过深");
        QByteArray huge = ruleText();
        huge.insert(1, "\"pad\": \"" + QByteArray(50 * 1024 * 1024, 'x') + "\", ");
        QTest::newRow("50 MB") << huge << QStringLiteral("超过 1 MB");
    }
    void check() {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        Rule rule;
        QString why;
        const bool ok = RuleFile::parse(text, &rule, &why);
        QVERIFY2(ok == reason.isEmpty(), qPrintable(why));
        if (ok)
            QCOMPARE(rule.name, QStringLiteral("测试源"));
        else
            QVERIFY2(why.contains(reason), qPrintable(why));
    }

    void shareText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        const QByteArray json = ruleText();
        QTest::newRow("json itself") << QString::fromUtf8(json) << true;
        QTest::newRow("base64") << QString::fromLatin1(json.toBase64()) << true;
        QTest::newRow("base64 after a tag, wrapped")
            << QStringLiteral("rule:") + QString::fromLatin1(json.toBase64()).insert(40, QLatin1Char('\n'))
            << true;
        QTest::newRow("url-safe base64") << QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding |
                                                                              QByteArray::OmitTrailingEquals))
                                         << true;
        QTest::newRow("base64 of no json") << QString::fromLatin1(QByteArray("hello").toBase64()) << false;
        QTest::newRow("garbage") << QStringLiteral("这不是规则") << false;
        QTest::newRow("base64 of a bad rule")
            << QString::fromLatin1(ruleText("{\"api\": \"99\"}").toBase64()) << false;
    }
    void shareText() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        Rule rule;
        QString reason;
        QByteArray json;
        QCOMPARE(RuleFile::fromShareText(text, &rule, &reason, &json), ok);
        if (ok) {
            QCOMPARE(rule.name, QStringLiteral("测试源"));
            QVERIFY(RuleFile::parse(json, nullptr, nullptr));
        } else {
            QVERIFY(!reason.isEmpty());
        }
    }

    void versions() {
        QVERIFY(RuleFile::compareVersions(QStringLiteral("1.10"), QStringLiteral("1.9")) > 0);
        QCOMPARE(RuleFile::compareVersions(QStringLiteral("1"), QStringLiteral("1.0")), 0);
        QVERIFY(RuleFile::compareVersions(QStringLiteral("2.0.1"), QStringLiteral("10")) < 0);
        QVERIFY(RuleFile::compareVersions(QStringLiteral("99999999999999999999999"), QStringLiteral("9")) >
                0);
    }

    void search_data() {
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("sent"); // the query, or the POST body

        QTest::newRow("GET") << QByteArray("{}") << QByteArray("GET") << QByteArray("wd=%E7%8C%AB+1");
        QTest::newRow("POST")
            << QByteArray("{\"api\": \"2\", \"usePost\": true,\n"
                          "            \"searchURL\": \"http://rules.example/search?wd=@keyword&t=1\"}")
            << QByteArray("POST") << QByteArray("wd=%E7%8C%AB+1&t=1");
        QTest::newRow("the rule's own headers are the video's")
            << QByteArray(
                   "{\"api\": \"3\", \"userAgent\": \"RulePlayer/1\", \"referer\": \"http://ref.example/\"}")
            << QByteArray("GET") << QByteArray("wd=%E7%8C%AB+1");
    }
    void search() {
        QFETCH(QByteArray, overrides);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, sent);
        serve({{"/search", html(kSearchPage)}});
        const RuleAdapter adapter(ruleOf(overrides), net(), QString());

        const QList<SearchItem> items =
            adapter.parseSearchResult(CrawlUtil::parseJson(adapter.search(QStringLiteral("猫 1"))));
        QCOMPARE(items.size(), 2);
        // Inner expressions are read within each result, so the decoy link before the list never wins.
        QCOMPARE(items.at(0).title, QStringLiteral("甲"));
        QCOMPARE(items.at(0).url, QStringLiteral("http://rules.example/show/1"));
        QCOMPARE(items.at(0).cover, QStringLiteral("http://rules.example/c/1.jpg"));
        QCOMPARE(items.at(1).url, QStringLiteral("http://other.example/show/2"));
        QCOMPARE(items.at(1).cover, QString());

        const ServedRequest r = m_server->requests().last();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, QByteArray("/search"));
        QCOMPARE(method == "POST" ? r.body : r.query, sent);
        // Pages are asked for as a browser on the site asks: its address as referer, a browser's agent.
        QCOMPARE(r.header("Referer"), QByteArray("http://rules.example/"));
        QCOMPARE(r.header("User-Agent"), QByteArray(RuleAdapter::DEFAULT_UA));
        if (method == "POST")
            QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        const RuleAdapter::SearchPage read = adapter.readSearchPage(kSearchPage, "text/html");
        QCOMPARE(read.skipped.size(), 2);
        QVERIFY(read.skipped.at(0).contains(QStringLiteral("没有链接")));
        QVERIFY(read.skipped.at(1).contains(QStringLiteral("javascript:")));
    }

    // Expressions as rule authors write them, and how they are read.
    void readAsWritten_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        QTest::newRow("descendants of the node") << "//a"
                                                 << ".//a";
        QTest::newRow("child of the node") << "/a"
                                           << "./a";
        QTest::newRow("already relative") << ".//a"
                                          << ".//a";
        QTest::newRow("plain step") << "h3/a"
                                    << "h3/a";
        QTest::newRow("the node itself") << "//"
                                         << ".";
        QTest::newRow("empty: the node itself") << ""
                                                << ".";
        QTest::newRow("text() names its element") << "//div[2]/text()"
                                                  << ".//div[2]";
        QTest::newRow("text() of any descendant") << "//h3//text()"
                                                  << ".//h3";
        QTest::newRow("text() alone") << "text()"
                                      << ".";
        QTest::newRow("@href names its element") << ".//div/a/@href"
                                                 << ".//div/a";
        QTest::newRow("other attributes stay") << "//img/@src"
                                               << ".//img/@src";
        QTest::newRow("union, each branch from the node")
            << "/self::*[@class='a']/following-sibling::a[@class='b'] | //li[@x='|']"
            << "./self::*[@class='a']/following-sibling::a[@class='b'] | .//li[@x='|']";
        QTest::newRow("bar inside a predicate") << "//a[@t='x' or (1|2)]"
                                                << ".//a[@t='x' or (1|2)]";
        QTest::newRow("spaces around") << "  //a   "
                                       << ".//a";
        QTest::newRow("a union with an empty branch stays broken") << "//a |"
                                                                   << ".//a | ";
    }
    void readAsWritten() {
        QFETCH(QString, written);
        QFETCH(QString, read);
        QCOMPARE(HtmlPage::relative(written), read);
        QCOMPARE(HtmlPage::compiles(HtmlPage::relative(written)), !read.endsWith(QLatin1Char(' ')));
    }

    // Pages laid out like real sites, read with the features the shared rules use: in this process and
    // through the helper, which must agree.
    void pagesAsAuthorsMeantThem_data() {
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<QStringList>("hits");     // name=link
        QTest::addColumn<QStringList>("episodes"); // road: name=link, ...
        const QByteArray cards = "{\"searchList\": \"//div[@class='module-card-item']\", "
                                 "\"searchName\": \"//div[2]/text()\", "
                                 "\"searchResult\": \".//div[@class='module-card-item-title']/a/@href\"}";
        QTest::newRow("text() name, @href link, union of self branches")
            << QByteArray(cards).replace("}",
                                         ", \"chapterRoads\": \"//div[@class='anthology']/div\", "
                                         "\"chapterResult\": \"/self::*[@class='line_button1']/following-"
                                         "sibling::a[@class='circuit_switch1'] | /self::*[@class='line_"
                                         "button2']/following-sibling::a[@class='circuit_switch2']\"}")
            << QStringList{QStringLiteral("第一季 2023=http://rules.example/detail/1.html"),
                           QStringLiteral("第二季 2024=http://rules.example/detail/2.html")}
            << QStringList{QStringLiteral("线路一: 第01集=http://rules.example/play/1-1.html, "
                                          "第02集=http://rules.example/play/1-2.html"),
                           QStringLiteral("线路二: 第01集=http://rules.example/play/2-1.html")};
        QTest::newRow("tbody as the browser builds it, the whole page as a road, https kept")
            << QByteArray("{\"baseURL\": \"https://rules.example/\", "
                          "\"searchList\": \"//table[@class='list']/tbody/tr\", \"searchName\": \"//a\", "
                          "\"searchResult\": \"//a\", \"chapterRoads\": \"//\", "
                          "\"chapterResult\": \"//a[contains(@class,'circuit_switch')]\"}")
            << QStringList{QStringLiteral("表格里的番=https://rules.example/detail/9.html")}
            << QStringList{QStringLiteral("线路1: 第01集=https://rules.example/play/1-1.html, "
                                          "第02集=https://rules.example/play/1-2.html, "
                                          "第01集=https://rules.example/play/2-1.html")};
        QTest::newRow("the result is the link itself")
            << QByteArray("{\"searchList\": \"//a[contains(@href,'/detail/')]\", \"searchName\": \"\", "
                          "\"searchResult\": \"\", \"chapterRoads\": \"//div[@class='anthology']\", "
                          "\"chapterResult\": \"//a\"}")
            << QStringList{QStringLiteral("甲=http://rules.example/detail/1.html"),
                           QStringLiteral("乙=http://rules.example/detail/2.html"),
                           QStringLiteral("表格里的番=http://rules.example/detail/9.html")}
            << QStringList{QStringLiteral("线路1: 第01集=http://rules.example/play/1-1.html, "
                                          "第02集=http://rules.example/play/1-2.html, "
                                          "第01集=http://rules.example/play/2-1.html")};
    }
    void pagesAsAuthorsMeantThem() {
        QFETCH(QByteArray, overrides);
        QFETCH(QStringList, hits);
        QFETCH(QStringList, episodes);
        const QByteArray search =
            "<!DOCTYPE html><html><head><title>搜索</title></head><body><a href=\"/ad.html\">广告</a>"
            "<div class=\"module-items\">"
            "<div class=\"module-card-item\"><div class=\"module-card-item-title\">"
            "<a href=\"/detail/1.html\"><strong>甲</strong></a></div><div>第一季 "
            "<span>2023</span></div></div>"
            "<div class=\"module-card-item\"><div class=\"module-card-item-title\">"
            "<a href=\"/detail/2.html\"><strong>乙</strong></a></div><div>第二季\n "
            "<span>2024</span></div></div>"
            "</div><table class=\"list\"><tr><td><a "
            "href=\"http://rules.example/detail/9.html\">表格里的番</a>"
            "</td></tr></table></body></html>";
        const QByteArray series =
            "<!DOCTYPE html><html><body><div class=\"anthology\">"
            "<div class=\"line_button1\">线路一</div>"
            "<a class=\"circuit_switch1\" href=\"/play/1-1.html\"> 第 01 集\n</a>"
            "<a class=\"circuit_switch1\" href=\"/play/1-2.html\">第02集</a>"
            "<div class=\"line_button2\">线路二</div>"
            "<a class=\"circuit_switch2\" href=\"/play/2-1.html\">第01集</a></div></body></html>";
        const RuleAdapter adapter(ruleOf(overrides), net(), QString());
        for (const QString& program : {QString(), QStringLiteral(LUMORA_EXTRACT)}) {
            ExtractProcess::setProgram(program, 120000);
            const auto inProcess = qScopeGuard([] { ExtractProcess::setProgram(QString()); });
            QStringList found;
            for (const RuleAdapter::Hit& hit : adapter.readSearchPage(search, "text/html").hits)
                found << hit.title + QLatin1Char('=') + hit.url;
            QCOMPARE(found, hits);
            QStringList roads;
            for (const RuleAdapter::Road& road : adapter.readRoads(series, "text/html")) {
                QStringList names;
                for (const auto& episode : road.second)
                    names << episode.first + QLatin1Char('=') + episode.second;
                roads << road.first + QStringLiteral(": ") + names.join(QStringLiteral(", "));
            }
            QCOMPARE(roads, episodes);
        }
    }

    // What a rule uses of the later levels is said, and what the program lacks is said on use.
    void levels() {
        const Rule plain = ruleOf();
        QCOMPARE(RuleFile::displayName(plain), QStringLiteral("测试源"));
        QCOMPARE(RuleFile::features(plain), QStringList{QStringLiteral("api 级别：1")});

        const Rule later =
            ruleOf("{\"api\": \"8\", \"usePost\": true, \"adBlocker\": true, \"deprecated\": true, "
                   "\"antiCrawlerConfig\": {\"enabled\": true}, \"chapterMode\": \"api\", "
                   "\"chapterRoads\": \"\", \"chapterResult\": \"\", \"chapterApiConfig\": {\"request\": "
                   "{\"url\": \"/v/@source\"}, \"episodesPath\": \"$[*]\", \"episodeUrlPath\": \"$.u\"}}");
        QCOMPARE(RuleFile::displayName(later), QStringLiteral("测试源（已停用）"));
        const QString features = RuleFile::features(later).join(QLatin1Char('\n'));
        for (const char* expected :
             {"api 级别：8", "usePost", "adBlocker", "antiCrawlerConfig", "chapterMode", "已停用"})
            QVERIFY2(features.contains(QString::fromUtf8(expected)), qPrintable(features));

        // The rule's verification page ends the search with what the window offers verification for.
        serve({{"/search", html("<html><body><img class=\"captcha\" src=\"/c.png\"></body></html>")}});
        const RuleAdapter guarded(
            ruleOf("{\"api\": \"6\", \"antiCrawlerConfig\": {\"enabled\": true, "
                   "\"captchaType\": 1, \"captchaImage\": \"//img[@class='captcha']\"}}"),
            net(), QString());
        try {
            guarded.search(QStringLiteral("猫"));
            QFAIL("a verification page read as results");
        } catch (const Failure& f) {
            QCOMPARE(f.message(), RuleAdapter::needsVerification());
        }
        // A rule that wants its ads cut lacks nothing: the cut happens when an episode plays.
        serve({{"/show/1", html(kSeriesPage)}});
        const RuleAdapter ads(ruleOf("{\"api\": \"5\", \"adBlocker\": true}"), net(), QString());
        QStringList said;
        ads.roads([&said](const QString& line) { said << line; },
                  QStringLiteral("http://rules.example/show/1"));
        QVERIFY2(said.filter(QStringLiteral("adBlocker")).isEmpty(),
                 qPrintable(said.join(QLatin1Char('\n'))));
    }

    void roads() {
        serve({{"/show/1", html(kSeriesPage)}});
        const RuleAdapter adapter(ruleOf(), net(), QString());
        const QList<RuleAdapter::Road> roads =
            adapter.roads(nullptr, QStringLiteral("http://rules.example/show/1"));
        // The empty third road is left out; a road's own label names it.
        QCOMPARE(roads.size(), 2);
        QCOMPARE(roads.at(0).first, QStringLiteral("线路1"));
        QCOMPARE(roads.at(1).first, QStringLiteral("备用"));
        QCOMPARE(roads.at(0).second.size(), 2);
        QCOMPARE(roads.at(0).second.value(2),
                 qMakePair(QStringLiteral("第2集"), QStringLiteral("http://rules.example/ep/1-2.html")));
        QCOMPARE(roads.at(1).second.value(1).second, QStringLiteral("http://rules.example/ep/2-1.html"));
        QCOMPARE(adapter.detail(nullptr, QStringLiteral("http://rules.example/show/1")), roads.at(0).second);

        serve({{"/show/2", html("<html><body>下架了</body></html>")}});
        QVERIFY_EXCEPTION_THROWN(adapter.detail(nullptr, QStringLiteral("http://rules.example/show/2")),
                                 Failure);
    }

    void manyMatches() {
        const RuleAdapter adapter(ruleOf(), net(), QString());
        QByteArray list = "<ul class=\"list\">";
        QByteArray road = "<div class=\"road\"><ul>";
        for (int i = 0; i < 100000; ++i) {
            list += "<li><h3>" + QByteArray::number(i) + "</h3><a href=\"/s/" + QByteArray::number(i) +
                    "\">x</a></li>";
            road += "<li><a href=\"/e/" + QByteArray::number(i) + "\">" + QByteArray::number(i) + "</a></li>";
        }
        const RuleAdapter::SearchPage page = adapter.readSearchPage(list + "</ul>", "text/html");
        QCOMPARE(page.hits.size(), HtmlPage::kMaxResults);
        QVERIFY(page.capped);
        QVERIFY(page.skipped.last().contains(QString::number(HtmlPage::kMaxResults)));
        const QList<RuleAdapter::Road> roads = adapter.readRoads(road + "</ul></div>", "text/html");
        QCOMPARE(roads.first().second.size(), HtmlPage::kMaxEpisodes);
        QCOMPARE(adapter.readSearchPage("<p>nothing</p>", "text/html").hits.size(), 0);
    }

    // Pages that must end in a bounded result or a failure line, never a crash or a hang, read as the
    // program reads them: in the helper, which is stopped at its time limit.
    void hostilePages_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("failure"); // empty: read
        const QByteArray list = sameHits(50000);
        // Tree construction checks the open elements at every tag: minutes for a tree this deep.
        QTest::newRow("nested 200,000 deep") << QByteArray("<div>").repeated(200000) << QByteArray("{}")
                                             << 3000 << QStringLiteral("页面解析超时");
        // The parser's own release of this tree would recurse 300,000 levels.
        QTest::newRow("tables nested in tables 100,000 deep")
            << QByteArray("<table><tr><td>").repeated(100000) << QByteArray("{}") << 120000 << QString();
        QTest::newRow("5 MB of unclosed tags")
            << QByteArray("<a href=\"/x").repeated(500000) << QByteArray("{}") << 120000 << QString();
        QTest::newRow("binary") << QByteArray("\0\xff\xfe<\0ul>\x80").repeated(100000) << QByteArray("{}")
                                << 120000 << QString();
        QStringList branches;
        for (int i = 0; i < 100; ++i)
            branches << QStringLiteral("//li[%1]").arg(i + 1);
        QTest::newRow("union of 100 branches")
            << list
            << QByteArray("{\"searchName\": \"" + branches.join(QStringLiteral(" | ")).toUtf8() + "\"}")
            << 120000 << QString();
        QTest::newRow("expression that would take forever")
            << list << QByteArray("{\"searchName\": \"//h3[count(following::*) > 0]\"}") << 120000
            << QStringLiteral("XPath 运算过久");
    }
    void hostilePages() {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, overrides);
        QFETCH(int, timeoutMs);
        QFETCH(QString, failure);
        const RuleAdapter adapter(ruleOf(overrides), net(), QString());
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT), timeoutMs);
        const auto inProcess = qScopeGuard([] { ExtractProcess::setProgram(QString()); });
        try {
            adapter.readSearchPage(page, "text/html");
            adapter.readRoads(page, "text/html");
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        } catch (const Failure& f) {
            QVERIFY2(!failure.isEmpty() && f.message().contains(failure), qPrintable(f.message()));
        }
    }

    // In the program, pages are read by lumora-extract, which is stopped at its time limit: an
    // expression whose node-set merges cost minutes (no operation count sees them) ends in its
    // failure line, and an ordinary page reads as it does in this process.
    void pagesReadApart_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("failure");
        const QByteArray list = sameHits(40000);
        QTest::newRow("ordinary page")
            << QStringLiteral(LUMORA_EXTRACT) << kSearchPage << QByteArray("{}") << 120000 << QString();
        QTest::newRow("merges that outlast the limit")
            << QStringLiteral(LUMORA_EXTRACT) << list << QByteArray("{\"searchList\": \"count(//*//*)\"}")
            << 2000 << QStringLiteral("页面解析超时");
        QTest::newRow("expression failing on the page")
            << QStringLiteral(LUMORA_EXTRACT) << kSearchPage << QByteArray("{\"searchName\": \"nothere()\"}")
            << 120000 << QStringLiteral("XPath 无效");
        QTest::newRow("program missing")
            << QStringLiteral("/nonexistent/lumora-extract") << kSearchPage << QByteArray("{}") << 120000
            << QStringLiteral("无法启动 lumora-extract");
    }
    void pagesReadApart() {
        QFETCH(QString, program);
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, overrides);
        QFETCH(int, timeoutMs);
        QFETCH(QString, failure);
        const RuleAdapter adapter(ruleOf(overrides), net(), QString());
        ExtractProcess::setProgram(program, timeoutMs);
        const auto inProcess = qScopeGuard([] { ExtractProcess::setProgram(QString()); });
        try {
            const RuleAdapter::SearchPage apart = adapter.readSearchPage(page, "text/html");
            const QList<RuleAdapter::Road> roadsApart = adapter.readRoads(kSeriesPage, "text/html");
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            ExtractProcess::setProgram(QString());
            const RuleAdapter::SearchPage here = adapter.readSearchPage(page, "text/html");
            QCOMPARE(apart.hits.size(), here.hits.size());
            for (int i = 0; i < here.hits.size(); ++i) {
                QCOMPARE(apart.hits.at(i).title, here.hits.at(i).title);
                QCOMPARE(apart.hits.at(i).url, here.hits.at(i).url);
                QCOMPARE(apart.hits.at(i).cover, here.hits.at(i).cover);
            }
            QCOMPARE(apart.skipped, here.skipped);
            QCOMPARE(apart.capped, here.capped);
            QCOMPARE(roadsApart, adapter.readRoads(kSeriesPage, "text/html"));
        } catch (const Failure& f) {
            QVERIFY2(!failure.isEmpty() && f.message().contains(failure), qPrintable(f.message()));
        }
    }

    // A search page is the rule's verification page by its detection value (XPath, text, a pattern
    // without regard to case and across lines), else by its image or button; never with the switch off.
    void challengeDetected_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("detected");
        const QByteArray image = "\"captchaImage\": \"//img[@id='cap']\", \"captchaButton\": \"//button\"";
        QTest::newRow("by the image") << "{\"enabled\": true, \"captchaType\": 1, " + image + "}" << true;
        QTest::newRow("switched off") << "{\"enabled\": false, \"captchaType\": 1, " + image + "}" << false;
        QTest::newRow("by the button")
            << QByteArray("{\"enabled\": true, \"captchaType\": 2, \"captchaButton\": \"//form/button\"}")
            << true;
        QTest::newRow("XPath value")
            << "{\"enabled\": true, \"captchaType\": 1, " + image +
                   ", \"captchaDetectType\": 1, \"captchaDetectValue\": \"//div[@class='gate']\"}"
            << true;
        QTest::newRow("XPath value that does not match, image ignored")
            << "{\"enabled\": true, \"captchaType\": 1, " + image +
                   ", \"captchaDetectType\": 1, \"captchaDetectValue\": \"//div[@class='none']\"}"
            << false;
        QTest::newRow("text contained")
            << QByteArray(
                   "{\"enabled\": true, \"captchaDetectType\": 2, \"captchaDetectValue\": \"人机验证\"}")
            << true;
        QTest::newRow("pattern across lines, any case")
            << QByteArray("{\"enabled\": true, \"captchaDetectType\": 3, \"captchaDetectValue\": "
                          "\"GATE.*人机\"}")
            << true;
        QTest::newRow("nothing to detect by") << QByteArray("{\"enabled\": true}") << false;
    }
    void challengeDetected() {
        QFETCH(QByteArray, config);
        QFETCH(bool, detected);
        const QByteArray page =
            "<html><body><div class=\"gate\">\n<p>人机验证</p><form><img id=\"cap\" "
            "src=\"/c.png\"><input name=\"c\"><button>go</button></form></div></body></html>";
        const Rule rule = ruleOf("{\"antiCrawlerConfig\": " + config + "}");
        for (const QString& program : {QString(), QStringLiteral(LUMORA_EXTRACT)}) {
            ExtractProcess::setProgram(program);
            const auto inProcess = qScopeGuard([] { ExtractProcess::setProgram(QString()); });
            const RuleReader::SearchPage read = ExtractProcess::searchPage(rule, page, "text/html");
            QCOMPARE(read.challenged, detected);
            QVERIFY(!detected || read.hits.isEmpty());
        }
    }

    // What a passed verification left goes only where a browser would send it; a cookie no header
    // can carry is left out; they are kept per rule name and host, for the user alone.
    void keptCookies() {
        const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
        const QJsonObject json =
            QJsonDocument::fromJson(
                "{\"userAgent\": \"UA (X11; Linux)\", \"cookies\": ["
                "{\"name\": \"host\", \"value\": \"1\", \"domain\": \"www.a.example\", "
                "\"path\": \"/\"},"
                "{\"name\": \"wide\", \"value\": \"2\", \"domain\": \".a.example\", \"path\": "
                "\"/\", \"expiresMs\": " +
                QByteArray::number(future) +
                "},"
                "{\"name\": \"deep\", \"value\": \"3\", \"domain\": \"www.a.example\", "
                "\"path\": \"/play\"},"
                "{\"name\": \"tls\", \"value\": \"4\", \"domain\": \"www.a.example\", "
                "\"path\": \"/\", \"secure\": true},"
                "{\"name\": \"old\", \"value\": \"5\", \"domain\": \"www.a.example\", "
                "\"path\": \"/\", \"expiresMs\": 1000},"
                "{\"name\": \"bad\", \"value\": \"x\\r\\nSet: 1\", \"domain\": "
                "\"www.a.example\"},"
                "{\"name\": \"a;b\", \"value\": \"6\", \"domain\": \"www.a.example\"}]}")
                .object();
        const RuleCookies kept = RuleCookies::fromJson(json);
        QCOMPARE(kept.userAgent, QByteArray("UA (X11; Linux)"));
        QCOMPARE(kept.cookies.size(), 5);
        QCOMPARE(kept.headerFor(QUrl(QStringLiteral("http://www.a.example/s?q=1"))),
                 QByteArray("host=1; wide=2"));
        QCOMPARE(kept.headerFor(QUrl(QStringLiteral("https://www.a.example/play/1.html"))),
                 QByteArray("host=1; wide=2; deep=3; tls=4"));
        QCOMPARE(kept.headerFor(QUrl(QStringLiteral("http://img.a.example/"))), QByteArray("wide=2"));
        QCOMPARE(kept.headerFor(QUrl(QStringLiteral("http://evil-a.example/"))), QByteArray());

        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("user data"));
        UserPaths::Environment env = UserPaths::Environment::ofProcess();
        env.workingDir = env.programDir = home.path();
        const UserPaths before = UserPaths::current();
        UserPaths::setCurrent(UserPaths::locate(env));
        const auto restore = qScopeGuard([&before] { UserPaths::setCurrent(before); });
        QVERIFY(UserPaths::current().portable());
        Rule rule = ruleOf();
        QString error;
        QVERIFY2(kept.save(rule, &error), qPrintable(error));
        QCOMPARE(RuleCookies::of(rule).cookies.size(), 5);
        QCOMPARE(QFileInfo(QFileInfo(RuleCookies::fileOf(rule)).path()).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
        Rule update = rule;
        update.version = QStringLiteral("2.0");
        QCOMPARE(RuleCookies::of(update).cookies.size(), 5);
        Rule other = rule;
        other.name = QStringLiteral("别的源");
        QVERIFY(RuleCookies::of(other).isEmpty());
        RuleCookies::forget(rule);
        QVERIFY(RuleCookies::of(rule).isEmpty());

        // Names that differ only by case are two rules, kept apart. What was kept for both under
        // the lower-cased name is still read, and removing one rule leaves what the other reads.
        Rule upper = rule;
        upper.name = QStringLiteral("MySite");
        Rule lower = rule;
        lower.name = QStringLiteral("mysite");
        QVERIFY(RuleCookies::fileOf(upper) != RuleCookies::fileOf(lower));
        QCOMPARE(RuleCookies::legacyFileOf(upper), RuleCookies::fileOf(lower));
        QVERIFY2(kept.save(lower, &error), qPrintable(error));
        QCOMPARE(RuleCookies::of(upper).cookies.size(), 5);
        RuleBook book(home.filePath(QStringLiteral("rules")), Sources::reservedNames());
        for (const char* name : {"MySite", "mysite"}) {
            const QByteArray overrides = QByteArray("{\"name\": \"") + name + "\"}";
            QCOMPARE(book.save(ruleOf(overrides), ruleText(overrides), false, &error),
                     RuleBook::SaveResult::Saved);
        }
        QVERIFY(book.remove(QStringLiteral("mysite")));
        QCOMPARE(RuleCookies::of(upper).cookies.size(), 5);
        RuleCookies mine;
        mine.userAgent = "Mine";
        QVERIFY2(mine.save(upper, &error), qPrintable(error));
        QCOMPARE(RuleCookies::of(upper).userAgent, QByteArray("Mine"));
        QVERIFY(book.remove(QStringLiteral("MySite")));
        QVERIFY(!QFile::exists(RuleCookies::fileOf(upper)));
        QVERIFY(!QFile::exists(RuleCookies::fileOf(lower)));
    }

    // Helpers stay warm between pages: the next page goes to the same one; one that ended while it
    // waited is replaced without a failure; one stopped at its time limit is not asked again.
    void warmHelpers() {
        const RuleAdapter adapter(ruleOf(), net(), QString());
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT), 120000);
        const auto inProcess = qScopeGuard([] { ExtractProcess::setProgram(QString()); });
        const int hits = adapter.readSearchPage(kSearchPage, "text/html").hits.size();
        QVERIFY(hits > 0);
        const QList<qint64> warm = ExtractProcess::warmHelpers();
        QCOMPARE(warm.size(), 1);
        QCOMPARE(adapter.readSearchPage(kSearchPage, "text/html").hits.size(), hits);
        QCOMPARE(ExtractProcess::warmHelpers(), warm);

        QCOMPARE(::kill(pid_t(warm.first()), SIGKILL), 0);
        QTRY_VERIFY(!TestSupport::processAlive(warm.first()));
        QCOMPARE(adapter.readSearchPage(kSearchPage, "text/html").hits.size(), hits);
        const QList<qint64> replaced = ExtractProcess::warmHelpers();
        QCOMPARE(replaced.size(), 1);
        QVERIFY(replaced != warm);

        // A time limit the ordinary page never nears, even under the sanitizers.
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT), 5000);
        QCOMPARE(adapter.readSearchPage(kSearchPage, "text/html").hits.size(), hits);
        QCOMPARE(ExtractProcess::warmHelpers().size(), 1);
        const RuleAdapter slow(ruleOf("{\"searchList\": \"count(//*//*)\"}"), net(), QString());
        try {
            slow.readSearchPage(sameHits(40000), "text/html");
            QFAIL("read");
        } catch (const Failure& f) {
            QVERIFY2(f.message().contains(QStringLiteral("页面解析超时")), qPrintable(f.message()));
        }
        QVERIFY(ExtractProcess::warmHelpers().isEmpty());
        QCOMPARE(adapter.readSearchPage(kSearchPage, "text/html").hits.size(), hits);
        QCOMPARE(ExtractProcess::warmHelpers().size(), 1);
    }

    // An episode page read by the helper answers as one read here; a page that needs more memory than
    // the helper is given ends in its own failure line.
    void episodePagesReadApart_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("frames");
        QTest::addColumn<QStringList>("found"); // the media address or the frames; empty: a failure
        QTest::addColumn<int>("memoryMiB");
        QTest::addColumn<QString>("failure");
        const int limit = ExtractProcess::kMemoryLimitMiB;
        QTest::newRow("address in the text")
            << QByteArray("<script>var u=\"https:\\/\\/cdn.example\\/v\\/1.m3u8\";</script>")
            << QByteArray("text/html") << true << QStringList{QStringLiteral("https://cdn.example/v/1.m3u8")}
            << limit << QString();
        QByteArray frames = "<iframe></iframe>";
        QStringList listed;
        for (int i = 1; i <= 9; ++i) {
            frames +=
                "<div><IFRAME class=x SRC=\" /f/" + QByteArray::number(i) + "?a=1&amp;b=2 \"></iframe></div>";
            if (i < 8)
                listed << QStringLiteral("http://rules.example/f/%1?a=1&b=2").arg(i);
        }
        QTest::newRow("the first eight frames")
            << frames << QByteArray("text/html") << true << listed << limit << QString();
        QTest::newRow("frames not wanted")
            << frames << QByteArray("text/html") << false << QStringList() << limit << QString();
        QTest::newRow("page in its declared encoding")
            << QByteArray("<meta charset=\"gbk\"><iframe src=\"/\xb2\xa5\xb7\xc5\"></iframe>")
            << QByteArray("text/html") << true
            << QStringList{QStringLiteral("http://rules.example/%E6%92%AD%E6%94%BE")} << limit << QString();
#ifdef LUMORA_SANITIZED
        // The sanitized helper streams a tag at a time far more slowly: a smaller page makes the same point.
        const QByteArray tags = QByteArray("<p>").repeated(8 * 1024 * 1024 / 3 - 20);
#else
        const QByteArray tags = QByteArray("<p>").repeated(64 * 1024 * 1024 / 3 - 20);
#endif
        QTest::newRow("megabytes of tags, frame at the end")
            << tags + "<iframe src=\"/end\">" << QByteArray("text/html") << true
            << QStringList{QStringLiteral("http://rules.example/end")} << limit << QString();
        QTest::newRow("more text than the memory given")
            << QByteArray("\\/").repeated(32 * 1024 * 1024) << QByteArray("text/html") << true
            << QStringList() << 256 << QStringLiteral("页面过大，解析所需内存超过上限（256 MB）");
    }
    void episodePagesReadApart() {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, frames);
        QFETCH(QStringList, found);
        QFETCH(int, memoryMiB);
        QFETCH(QString, failure);
        const QString url = QStringLiteral("http://rules.example/ep/1.html");
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT), 120000, memoryMiB);
        const auto inProcess = qScopeGuard([] { ExtractProcess::setProgram(QString()); });
        try {
            const EpisodePage::PageRead apart = ExtractProcess::episodePage(url, page, contentType, frames);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(apart.media.isEmpty() ? apart.frames : QStringList{apart.media}, found);
            const EpisodePage::PageRead here = EpisodePage::readPage(url, page, contentType, frames);
            QCOMPARE(apart.media, here.media);
            QCOMPARE(apart.frames, here.frames);
        } catch (const Failure& f) {
            QVERIFY2(!failure.isEmpty() && f.message() == failure, qPrintable(f.message()));
        }
    }

    // The limit holds where a page really needs more: a rule's search page of millions of tags makes
    // a tree of gigabytes.
    void searchPageBeyondTheMemoryLimit() {
#ifdef LUMORA_SANITIZED
        QSKIP("the sanitizers record a stack for each of the parse's millions of allocations, which "
              "outlasts any time limit before the resident-size limit is reached; the 256 MB row of "
              "episodePagesReadApart covers that limit");
#endif
        const RuleAdapter adapter(ruleOf(), net(), QString());
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT), 120000);
        const auto inProcess = qScopeGuard([] { ExtractProcess::setProgram(QString()); });
        try {
            adapter.readSearchPage(QByteArray("<p>").repeated(64 * 1024 * 1024 / 3), "text/html");
            QFAIL("read");
        } catch (const Failure& f) {
            QCOMPARE(f.message(), QStringLiteral("页面过大，解析所需内存超过上限（%1 MB）")
                                      .arg(ExtractProcess::kMemoryLimitMiB));
        }
    }

    void encoding_data() {
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("readable");

        QTest::newRow("undeclared, rule says GBK")
            << QByteArray("{\"encoding\": \"GBK\"}") << QByteArray() << QByteArray("text/html") << true;
        QTest::newRow("undeclared, no rule encoding")
            << QByteArray("{}") << QByteArray() << QByteArray("text/html") << false;
        QTest::newRow("declared in the page") << QByteArray("{}")
                                              << QByteArray("<meta http-equiv=\"Content-Type\" "
                                                            "content=\"text/html; charset=gb2312\">")
                                              << QByteArray("text/html") << true;
        QTest::newRow("declared in the reply beats the rule")
            << QByteArray("{\"encoding\": \"Big5\"}") << QByteArray() << QByteArray("text/html; charset=GBK")
            << true;
    }
    void encoding() {
        QFETCH(QByteArray, overrides);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, readable);
        const QByteArray page = "<html><head>" + head + "</head><body><ul class=\"list\"><li><h3>" +
                                QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("猫和老鼠")) +
                                "</h3><a href=\"/s/1\">x</a></li></ul></body></html>";
        const RuleAdapter adapter(ruleOf(overrides), net(), QString());
        const RuleAdapter::SearchPage read = adapter.readSearchPage(page, contentType);
        QCOMPARE(read.hits.size(), 1);
        QCOMPARE(read.hits.first().title == QStringLiteral("猫和老鼠"), readable);
    }

    void mediaIn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << QStringLiteral("var a='https://cdn.example/v/1.m3u8';")
                               << QStringLiteral("https://cdn.example/v/1.m3u8");
        QTest::newRow("escaped slashes") << QStringLiteral("{\"url\":\"http:\\/\\/cdn.example\\/v\\/2.mp4\"}")
                                         << QStringLiteral("http://cdn.example/v/2.mp4");
        QTest::newRow("with query, next parameter dropped")
            << QStringLiteral("/p?url=https://cdn.example/a.flv?k=1&t=2\" x")
            << QStringLiteral("https://cdn.example/a.flv?k=1&t=2");
        QTest::newRow("inner of a player address")
            << QStringLiteral("https://player.example/?url=https://cdn.example/3.m3u8&autoplay=1")
            << QStringLiteral("https://cdn.example/3.m3u8");
        QTest::newRow("percent-encoded url=") << QStringLiteral("/jx?url=https%3A%2F%2Fcdn.example%2F4.mp4")
                                              << QStringLiteral("https://cdn.example/4.mp4");
        QTest::newRow("not an extension") << QStringLiteral("https://cdn.example/5.mp4v") << QString();
        QTest::newRow("other scheme") << QStringLiteral("file:///etc/6.mp4 ftp://x/7.m3u8") << QString();
        QTest::newRow("no host") << QStringLiteral("http:///8.mp4") << QString();
        QTest::newRow("many openings, no address")
            << QStringLiteral("http").repeated(100000) + QStringLiteral(".mp4") << QString();
        QTest::newRow("the whole text")
            << QStringLiteral("HTTPS://cdn.example/v/9.MP4") << QStringLiteral("HTTPS://cdn.example/v/9.MP4");
        QTest::newRow("query up to the end of the text")
            << QStringLiteral("x=https://cdn.example/10.m3u8?k=1")
            << QStringLiteral("https://cdn.example/10.m3u8?k=1");
        QTest::newRow("extension cut off by the end of the text")
            << QStringLiteral("https://cdn.example/11.m3") << QString();
        QTest::newRow("the first of several that is an address")
            << QStringLiteral("http:///1.mp4 https://cdn.example/12.mp4v https://cdn.example/13.flv "
                              "https://cdn.example/14.mp4")
            << QStringLiteral("https://cdn.example/13.flv");
        QTest::newRow("extensions back to back") << QStringLiteral("https://cdn.example/15.mp4.m3u8")
                                                 << QStringLiteral("https://cdn.example/15.mp4");
        QTest::newRow("address in the query of a broken one")
            << QStringLiteral("http:///16.mp4?u=https://cdn.example/17.flv?k=1&t=2 x")
            << QStringLiteral("https://cdn.example/17.flv?k=1&t=2");
        QTest::newRow("long run before the opening")
            << QStringLiteral("a").repeated(5000) + QStringLiteral("https://cdn.example/18.mp4")
            << QStringLiteral("https://cdn.example/18.mp4");
        QTest::newRow("opening too far before its extension")
            << QStringLiteral("https://cdn.example/") + QStringLiteral("p").repeated(2100) +
                   QStringLiteral(".mp4")
            << QString();
        const QString path = QStringLiteral("https://cdn.example/") + QStringLiteral("p").repeated(2000);
        QTest::newRow("opening just within reach")
            << path + QStringLiteral(".mp4") << path + QStringLiteral(".mp4");
        const QString query =
            QStringLiteral("https://cdn.example/19.mp4?") + QStringLiteral("q").repeated(3000);
        QTest::newRow("query cut at its reach")
            << query << query.left(query.indexOf(QLatin1String(".mp4")) + 2048);
        // Each character looked at a bounded number of times: walking back at every extension, this
        // takes hours.
        QTest::newRow("16 MB of extensions, then an address")
            << QStringLiteral(".mp4").repeated(4 * 1024 * 1024) +
                   QStringLiteral(" https://cdn.example/20.flv")
            << QStringLiteral("https://cdn.example/20.flv");
    }
    // The player data of the common site engine, in its three forms; read before any other address
    // on the page, without the page loader.
    void playerData_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("address");
        const QString video = QStringLiteral("https://cdn.example/v/%E7%AC%AC1%E9%9B%86%20a.m3u8");
        // escape() of the address: "/" and "." stay, the rest of non-alphanumerics are %XX or %uXXXX.
        const QString escaped = QStringLiteral("https%3A//cdn.example/v/%u7B2C1%u96C6%20a.m3u8");
        auto page = [](const QString& url, const QString& encrypt) {
            return QStringLiteral(
                       "<html><script>var ad='https://ads.example/ad.mp4';</script><script "
                       "type=\"text/javascript\">var player_aaaa={\"flag\":\"play\",\"encrypt\":%1,"
                       "\"link\":\"/play/1-1.html\",\"url\":\"%2\",\"url_next\":\"\",\"from\":\"m3u8\"}"
                       "</script></html>")
                .arg(encrypt, url);
        };
        QTest::newRow("plain, escaped slashes")
            << page(QStringLiteral("https:\\/\\/cdn.example\\/v\\/1.m3u8"), QStringLiteral("0"))
            << QStringLiteral("https://cdn.example/v/1.m3u8");
        QTest::newRow("escape()") << page(escaped, QStringLiteral("1")) << video;
        QTest::newRow("base64 of escape()")
            << page(QString::fromLatin1(escaped.toLatin1().toBase64()), QStringLiteral("2")) << video;
        QTest::newRow("encrypt as text") << page(escaped, QStringLiteral("\"1\"")) << video;
        QTest::newRow("not an address") << page(QStringLiteral("abc123"), QStringLiteral("0")) << QString();
        QTest::newRow("broken base64") << page(QStringLiteral("%%%"), QStringLiteral("2")) << QString();
        QTest::newRow("other scheme")
            << page(QStringLiteral("file:///etc/x.mp4"), QStringLiteral("0")) << QString();
        QTest::newRow("unclosed object")
            << QStringLiteral("var player_aaaa={\"url\":\"https://cdn.example/1.mp4\"") +
                   QStringLiteral("x").repeated(100000)
            << QString();
    }
    void playerData() {
        QFETCH(QString, page);
        QFETCH(QString, address);
        QCOMPARE(EpisodePage::playerDataAddress(page), address);
        // In the page, the player's address wins over the first video address of the page.
        const EpisodePage::PageRead read = EpisodePage::readPage(
            QStringLiteral("http://rules.example/play/1-1.html"), page.toUtf8(), "text/html", true);
        if (EpisodePage::isVideoAddress(address))
            QCOMPARE(read.media, address);
    }

    void mediaIn() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QCOMPARE(EpisodePage::mediaIn(text), address);
    }

    void iframes_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("address"); // empty: not found
        QTest::addColumn<int>("fetched");     // pages fetched, at most
        QTest::newRow("in the frame's url=")
            << QStringLiteral("/ep/1") << QStringLiteral("https://cdn.example/v/1.m3u8") << 1;
        QTest::newRow("two frames down")
            << QStringLiteral("/ep/2") << QStringLiteral("https://cdn.example/v/2.mp4") << 3;
        QTest::newRow("self-pointing") << QStringLiteral("/self") << QString() << 1;
        QTest::newRow("endless") << QStringLiteral("/deep/0") << QString() << 1 + MediaFinder::kMaxDepth;
        QTest::newRow("dead frame, live sibling")
            << QStringLiteral("/ep/3") << QStringLiteral("https://cdn.example/v/3.flv") << 3;
    }
    void iframes() {
        QFETCH(QString, page);
        QFETCH(QString, address);
        QFETCH(int, fetched);
        serve({
            {"/ep/1", html("<iframe src=\"/player?url=https%3A%2F%2Fcdn.example%2Fv%2F1.m3u8\"></iframe>")},
            {"/ep/2", html("<iframe src=\"/frame/a\"></iframe>")},
            {"/frame/a", html("<iframe src=\"//rules.example/frame/b\"></iframe>")},
            {"/frame/b", html("<script>var u=\"https:\\/\\/cdn.example\\/v\\/2.mp4\";</script>")},
            {"/self", html("<iframe src=\"/self\"></iframe><iframe src=\"javascript:1\"></iframe>")},
            {"/ep/3", html("<iframe src=\"/gone\"></iframe><iframe src=\"/frame/c\"></iframe>")},
            {"/frame/c", html("<video src=\"https://cdn.example/v/3.flv\"></video>")},
        });
        const MediaFinder finder(net(), "UA", "http://rules.example/", QString());
        const QString url = QStringLiteral("http://rules.example") + page;
        QCOMPARE(finder.findStatic(url), address);
        QVERIFY(m_server->requests().size() <= fetched);
        if (address.isEmpty()) {
            try {
                finder.find(url);
                QFAIL("found an address");
            } catch (const Failure& f) {
                QVERIFY2(f.message().contains(QStringLiteral("没有可用的lumora-resolve")),
                         qPrintable(f.message()));
            }
        }
    }

    void resolver_data() {
        QTest::addColumn<QByteArray>("script"); // empty: no resolver
        QTest::addColumn<QString>("result");    // the address, or a part of the failure
        QTest::newRow("prints an address")
            << QByteArray("echo 'loading'; echo 'https://cdn.example/r/1.m3u8'; sleep 30")
            << QStringLiteral("https://cdn.example/r/1.m3u8");
        QTest::newRow("garbage") << QByteArray("echo 'no address'; echo 'ftp://x/y.mp4'; echo '<html>'")
                                 << QStringLiteral("没有给出视频地址");
        QTest::newRow("crash") << QByteArray("kill -SEGV $$") << QStringLiteral("异常结束");
        QTest::newRow("hang, and a child of its own")
            << QByteArray("sleep 300 & sleep 300") << QStringLiteral("超时");
        QTest::newRow("refuses the proxy") << QByteArray("exit 64") << QStringLiteral("不接受所设代理");
        QTest::newRow("no sandbox possible") << QByteArray("exit 3") << QStringLiteral("无法启动浏览器沙箱");
        QTest::newRow("floods its output") << QByteArray("yes garbage") << QStringLiteral("输出过多");
        QTest::newRow("no resolver") << QByteArray() << QStringLiteral("没有可用的lumora-resolve");
    }
    void resolver() {
        QFETCH(QByteArray, script);
        QFETCH(QString, result);
        QTemporaryDir dir;
        const QString path = script.isEmpty() ? dir.filePath(QStringLiteral("lumora-resolve"))
                                              : writeResolver(dir.path(), script);
        serve({{"/ep/js", html("<script>play(build());</script>")}});
        const MediaFinder finder(net(), "Agent/1", "http://rules.example/", path, 1500);
        QElapsedTimer timer;
        timer.start();
        QString got;
        try {
            got = finder.find(QStringLiteral("http://rules.example/ep/js"));
        } catch (const Failure& f) {
            got = f.message();
        }
        QVERIFY2(got.contains(result), qPrintable(got));
        // A hung or lingering helper is given up within its limit.
        QVERIFY(timer.elapsed() < 10000);
        if (script.isEmpty())
            return;
        QFile args(path + QStringLiteral(".args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = args.readAll().split('\n');
        QVERIFY(lines.size() >= 3);
        // No argument: Chromium would read one beginning with "--" as a switch of its own.
        QCOMPARE(lines.at(0), QByteArray("0"));
        const QJsonObject request = QJsonDocument::fromJson(lines.at(1)).object();
        QCOMPARE(request, QJsonObject({{QStringLiteral("url"), QStringLiteral("http://rules.example/ep/js")},
                                       {QStringLiteral("userAgent"), QStringLiteral("Agent/1")},
                                       {QStringLiteral("referer"), QStringLiteral("http://rules.example/")},
                                       {QStringLiteral("timeoutMs"), 1500}}));
        // In the environment, never on the command line other users can read.
        QCOMPARE(QString::fromUtf8(lines.at(2)), QStringLiteral("proxy=") + m_server->baseUrl());
    }

    // A request longer than the resolver reads is not sent: its refusal would read as the proxy's.
    void resolverRequestTooLong() {
        QTemporaryDir dir;
        const QString path = writeResolver(dir.path(), "exit 64");
        const MediaFinder finder(net(), QByteArray(70000, 'a'), "http://rules.example/", path, 1500);
        try {
            finder.resolve(QStringLiteral("http://rules.example/ep/js"));
            QFAIL("resolved");
        } catch (const Failure& f) {
            QVERIFY2(f.message().contains(QStringLiteral("过长")), qPrintable(f.message()));
        }
        QVERIFY(!QFile::exists(path + QStringLiteral(".args")));
    }

    void book() {
        QTemporaryDir dir;
        auto write = [&dir](const QString& name, const QByteArray& content) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        write(QStringLiteral("a.json"), ruleText("{\"name\": \"甲\", \"version\": \"1.2\"}"));
        write(QStringLiteral("b.json"), ruleText("{\"name\": \"甲\", \"version\": \"1.10\"}"));
        write(QStringLiteral("c.json"), ruleText("{\"name\": \"乙\"}"));
        write(QStringLiteral("broken.json"), "{");
        write(QStringLiteral("big.json"), QByteArray(RuleFile::kMaxBytes + 1, ' '));
        write(QStringLiteral("new-api.json"), ruleText("{\"api\": \"9\"}"));
        write(QStringLiteral("notes.txt"), "not a rule");

        RuleBook book(dir.path(), Sources::reservedNames());
        QStringList lines;
        book.load([&lines](const QString& line) { lines.append(line); });
        QCOMPARE(book.rules().size(), 2);
        QCOMPARE(book.find(QStringLiteral("甲"))->version, QStringLiteral("1.10"));
        // One line per file left out: the older duplicate, the broken, the big and the too new.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.filter(QStringLiteral("broken.json")).size() == 1);
        QVERIFY(lines.filter(QStringLiteral("超过 1 MB")).size() == 1);

        const QByteArray same = ruleText("{\"name\": \"甲\", \"version\": \"1.10\"}");
        const QByteArray newer = ruleText("{\"name\": \"甲\", \"version\": \"2\"}");
        const QByteArray fresh = ruleText("{\"name\": \"../../丙/x\"}");
        QCOMPARE(book.standing(ruleOf("{\"name\": \"甲\", \"version\": \"1.9\"}")),
                 RuleBook::Standing::OlderThanKept);
        QCOMPARE(book.save(ruleOf("{\"name\": \"甲\", \"version\": \"1.10\"}"), same, true),
                 RuleBook::SaveResult::NotNewer);
        QCOMPARE(book.save(ruleOf("{\"name\": \"甲\", \"version\": \"2\"}"), newer, false),
                 RuleBook::SaveResult::NeedsConfirmation);
        QCOMPARE(book.save(ruleOf("{\"name\": \"乙\"}"), "{", true), RuleBook::SaveResult::Invalid);
        QCOMPARE(book.save(ruleOf("{\"name\": \"甲\", \"version\": \"2\"}"), newer, true),
                 RuleBook::SaveResult::Saved);
        QCOMPARE(book.save(ruleOf("{\"name\": \"../../丙/x\"}"), fresh, false), RuleBook::SaveResult::Saved);

        // The replaced file is gone, the name never made a path, and a fresh load agrees.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b.json"))));
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.json")}, QDir::Files);
        QVERIFY(files.contains(RuleBook::fileNameFor(QStringLiteral("../../丙/x"))));
        QVERIFY(!RuleBook::fileNameFor(QStringLiteral("../../丙/x")).contains(QLatin1Char('/')));
        QVERIFY(RuleBook::fileNameFor(QStringLiteral("a/b")) != RuleBook::fileNameFor(QStringLiteral("a_b")));
        RuleBook again(dir.path(), Sources::reservedNames());
        again.load(nullptr);
        QCOMPARE(again.rules().size(), 3);
        QCOMPARE(again.find(QStringLiteral("甲"))->version, QStringLiteral("2"));
    }

    // What keeps rules from loading is said, once: a rules folder that is a file, a file that
    // cannot be read.
    void bookSaysWhatItCannotRead_data() {
        QTest::addColumn<bool>("folderIsAFile");
        QTest::newRow("rules folder is a file") << true;
        QTest::newRow("rule file unreadable") << false;
    }
    void bookSaysWhatItCannotRead() {
        QFETCH(bool, folderIsAFile);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("rules"));
        QString expected;
        if (folderIsAFile) {
            QFile f(folder);
            QVERIFY(f.open(QIODevice::WriteOnly));
            expected = QStringLiteral("规则文件夹 %1 不是文件夹").arg(folder);
        } else {
            if (geteuid() == 0)
                QSKIP("root reads every file");
            QVERIFY(QDir().mkpath(folder));
            QFile f(folder + QStringLiteral("/locked.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ruleText());
            f.close();
            QVERIFY(f.setPermissions(QFile::WriteOwner));
            expected = QStringLiteral("规则文件 locked.json 无法载入：无法读取");
        }
        RuleBook book(folder, Sources::reservedNames());
        QStringList lines;
        book.load([&lines](const QString& line) { lines.append(line); });
        QCOMPARE(book.rules().size(), 0);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    }

    // A rule named like one of the selector's own entries would only be refused at the next start:
    // it is refused when imported, with the name in the reason, and nothing is written.
    void reservedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("saved");
        QTest::newRow("接口1") << QStringLiteral("接口1") << false;
        QTest::newRow("接口2") << QStringLiteral("接口2") << false;
        QTest::newRow("全部接口") << QStringLiteral("全部接口") << false;
        QTest::newRow("接口3") << QStringLiteral("接口3") << true;
    }
    void reservedNames() {
        QFETCH(QString, name);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        RuleBook book(dir.path(), Sources::reservedNames());
        const QByteArray overrides = "{\"name\": \"" + name.toUtf8() + "\"}";
        QString error;
        QCOMPARE(book.save(ruleOf(overrides), ruleText(overrides), false, &error),
                 saved ? RuleBook::SaveResult::Saved : RuleBook::SaveResult::Invalid);
        QCOMPARE(error.contains(name), !saved);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), saved ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(tst_Rules)
#include "tst_rules.moc"
