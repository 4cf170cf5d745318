// The anime database client: its replies read leniently but bounded, the title matcher, and its
// requests against a server on loopback (User-Agent, cache, pacing, 429).
#include "LoopbackServer.h"
#include "jobs/CancelToken.h"
#include "jobs/Failure.h"
#include "net/HttpProfiles.h"
#include "sources/animedb/BangumiApi.h"
#include "sources/animedb/BangumiCache.h"
#include "sources/animedb/BangumiReply.h"
#include "sources/animedb/SubjectMatch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>
#include <future>

namespace {

QByteArray calendarOf(int items, const QJsonValue& name = QStringLiteral("名字"),
                      const QJsonValue& score = 7.5) {
    QJsonArray days;
    for (int d = 1; d <= 7; ++d) {
        QJsonArray list;
        for (int i = 0; i < (d == 1 ? items : 0); ++i)
            list.append(
                QJsonObject{{QStringLiteral("id"), i + 1},
                            {QStringLiteral("name"), QStringLiteral("orig")},
                            {QStringLiteral("name_cn"), name},
                            {QStringLiteral("air_date"), QStringLiteral("2026-10-05")},
                            {QStringLiteral("rating"), QJsonObject{{QStringLiteral("score"), score}}},
                            {QStringLiteral("images"),
                             QJsonObject{{QStringLiteral("common"), QStringLiteral("http://img/c.png")}}}});
        days.append(QJsonObject{{QStringLiteral("weekday"), QJsonObject{{QStringLiteral("id"), d}}},
                                {QStringLiteral("items"), list}});
    }
    return QJsonDocument(days).toJson(QJsonDocument::Compact);
}

AnimeSubject subject(int id, const QString& nameCn, const QString& name, const QString& date) {
    AnimeSubject s;
    s.id = id;
    s.nameCn = nameCn;
    s.name = name;
    s.date = date;
    return s;
}

// Answers the database's two requests; what it answers and how can be changed while it runs.
struct FakeDatabase {
    QMutex mutex;
    QList<int> statuses; // replies to come, in order; empty: 200
    QByteArray retryAfter = "1";
    bool hang = false;
    int delayMs = 0; // a successful reply leaves this late, the server meanwhile free for others
    QList<qint64> starts;
    QElapsedTimer clock;

    ServedReply answer(const ServedRequest& r) {
        int status = 200;
        {
            QMutexLocker lock(&mutex);
            starts << clock.elapsed();
            if (!statuses.isEmpty())
                status = statuses.takeFirst();
        }
        ServedReply reply;
        if (hang) {
            reply.stall = true;
            return reply;
        }
        if (status != 200) {
            reply.status = status;
            reply.addHeader("Retry-After", retryAfter);
            return reply;
        }
        if (r.path == "/calendar")
            reply = ServedReply::text(calendarOf(3), "application/json");
        else
            reply = ServedReply::text(
                QJsonDocument(QJsonObject{{QStringLiteral("data"),
                                           QJsonArray{QJsonObject{
                                               {QStringLiteral("id"), 9},
                                               {QStringLiteral("name_cn"), QStringLiteral("时光邮差")},
                                               {QStringLiteral("date"), QStringLiteral("2023-01-02")}}}}})
                    .toJson(),
                "application/json");
        reply.delayMs = delayMs;
        return reply;
    }
};

} // namespace

class tst_Bangumi : public QObject {
    Q_OBJECT
private slots:
    void calendarRead_data();
    void calendarRead();
    void badReplies_data();
    void badReplies();
    void matching_data();
    void matching();
    void requestsAndCache();
    void cacheBounded();
    void pacing();
    void tooManyRequests_data();
    void tooManyRequests();
    void hangingDatabaseIsCancelled();
};

void tst_Bangumi::calendarRead_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("nameChars");
    QTest::addColumn<double>("score");
    QTest::newRow("ordinary") << calendarOf(3) << 3 << 2 << 7.5;
    QTest::newRow("10,000 items are cut") << calendarOf(10000) << BangumiReply::kMaxItems << 2 << 7.5;
    QTest::newRow("a 1 MB name is cut")
        << calendarOf(2, QString(1024 * 1024, QLatin1Char('x'))) << 2 << BangumiReply::kMaxNameChars << 7.5;
    QTest::newRow("score as text") << calendarOf(1, QStringLiteral("名字"), QStringLiteral("8.25")) << 1 << 2
                                   << 8.25;
    QTest::newRow("score that is no number")
        << calendarOf(1, QStringLiteral("名字"), QStringLiteral("好看")) << 1 << 2 << 0.0;
    QTest::newRow("score out of range") << calendarOf(1, QStringLiteral("名字"), 42) << 1 << 2 << 0.0;
}

void tst_Bangumi::calendarRead() {
    QFETCH(QByteArray, body);
    QFETCH(int, items);
    QFETCH(int, nameChars);
    QFETCH(double, score);
    QElapsedTimer timer;
    timer.start();
    const QVector<AirDay> days = BangumiReply::calendar(body);
    QCOMPARE(days.size(), 7);
    QCOMPARE(days[0].weekday, 1);
    QCOMPARE(days[0].items.size(), items);
    QCOMPARE(days[0].items[0].nameCn.size(), nameChars);
    QCOMPARE(days[0].items[0].score, score);
    QCOMPARE(days[0].items[0].weekday, 1);
    QCOMPARE(days[0].items[0].image, QStringLiteral("http://img/c.png"));
}

void tst_Bangumi::badReplies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("calendar");
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << true;
    QTest::newRow("an object, not days") << QByteArray("{\"days\": []}") << true;
    QTest::newRow("nested 100,000 deep") << QByteArray(100000, '[') << true;
    QTest::newRow("search without data") << QByteArray("{\"items\": []}") << false;
    QTest::newRow("search, data no list") << QByteArray("{\"data\": 3}") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_Bangumi::badReplies() {
    QFETCH(QByteArray, body);
    QFETCH(bool, calendar);
    QVERIFY_EXCEPTION_THROWN(
        calendar ? void(BangumiReply::calendar(body)) : void(BangumiReply::subjects(body)), Failure);
    // Odd entries are left out, the rest is read; a picture that is no web address is dropped.
    const QVector<AnimeSubject> some = BangumiReply::subjects(
        "{\"data\": [3, {\"id\": \"x\"}, {\"id\": 5}, {\"id\": 6, \"name\": \"n\", \"image\": "
        "\"file:///etc/passwd\","
        " \"tags\": [1, {\"name\": \"校园\"}, {\"name\": \"校园\"}], \"eps\": \"12\"}]}");
    QCOMPARE(some.size(), 1);
    QCOMPARE(some[0].id, 6);
    QCOMPARE(some[0].image, QString());
    QCOMPARE(some[0].tags, QStringList{QStringLiteral("校园")});
    QCOMPARE(some[0].episodes, 12);
}

void tst_Bangumi::matching_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact Chinese name") << QStringLiteral("辉夜大小姐 演示篇") << 2019 << 1;
    QTest::newRow("the film is another year") << QStringLiteral("辉夜大小姐 演示篇 剧场版") << 2021 << 2;
    QTest::newRow("decorations dropped")
        << QStringLiteral("【完结】辉夜大小姐 演示篇 [1080P] 全12集") << 0 << 1;
    QTest::newRow("full width, case") << QStringLiteral("ＤＥＭＯ ｑｕｅｓｔ") << 0 << 5;
    QTest::newRow("second season is not the first") << QStringLiteral("少女剑士物语 第二季") << 0 << 4;
    QTest::newRow("Season 2 spelled in English") << QStringLiteral("少女剑士物语 Season 2") << 0 << 4;
    QTest::newRow("first season") << QStringLiteral("少女剑士物语") << 0 << 3;
    QTest::newRow("by the original name") << QStringLiteral("Kaguya Demo") << 0 << 1;
    QTest::newRow("a subtitle on the database's side") << QStringLiteral("时光邮差") << 0 << 6;
    QTest::newRow("nothing close") << QStringLiteral("完全不同的番剧") << 0 << 0;
    QTest::newRow("one shared word is not enough") << QStringLiteral("少女") << 0 << 0;
}

void tst_Bangumi::matching() {
    QFETCH(QString, title);
    QFETCH(int, year);
    QFETCH(int, expected);
    const QVector<AnimeSubject> candidates{
        subject(1, QStringLiteral("辉夜大小姐 演示篇"), QStringLiteral("Kaguya Demo"),
                QStringLiteral("2019-01-12")),
        subject(2, QStringLiteral("辉夜大小姐 演示篇 剧场版"), QString(), QStringLiteral("2021-08-20")),
        subject(3, QStringLiteral("少女剑士物语"), QString(), QStringLiteral("2020-04-01")),
        subject(4, QStringLiteral("少女剑士物语 第二季"), QString(), QStringLiteral("2022-04-01")),
        subject(5, QString(), QStringLiteral("Demo Quest"), QStringLiteral("2024-01-01")),
        subject(6, QStringLiteral("时光邮差～寄往明天的信～"), QString(), QStringLiteral("2023-01-01")),
    };
    const std::optional<AnimeSubject> best = SubjectMatch::best(candidates, title, year);
    QCOMPARE(best ? best->id : 0, expected);
}

void tst_Bangumi::requestsAndCache() {
    FakeDatabase db;
    db.clock.start();
    LoopbackServer server([&db](const ServedRequest& r) { return db.answer(r); });
    QVERIFY(server.listen());
    QTemporaryDir cache;
    const HttpOptions options = HttpProfiles::quick(QString(), 2, 10).page;
    const QString project = QStringLiteral("https://lumora.example.org/source");
    {
        BangumiApi api(server.baseUrl() + QStringLiteral("/"), options, cache.path(), project);
        QCOMPARE(api.calendar(QDate::currentDate(), CancelToken())[0].items.size(), 3);
        const std::optional<AnimeSubject> found = api.find(QStringLiteral("时光邮差"), 2023, CancelToken());
        QVERIFY(found);
        QCOMPARE(found->id, 9);
    }
    const QList<ServedRequest> asked = server.requests();
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[0].method, QByteArray("GET"));
    QCOMPARE(asked[0].path, QByteArray("/calendar"));
    QVERIFY2(
        asked[0].header("User-Agent").startsWith("lumora/Lumora/1.2.0 (https://lumora.example.org/source)"),
        asked[0].header("User-Agent").constData());
    QCOMPARE(asked[1].method, QByteArray("POST"));
    QCOMPARE(asked[1].path, QByteArray("/v0/search/subjects"));
    const QJsonObject body = QJsonDocument::fromJson(asked[1].body).object();
    QCOMPARE(body.value(QStringLiteral("keyword")).toString(), QStringLiteral("时光邮差"));
    QCOMPARE(body.value(QStringLiteral("filter")).toObject().value(QStringLiteral("type")).toArray(),
             QJsonArray{2});

    // Another run on the same day, and within the week: nothing is asked.
    server.clearRequests();
    {
        BangumiApi api(server.baseUrl(), options, cache.path(), project);
        QCOMPARE(api.calendar(QDate::currentDate(), CancelToken())[0].items.size(), 3);
        QVERIFY(api.find(QStringLiteral("时光邮差"), 2023, CancelToken()));
        QCOMPARE(server.requests().size(), 0);
        // The calendar of another day is asked again; a search older than a week too.
        QCOMPARE(api.calendar(QDate::currentDate().addDays(1), CancelToken())[0].items.size(), 3);
        const BangumiCache files(cache.path());
        QFile old(files.searchPath(QStringLiteral("时光邮差")));
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-8), QFileDevice::FileModificationTime));
        old.close();
        QVERIFY(api.find(QStringLiteral("时光邮差"), 2023, CancelToken()));
        QCOMPARE(server.requests().size(), 2);
        // A damaged copy of today's calendar is asked again, and the good reply replaces it.
        QFile damaged(files.calendarPath());
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("[{\"weekday\": ");
        damaged.close();
        QCOMPARE(api.calendar(QDate::currentDate(), CancelToken())[0].items.size(), 3);
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(api.calendar(QDate::currentDate(), CancelToken())[0].items.size(), 3);
        QCOMPARE(server.requests().size(), 3);
    }
}

// Beyond its cap the cache gives up the least recently used replies, as the cover cache does; a
// reply read lately stays.
void tst_Bangumi::cacheBounded() {
    QTemporaryDir dir;
    constexpr qint64 kCap = 10 * 1024;
    const BangumiCache cache(dir.path(), kCap);
    const QByteArray body(1024, 'x');
    cache.storeSearch(QStringLiteral("常看"), body);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 30; ++i) {
        cache.storeSearch(QStringLiteral("词%1").arg(i), body);
        // Used in the order stored, all before the one read below.
        QFile stored(cache.searchPath(QStringLiteral("词%1").arg(i)));
        QVERIFY(stored.open(QIODevice::ReadWrite));
        QVERIFY(stored.setFileTime(now.addSecs(i - 1000), QFileDevice::FileAccessTime));
        stored.close();
        QVERIFY(cache.search(QStringLiteral("常看")));
    }
    qint64 total = 0;
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden))
        total += f.size();
    QVERIFY2(total <= kCap, qPrintable(QString::number(total)));
    QVERIFY(cache.search(QStringLiteral("常看")));
    QVERIFY(cache.search(QStringLiteral("词29")));
    QVERIFY(!cache.search(QStringLiteral("词0")));
}

void tst_Bangumi::pacing() {
    FakeDatabase db;
    db.clock.start();
    LoopbackServer server([&db](const ServedRequest& r) { return db.answer(r); });
    QVERIFY(server.listen());
    // Each reply takes longer than the gap, so a third request would meet two still running.
    db.delayMs = 2500;
    QTemporaryDir cache;
    BangumiApi api(server.baseUrl(), HttpProfiles::quick(QString(), 5, 20).page, cache.path(), QString());
    // Four different searches from four workers at once.
    std::vector<std::future<void>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async,
                                  [&api, i] { api.search(QStringLiteral("词%1").arg(i), CancelToken()); }));
    for (std::future<void>& run : runs)
        run.get();
    QCOMPARE(db.starts.size(), 4);
    const QString starts = QStringLiteral("starts at %1, %2, %3, %4 ms")
                               .arg(db.starts[0])
                               .arg(db.starts[1])
                               .arg(db.starts[2])
                               .arg(db.starts[3]);
    // One a second: the starts are at least (nearly) a second apart.
    for (int i = 1; i < db.starts.size(); ++i)
        QVERIFY2(db.starts[i] - db.starts[i - 1] >= BangumiApi::kGapMs - 50, qPrintable(starts));
    // Two at once: the third and fourth each waited for an earlier one to be answered.
    for (int i = BangumiApi::kConcurrent; i < db.starts.size(); ++i)
        QVERIFY2(db.starts[i] - db.starts[i - BangumiApi::kConcurrent] >= db.delayMs - 50,
                 qPrintable(starts));
}

void tst_Bangumi::tooManyRequests_data() {
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("requests");
    QTest::newRow("429 once, waited out") << QList<int>{429} << QByteArray("1") << true << 2;
    QTest::newRow("429 twice: given up") << QList<int>{429, 429} << QByteArray("1") << false << 2;
    QTest::newRow("a wait of an hour: given up at once")
        << QList<int>{429} << QByteArray("3600") << false << 1;
    QTest::newRow("503 is a failure, not a give-up") << QList<int>{503} << QByteArray("1") << false << 1;
}

void tst_Bangumi::tooManyRequests() {
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, retryAfter);
    QFETCH(bool, answered);
    QFETCH(int, requests);
    FakeDatabase db;
    db.clock.start();
    db.statuses = statuses;
    db.retryAfter = retryAfter;
    LoopbackServer server([&db](const ServedRequest& r) { return db.answer(r); });
    QVERIFY(server.listen());
    QTemporaryDir cache;
    BangumiApi api(server.baseUrl(), HttpProfiles::quick(QString(), 5, 20).page, cache.path(), QString());
    bool ok = true;
    try {
        api.calendar(QDate::currentDate(), CancelToken());
    } catch (const Failure&) {
        ok = false;
    }
    QCOMPARE(ok, answered);
    QCOMPARE(server.requests().size(), requests);
    const bool givenUp = statuses.count(429) > 1 || retryAfter == "3600";
    QCOMPARE(api.givenUp(), givenUp);
    if (givenUp) {
        // The rest of the run asks nothing.
        QVERIFY_EXCEPTION_THROWN(api.search(QStringLiteral("词"), CancelToken()), Failure);
        QCOMPARE(server.requests().size(), requests);
    }
}

void tst_Bangumi::hangingDatabaseIsCancelled() {
    FakeDatabase db;
    db.clock.start();
    db.hang = true;
    LoopbackServer server([&db](const ServedRequest& r) { return db.answer(r); });
    QVERIFY(server.listen());
    QTemporaryDir cache;
    BangumiApi api(server.baseUrl(), HttpProfiles::quick(QString(), 60, 120).page, cache.path(), QString());
    CancelToken token;
    std::future<bool> run = std::async(std::launch::async, [&api, token] {
        try {
            api.calendar(QDate::currentDate(), token);
        } catch (const Failure&) {
            return false;
        }
        return true;
    });
    QTRY_COMPARE(server.requests().size(), 1);
    token.cancel();
    QElapsedTimer ended;
    ended.start();
    QCOMPARE(run.get(), false);
    QVERIFY2(ended.elapsed() < 5000, qPrintable(QString::number(ended.elapsed())));
}

QTEST_GUILESS_MAIN(tst_Bangumi)
#include "tst_bangumi.moc"
