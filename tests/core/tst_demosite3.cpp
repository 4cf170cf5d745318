// The demo's third site through the loopback server as a proxy, read with the expressions of the
// rule shipped for it. xmllint evaluates them, so the rule is checked by a second XPath reader and
// the inner expressions, which start with "//", are taken from the list node as rule readers do.
#include "DemoCatalogue.h"
#include "DemoSite3.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "jobs/CancelToken.h"
#include "net/HttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// There is no slash at the end; the paths appended to it bring their own.
const QString kOrigin = QStringLiteral("http://www.dm3-anime.net");

// Gives an empty object if the file cannot be opened or is not a JSON object. The caller notices
// this by the missing name, so no error is reported here.
QJsonObject shippedRule() {
    QFile file(qEnvironmentVariable("LUMORA_SOURCE_DIR") +
               QStringLiteral("/tools/demo-sites/rules/dm3-anime.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The k-th node (from 1) of a list expression, and an inner expression read from there.
QString within(const QString& list, int k, const QString& inner) {
    // The brackets make the index count through the whole node set; without them //li[2] would
    // mean the second li of each parent. For //li, 2 and //a the result is (//li)[2]//a, and an
    // inner a/img gets the missing slash: (//li)[2]/a/img.
    return QStringLiteral("(%1)[%2]%3%4")
        .arg(list)
        .arg(k)
        .arg(inner.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"), inner);
}

} // namespace

// One server, one rule and one temporary folder serve the whole run. The tests just read pages, so
// they do not depend on each other's order.
class tst_DemoSite3 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void searchPageReadByTheRule_data();
    void searchPageReadByTheRule();
    void seriesPageHasTwoRoads_data();
    void seriesPageHasTwoRoads();
    void episodeLeadsToItsVideo_data();
    void episodeLeadsToItsVideo();
    void unknownPagesAreMissing_data();
    void unknownPagesAreMissing();

private:
    HttpResponse get(const QString& pathAndQuery) const;
    // Evaluates a string or number expression on the page with xmllint's HTML parser.
    QString xpath(const QByteArray& page, const QString& expression);

    std::unique_ptr<LoopbackServer> m_demo;
    QJsonObject m_rule;
    QTemporaryDir m_dir;
    QString m_xmllint;
};

void tst_DemoSite3::initTestCase() {
    HttpClient::globalInit();
    // The handler is a plain function, so unlike a capturing lambda it ties the server to no
    // member of this class.
    m_demo = std::make_unique<LoopbackServer>(&DemoSites::handle);
    QVERIFY(m_demo->listen());
    m_rule = shippedRule();
    // Stops the run if the rule was not loaded. Otherwise its expressions would be empty texts and
    // the tests would fail with puzzling messages.
    QCOMPARE(m_rule.value(QStringLiteral("name")).toString(), QStringLiteral("演示三站"));
    QVERIFY(m_dir.isValid());
    // The result is empty if the program is not on the search path. That fails the run instead of
    // skipping it, as nothing below can be checked without it.
    m_xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    QVERIFY2(!m_xmllint.isEmpty(), "xmllint (libxml2-utils) is needed to check the rule");
}

HttpResponse tst_DemoSite3::get(const QString& pathAndQuery) const {
    const NetContext net = TestSupport::netVia(*m_demo);
    // Takes paths of the site as well as full addresses, because the tests also follow addresses
    // found in pages or given by DemoSite3.
    return HttpClient(net.http.page, CancelToken())
        .get(pathAndQuery.startsWith(QLatin1String("http")) ? pathAndQuery : kOrigin + pathAndQuery);
}

// The page is written to the same file on each call, so calls must follow one another. Trouble
// with the file or the program comes back as a text in angle brackets, which then shows up in the
// failed comparison.
QString tst_DemoSite3::xpath(const QByteArray& page, const QString& expression) {
    const QString path = m_dir.filePath(QStringLiteral("page.html"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(page) != page.size())
        return QStringLiteral("<unwritable>");
    // Closing writes out what is still buffered; xmllint opens the file by its path and would
    // otherwise find it incomplete.
    file.close();
    QProcess p;
    // The arguments are passed as a list without a shell, so the quotes and brackets in an
    // expression need no escaping.
    p.start(m_xmllint, {QStringLiteral("--html"), QStringLiteral("--xpath"), expression, path});
    if (!p.waitForFinished(60000))
        return QStringLiteral("<xmllint hangs>");
    // Only standard output is read, which keeps the parser's complaints about the HTML out of the
    // result. Trimming removes the line feed after it, and with it any blanks at the ends of the
    // value.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void tst_DemoSite3::searchPageReadByTheRule_data() {
    QTest::addColumn<QString>("word");
    QTest::newRow("one hit") << QStringLiteral("辉夜大小姐");
    QTest::newRow("many hits") << QStringLiteral("少女");
    QTest::newRow("no hit") << QStringLiteral("abc");
    QTest::newRow("markup in the word is shown as text") << QStringLiteral("<a href=\"/x\">少女</a>");
}

void tst_DemoSite3::searchPageReadByTheRule() {
    QFETCH(QString, word);
    QString address = m_rule.value(QStringLiteral("searchURL")).toString();
    QVERIFY(address.startsWith(kOrigin + QLatin1Char('/')));
    // The word must be encoded before it is put into the address; the row with markup contains
    // quotes, a space and angle brackets.
    address.replace(QStringLiteral("@keyword"), QString::fromLatin1(HttpClient::formEncode(word)));
    const HttpResponse reply = get(address);
    QCOMPARE(reply.status, 200L);
    QCOMPARE(reply.contentType, QByteArray("text/html; charset=utf-8"));
    QVERIFY(reply.body.contains("<meta charset=\"utf-8\">"));

    const QString list = m_rule.value(QStringLiteral("searchList")).toString();
    const QString name = m_rule.value(QStringLiteral("searchName")).toString();
    const QString link = m_rule.value(QStringLiteral("searchResult")).toString();
    const QString cover = m_rule.value(QStringLiteral("searchImg")).toString();
    const QList<DemoSeries> hits = DemoCatalogue::search(word);
    // The page also holds decoys outside the list, so an equal count shows that the list
    // expression leaves them out.
    QCOMPARE(xpath(reply.body, QStringLiteral("count(%1)").arg(list)), QString::number(hits.size()));
    // The word <a href="/x"> is repeated on the page. Were it not escaped there, it would become a
    // real link and be counted here.
    QCOMPARE(xpath(reply.body, QStringLiteral("count(//a[@href='/x'])")), QStringLiteral("0"));
    // XPath counts nodes from 1 and the list of hits from 0. The order has to agree as well as the
    // number.
    for (int k = 1; k <= hits.size(); ++k) {
        const DemoSeries& s = hits.at(k - 1);
        QCOMPARE(xpath(reply.body, QStringLiteral("string(%1)").arg(within(list, k, name))), s.title);
        // The link expression selects the element, so the attribute is added here, whereas the
        // cover expression already leads to the address itself.
        QCOMPARE(xpath(reply.body, QStringLiteral("string(%1/@href)").arg(within(list, k, link))),
                 QStringLiteral("/detail/%1.html").arg(s.id));
        QCOMPARE(xpath(reply.body, QStringLiteral("string(%1)").arg(within(list, k, cover))),
                 QStringLiteral("/cover/%1.png").arg(s.id));
    }
    // The checks below compare with the first hit, which does not exist for a word without
    // results.
    if (hits.isEmpty())
        return;
    // Read from the whole page instead of the list node, each expression finds a decoy first.
    QVERIFY(xpath(reply.body, QStringLiteral("string(%1)").arg(name)) != hits.first().title);
    QVERIFY(xpath(reply.body, QStringLiteral("string(%1/@href)").arg(link)) !=
            QStringLiteral("/detail/%1.html").arg(hits.first().id));
    QVERIFY(xpath(reply.body, QStringLiteral("string(%1)").arg(cover)) !=
            QStringLiteral("/cover/%1.png").arg(hits.first().id));
    // The covers are the catalogue's own pictures, served on this host too.
    const HttpResponse picture = get(QStringLiteral("/cover/%1.png").arg(hits.first().id));
    QCOMPARE(picture.status, 200L);
    // These are the first four bytes of the PNG signature, so an error page sent with status 200
    // would not pass.
    QVERIFY(picture.body.startsWith("\x89PNG"));
}

void tst_DemoSite3::seriesPageHasTwoRoads_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("iframe series") << 2130;
    QTest::newRow("scripted series") << DemoSite3::scriptedSeries();
    QTest::newRow("500 episodes") << 2136;
}

void tst_DemoSite3::seriesPageHasTwoRoads() {
    QFETCH(int, id);
    // Checked before use because the pointer is dereferenced below for the number of episodes.
    const DemoSeries* s = DemoCatalogue::byId(id);
    QVERIFY(s);
    const HttpResponse reply = get(QStringLiteral("/detail/%1.html").arg(id));
    QCOMPARE(reply.status, 200L);
    const QString roads = m_rule.value(QStringLiteral("chapterRoads")).toString();
    const QString episodes = m_rule.value(QStringLiteral("chapterResult")).toString();
    QCOMPARE(xpath(reply.body, QStringLiteral("count(%1)").arg(roads)), QStringLiteral("2"));
    for (int road = 1; road <= 2; ++road) {
        // The episodes are read from within one road. Each road has the full number, so links from
        // both roads taken together would give twice the expected count.
        const QString list = within(roads, road, episodes);
        QCOMPARE(xpath(reply.body, QStringLiteral("count(%1)").arg(list)), QString::number(s->episodes));
        // Every check starts a new xmllint process, so the first and the last episode stand for
        // the rest; with 500 episodes, checking each would take far longer.
        for (int n : {1, s->episodes}) {
            const QString nth = QStringLiteral("(%1)[%2]").arg(list).arg(n);
            // The three numbers are series, road and episode: the last episode on the second road
            // of series 2130 is /play/2130-2-12.html.
            QCOMPARE(xpath(reply.body, QStringLiteral("string(%1/@href)").arg(nth)),
                     QStringLiteral("/play/%1-%2-%3.html").arg(id).arg(road).arg(n));
            QVERIFY(xpath(reply.body, QStringLiteral("string(%1)").arg(nth)).contains(QString::number(n)));
        }
    }
    // From the whole page the first episode link is the navigation's.
    QCOMPARE(xpath(reply.body, QStringLiteral("string(%1/@href)").arg(episodes)), QStringLiteral("/"));
}

void tst_DemoSite3::episodeLeadsToItsVideo_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("road");
    QTest::addColumn<int>("episode");
    QTest::addColumn<QByteArray>("type");
    // The road decides the kind of media: road 1 leads to an mp4 file and road 2 to a stream
    // playlist, for both series.
    QTest::newRow("road A, mp4 in the iframe") << 2130 << 1 << 2 << QByteArray("video/mp4");
    QTest::newRow("road B, stream in the iframe")
        << 2130 << 2 << 12 << QByteArray("application/vnd.apple.mpegurl");
    QTest::newRow("scripted, road A") << DemoSite3::scriptedSeries() << 1 << 1 << QByteArray("video/mp4");
    QTest::newRow("scripted, road B")
        << DemoSite3::scriptedSeries() << 2 << 6 << QByteArray("application/vnd.apple.mpegurl");
}

void tst_DemoSite3::episodeLeadsToItsVideo() {
    QFETCH(int, id);
    QFETCH(int, road);
    QFETCH(int, episode);
    QFETCH(QByteArray, type);
    const HttpResponse page = get(QStringLiteral("/play/%1-%2-%3.html").arg(id).arg(road).arg(episode));
    QCOMPARE(page.status, 200L);
    const QString address = QString::fromLatin1(DemoSite3::mediaAddress(id, road, episode));
    // The two kinds of series need opposite checks: the scripted one must not show its address in
    // the page source, and the other one must lead to it through the iframe.
    if (id == DemoSite3::scriptedSeries()) {
        // Nothing a static search looks for stands in the page.
        for (const char* clue : {".mp4", ".m3u8", ".flv", "url=", "iframe", "/video/"})
            QVERIFY2(!page.body.contains(clue), clue);
    } else {
        const QString frame = xpath(page.body, QStringLiteral("string(//iframe/@src)"));
        // The media address is appended to the player's query as it is, without percent-escaping.
        QCOMPARE(frame, QStringLiteral("/player?url=") + address);
        const HttpResponse player = get(frame);
        QCOMPARE(player.status, 200L);
        QCOMPARE(xpath(player.body, QStringLiteral("string(//video/@src)")), address);
    }
    // For the scripted series this is the only proof that the expected address really leads to
    // media, since the page gave none to follow.
    const HttpResponse media = get(address);
    QCOMPARE(media.status, 200L);
    QCOMPARE(media.contentType, type);
    QVERIFY(!media.body.isEmpty());
}

void tst_DemoSite3::unknownPagesAreMissing_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown series") << QStringLiteral("/detail/1.html");
    // Series 2130 ends at episode 12, which the test above still plays, so 13 is the first number
    // that must be refused.
    QTest::newRow("episode beyond the last") << QStringLiteral("/play/2130-1-13.html");
    QTest::newRow("third road") << QStringLiteral("/play/2130-3-1.html");
    QTest::newRow("player without address") << QStringLiteral("/player");
    // %2e%2e is ".." in escaped form. The request must be refused even though it would name a file
    // beside the folder once decoded.
    QTest::newRow("media outside the folder") << QStringLiteral("/video/%2e%2e/DemoSite3.cpp");
    QTest::newRow("other path") << QStringLiteral("/acg/2130/");
}

void tst_DemoSite3::unknownPagesAreMissing() {
    QFETCH(QString, path);
    QCOMPARE(get(path).status, 404L);
}

QTEST_GUILESS_MAIN(tst_DemoSite3)
#include "tst_demosite3.moc"
