// The demo's anime database through the loopback server as a proxy, checked against the titles the
// demo sites themselves find.
#include "DemoCatalogue.h"
#include "DemoSite2.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "jobs/CancelToken.h"
#include "net/HttpClient.h"

#include <QDate>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

namespace {

const QString kApi = QStringLiteral("http://api.bgm.tv");

QString squeezed(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

int yearOf(const QString& date) {
    return date.left(4).toInt();
}

} // namespace

class tst_DemoBangumi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void calendarDay_data();
    void calendarDay();
    void everySeriesIsASubjectOfItsYear_data();
    void everySeriesIsASubjectOfItsYear();
    void decoyComesAfterTheExactTitle();
    void searchWithoutHits_data();
    void searchWithoutHits();
    void badSearchBody_data();
    void badSearchBody();
    void picture_data();
    void picture();
    void unknownAddressesAreMissing_data();
    void unknownAddressesAreMissing();

private:
    HttpResponse get(const QString& url) const;
    HttpResponse search(const QByteArray& body, const QString& query = QString()) const;
    QJsonObject searchFor(const QString& keyword, const QString& query = QString()) const;
    // Whether a search on any demo site lists something for the word.
    static bool sitesFind(const QString& word);

    std::unique_ptr<LoopbackServer> m_demo;
    QJsonArray m_calendar;
};

void tst_DemoBangumi::initTestCase() {
    HttpClient::globalInit();
    m_demo = std::make_unique<LoopbackServer>(&DemoSites::handle);
    QVERIFY(m_demo->listen());
    const HttpResponse reply = get(kApi + QStringLiteral("/calendar"));
    QCOMPARE(reply.status, 200L);
    QCOMPARE(reply.contentType, QByteArray("application/json; charset=utf-8"));
    m_calendar = QJsonDocument::fromJson(reply.body).array();
    QCOMPARE(m_calendar.size(), 7);
}

HttpResponse tst_DemoBangumi::get(const QString& url) const {
    const NetContext net = TestSupport::netVia(*m_demo);
    return HttpClient(net.http.page, CancelToken()).get(url);
}

HttpResponse tst_DemoBangumi::search(const QByteArray& body, const QString& query) const {
    const NetContext net = TestSupport::netVia(*m_demo);
    return HttpClient(net.http.page, CancelToken())
        .post(kApi + QStringLiteral("/v0/search/subjects") + query, body,
              {{"Content-Type", "application/json"}});
}

QJsonObject tst_DemoBangumi::searchFor(const QString& keyword, const QString& query) const {
    const QJsonObject request{
        {QStringLiteral("keyword"), keyword},
        {QStringLiteral("filter"), QJsonObject{{QStringLiteral("type"), QJsonArray{2}}}}};
    const HttpResponse reply = search(QJsonDocument(request).toJson(QJsonDocument::Compact), query);
    if (reply.status != 200)
        return {};
    return QJsonDocument::fromJson(reply.body).object();
}

bool tst_DemoBangumi::sitesFind(const QString& word) {
    // The first and third sites and the JSON site search the catalogue; the second adds a title.
    if (!DemoCatalogue::search(word).isEmpty())
        return true;
    const QString page = QTextCodec::codecForName("GBK")->toUnicode(DemoSite2::searchPage(word));
    const auto m = QRegularExpression(QStringLiteral("共查到<em> (\\d+) </em>")).match(page);
    return m.hasMatch() && m.captured(1).toInt() > 0;
}

void tst_DemoBangumi::calendarDay_data() {
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    const QStringList english = QStringLiteral("Mon Tue Wed Thu Fri Sat Sun").split(QLatin1Char(' '));
    const QString chinese = QStringLiteral("一二三四五六日");
    for (int day = 1; day <= 7; ++day)
        QTest::newRow(qPrintable(english.at(day - 1)))
            << day << english.at(day - 1) << QStringLiteral("星期") + chinese.at(day - 1);
}

void tst_DemoBangumi::calendarDay() {
    QFETCH(int, day);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    const QJsonObject entry = m_calendar.at(day - 1).toObject();
    const QJsonObject weekday = entry.value(QStringLiteral("weekday")).toObject();
    QCOMPARE(weekday.value(QStringLiteral("id")).toInt(), day);
    QCOMPARE(weekday.value(QStringLiteral("en")).toString(), english);
    QCOMPARE(weekday.value(QStringLiteral("cn")).toString(), chinese);
    QVERIFY(weekday.value(QStringLiteral("ja")).toString().endsWith(QStringLiteral("耀日")));

    const QJsonArray items = entry.value(QStringLiteral("items")).toArray();
    QVERIFY2(items.size() >= 3 && items.size() <= 6, qPrintable(QString::number(items.size())));
    bool findable = false;
    bool foundByOriginalOnly = false;
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        const int id = item.value(QStringLiteral("id")).toInt();
        const QString name = item.value(QStringLiteral("name")).toString();
        const QString nameCn = item.value(QStringLiteral("name_cn")).toString();
        QVERIFY(id > 0);
        QVERIFY(!name.isEmpty());
        QCOMPARE(item.value(QStringLiteral("type")).toInt(), 2);
        QCOMPARE(item.value(QStringLiteral("url")).toString(),
                 QStringLiteral("http://bgm.tv/subject/%1").arg(id));
        QCOMPARE(item.value(QStringLiteral("air_weekday")).toInt(), day);
        const QDate aired = QDate::fromString(item.value(QStringLiteral("air_date")).toString(), Qt::ISODate);
        QVERIFY(aired.isValid());
        QCOMPARE(aired.dayOfWeek(), day);

        const QJsonObject rating = item.value(QStringLiteral("rating")).toObject();
        const double score = rating.value(QStringLiteral("score")).toDouble(-1);
        QVERIFY(score >= 0 && score <= 10);
        const QJsonObject counts = rating.value(QStringLiteral("count")).toObject();
        int votes = 0;
        for (int k = 1; k <= 10; ++k)
            votes += counts.value(QString::number(k)).toInt(-1);
        QCOMPARE(votes, rating.value(QStringLiteral("total")).toInt());
        QCOMPARE(votes > 0, score > 0);

        const QJsonObject images = item.value(QStringLiteral("images")).toObject();
        for (const char* size : {"large", "common", "medium", "small", "grid"})
            QCOMPARE(
                images.value(QLatin1String(size)).toString(),
                QStringLiteral("http://lain.bgm.tv/pic/cover/%1/%2.png").arg(QLatin1Char(size[0])).arg(id));
        QVERIFY(item.value(QStringLiteral("collection")).toObject().contains(QStringLiteral("doing")));

        if (!nameCn.isEmpty() && sitesFind(nameCn))
            findable = true;
        if (!nameCn.isEmpty() && !sitesFind(nameCn) && sitesFind(name))
            foundByOriginalOnly = true;
    }
    QVERIFY2(findable, "no title that the demo sites find by its Chinese name");
    QVERIFY2(foundByOriginalOnly, "no title that the demo sites find only by its original name");
}

void tst_DemoBangumi::everySeriesIsASubjectOfItsYear_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("year"); // 0: the site gives none
    for (const DemoSeries& s : DemoCatalogue::all())
        QTest::newRow(qPrintable(s.title)) << s.title << s.time.left(4).toInt();
    QTest::newRow("second site's own title") << DemoSite2::quotedTitle() << 0;
}

void tst_DemoBangumi::everySeriesIsASubjectOfItsYear() {
    QFETCH(QString, title);
    QFETCH(int, year);
    const QJsonObject reply = searchFor(title);
    const QJsonArray data = reply.value(QStringLiteral("data")).toArray();
    QVERIFY(!data.isEmpty());
    // The one named as the site names it comes first.
    const QJsonObject first = data.first().toObject();
    QVERIFY(squeezed(first.value(QStringLiteral("name_cn")).toString()) == squeezed(title) ||
            squeezed(first.value(QStringLiteral("name")).toString()) == squeezed(title));
    if (year)
        QCOMPARE(yearOf(first.value(QStringLiteral("date")).toString()), year);
    QCOMPARE(first.value(QStringLiteral("type")).toInt(), 2);
    QCOMPARE(first.value(QStringLiteral("score")).toDouble(),
             first.value(QStringLiteral("rating")).toObject().value(QStringLiteral("score")).toDouble());
    const int tags = first.value(QStringLiteral("tags")).toArray().size();
    QVERIFY(tags >= 3 && tags <= 6);
    QVERIFY(!first.value(QStringLiteral("summary")).toString().isEmpty());
    QCOMPARE(first.value(QStringLiteral("image")).toString(),
             first.value(QStringLiteral("images")).toObject().value(QStringLiteral("large")).toString());

    // The subject's own address gives the same.
    const int id = first.value(QStringLiteral("id")).toInt();
    const HttpResponse own = get(kApi + QStringLiteral("/v0/subjects/%1").arg(id));
    QCOMPARE(own.status, 200L);
    QCOMPARE(QJsonDocument::fromJson(own.body).object(), first);
}

void tst_DemoBangumi::decoyComesAfterTheExactTitle() {
    const DemoSeries* series = DemoCatalogue::byId(2130);
    QVERIFY(series);
    const QJsonObject all = searchFor(series->title);
    QCOMPARE(all.value(QStringLiteral("total")).toInt(), 2);
    const QJsonArray data = all.value(QStringLiteral("data")).toArray();
    QCOMPARE(data.size(), 2);
    QCOMPARE(data.at(0).toObject().value(QStringLiteral("name_cn")).toString(), series->title);
    const QJsonObject decoy = data.at(1).toObject();
    QVERIFY(decoy.value(QStringLiteral("name_cn")).toString().startsWith(series->title));
    QVERIFY(yearOf(decoy.value(QStringLiteral("date")).toString()) != series->time.toInt());

    // Paged, with white space and case that do not matter.
    const QJsonObject second =
        searchFor(QStringLiteral(" 辉夜大小姐演示篇 "), QStringLiteral("?limit=1&offset=1"));
    QCOMPARE(second.value(QStringLiteral("total")).toInt(), 2);
    QCOMPARE(second.value(QStringLiteral("limit")).toInt(), 1);
    QCOMPARE(second.value(QStringLiteral("offset")).toInt(), 1);
    QCOMPARE(second.value(QStringLiteral("data")).toArray(), QJsonArray{decoy});
    QCOMPARE(searchFor(QStringLiteral("DEMO quest"))
                 .value(QStringLiteral("data"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("name")),
             QJsonValue(QStringLiteral("Demo Quest & Friends")));
}

void tst_DemoBangumi::searchWithoutHits_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("unknown title") << QByteArray(R"({"keyword": "abc", "filter": {"type": [2]}})");
    QTest::newRow("books only") << QByteArray(R"({"keyword": "少女", "filter": {"type": [1]}})");
}

void tst_DemoBangumi::searchWithoutHits() {
    QFETCH(QByteArray, body);
    const HttpResponse reply = search(body);
    QCOMPARE(reply.status, 200L);
    QCOMPARE(QJsonDocument::fromJson(reply.body).object(),
             QJsonObject({{QStringLiteral("total"), 0},
                          {QStringLiteral("limit"), 10},
                          {QStringLiteral("offset"), 0},
                          {QStringLiteral("data"), QJsonArray()}}));
}

void tst_DemoBangumi::badSearchBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("keyword=少女");
    QTest::newRow("cut short") << QByteArray(R"({"keyword": "少女")");
    QTest::newRow("an array") << QByteArray(R"(["少女"])");
    QTest::newRow("no keyword") << QByteArray(R"({"filter": {"type": [2]}})");
    QTest::newRow("blank keyword") << QByteArray(R"({"keyword": "  "})");
    QTest::newRow("keyword not text") << QByteArray(R"({"keyword": 2})");
}

void tst_DemoBangumi::badSearchBody() {
    QFETCH(QByteArray, body);
    const HttpResponse reply = search(body);
    QCOMPARE(reply.status, 400L);
    const QJsonObject problem = QJsonDocument::fromJson(reply.body).object();
    QCOMPARE(problem.value(QStringLiteral("title")).toString(), QStringLiteral("Bad Request"));
    QVERIFY(!problem.value(QStringLiteral("description")).toString().isEmpty());
}

void tst_DemoBangumi::picture_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("large") << QStringLiteral("/pic/cover/l/302130.png") << QSize(300, 420);
    QTest::newRow("grid") << QStringLiteral("/pic/cover/g/400101.png") << QSize(100, 100);
    QTest::newRow("any id") << QStringLiteral("/pic/cover/s/7.png") << QSize(48, 64);
}

void tst_DemoBangumi::picture() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const HttpResponse reply = get(QStringLiteral("http://lain.bgm.tv") + path);
    QCOMPARE(reply.status, 200L);
    QCOMPARE(reply.contentType, QByteArray("image/png"));
    QCOMPARE(QImage::fromData(reply.body, "PNG").size(), size);
}

void tst_DemoBangumi::unknownAddressesAreMissing_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("unknown subject") << kApi + QStringLiteral("/v0/subjects/1");
    QTest::newRow("search by GET") << kApi + QStringLiteral("/v0/search/subjects?keyword=abc");
    QTest::newRow("other API path") << kApi + QStringLiteral("/v0/characters/1");
    QTest::newRow("a site's path on the API host") << kApi + QStringLiteral("/cover/2130.png");
    QTest::newRow("unknown picture size") << QStringLiteral("http://lain.bgm.tv/pic/cover/x/302130.png");
    QTest::newRow("other picture path") << QStringLiteral("http://lain.bgm.tv/pic/user/l/1.png");
}

void tst_DemoBangumi::unknownAddressesAreMissing() {
    QFETCH(QString, url);
    const HttpResponse reply = get(url);
    QCOMPARE(reply.status, 404L);
    QCOMPARE(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("title")).toString(),
             QStringLiteral("Not Found"));
}

QTEST_GUILESS_MAIN(tst_DemoBangumi)
#include "tst_demobangumi.moc"
