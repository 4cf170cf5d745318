// The comments over the video: our ASS writer against tables of comments (lanes that never overlap,
// texts that stay text), the signature, the service's replies read bounded, and the client against a
// server on loopback: signed requests, the redirect to another host, a refusal, the day's cache.
#include "DemoDanmaku.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "TestServer.h"
#include "jobs/CancelToken.h"
#include "jobs/Failure.h"
#include "net/AddressPolicy.h"
#include "net/HttpClient.h"
#include "player/DanmakuClient.h"
#include "player/DanmakuFetch.h"
#include "player/DanmakuReply.h"
#include "player/DanmakuTrack.h"
#include "player/DanmakuWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

Q_DECLARE_METATYPE(DanmakuComments)

namespace {

// One Dialogue line of the file, read back the way a player reads it.
struct Event {
    double start = 0;
    double end = 0;
    enum { Scroll, Top, Bottom } kind = Scroll;
    int x1 = 0, y = 0, x2 = 0;
    QString tags;
    QString text;
};

double seconds(const QString& t) {
    const QStringList p = t.split(QLatin1Char(':'));
    return p.value(0).toInt() * 3600 + p.value(1).toInt() * 60 + p.value(2).toDouble();
}

QVector<Event> eventsOf(const QByteArray& ass) {
    static const QRegularExpression move(QStringLiteral("^\\{\\\\move\\((-?\\d+),(\\d+),(-?\\d+),(\\d+)\\)"));
    static const QRegularExpression pos(QStringLiteral("^\\{\\\\an([28])\\\\pos\\((\\d+),(\\d+)\\)"));
    QVector<Event> out;
    for (const QByteArray& raw : ass.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(QLatin1String("Dialogue: ")))
            continue;
        const QStringList f = line.mid(10).split(QLatin1Char(','));
        Event e;
        e.start = seconds(f.value(1));
        e.end = seconds(f.value(2));
        const QString rest = f.mid(9).join(QLatin1Char(','));
        const int close = rest.indexOf(QLatin1Char('}'));
        e.tags = rest.left(close + 1);
        e.text = rest.mid(close + 1);
        if (const auto m = move.match(e.tags); m.hasMatch()) {
            e.x1 = m.captured(1).toInt();
            e.y = m.captured(2).toInt();
            e.x2 = m.captured(3).toInt();
        } else if (const auto p = pos.match(e.tags); p.hasMatch()) {
            e.kind = p.captured(1) == QLatin1String("8") ? Event::Top : Event::Bottom;
            e.y = p.captured(3).toInt();
        }
        out.push_back(e);
    }
    return out;
}

DanmakuComment comment(double time, DanmakuComment::Mode mode, const QString& text,
                       quint32 colour = 0xFFFFFF) {
    DanmakuComment c;
    c.time = time;
    c.mode = mode;
    c.text = text;
    c.colour = colour;
    return c;
}

const DanmakuComment::Mode kModes[] = {DanmakuComment::Mode::Scroll, DanmakuComment::Mode::Top,
                                       DanmakuComment::Mode::Bottom};

DanmakuComments randomComments(int count, double span, quint32 seed) {
    QRandomGenerator random(seed);
    DanmakuComments out;
    for (int i = 0; i < count; ++i) {
        const int kind = random.bounded(10);
        out.push_back(comment(random.bounded(span),
                              kind == 0   ? DanmakuComment::Mode::Top
                              : kind == 1 ? DanmakuComment::Mode::Bottom
                                          : DanmakuComment::Mode::Scroll,
                              QString(1 + random.bounded(30), QChar(kind % 2 ? 0x5F39 : 'w')),
                              random.bounded(0x1000000)));
    }
    return out;
}

QByteArray commentsJson(const QJsonArray& list) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("count"), list.size()}, {QStringLiteral("comments"), list}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject commentJson(double time, int mode, int colour, const QString& text) {
    return {{QStringLiteral("cid"), 1},
            {QStringLiteral("p"), QStringLiteral("%1,%2,%3,u").arg(time, 0, 'f', 2).arg(mode).arg(colour)},
            {QStringLiteral("m"), text}};
}

} // namespace

class tst_Danmaku : public QObject {
    Q_OBJECT

    // The requests a test's server answers, by path; every request is recorded.
    struct Service {
        std::function<ServedReply(const ServedRequest&)> answer;
        std::unique_ptr<LoopbackServer> server;
        Service() {
            server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return answer(r); });
        }
        int count(const QByteArray& path) const {
            const QList<ServedRequest> all = server->requests();
            return int(std::count_if(all.begin(), all.end(),
                                     [&](const ServedRequest& r) { return r.path == path; }));
        }
    };

    // Requests through the server as a proxy, so that the addresses keep host names, with the policy
    // the program gives the comment service's requests.
    static HttpOptions options(const LoopbackServer& server, const QString& base) {
        Endpoints e = TestSupport::endpointsVia(server);
        e.DANMAKU_API = base;
        HttpOptions o = HttpProfiles::quick(e.proxy, 2, 10).page;
        o.addressPolicy = e.strangerPolicy();
        return o;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }

    // Whatever comes, no two comments of a lane are on screen over each other, and every comment
    // stays within the area the user allows.
    void lanesNeverOverlap_data() {
        QTest::addColumn<DanmakuComments>("comments");
        QTest::addColumn<double>("area");
        QTest::addColumn<bool>("someDropped");
        DanmakuComments kinds;
        for (int i = 0; i < 90; ++i)
            kinds.push_back(comment(i * 0.3, kModes[i % 3], QString(1 + i % 17, QChar(i % 2 ? 0x6D4B : 'a')),
                                    quint32(i * 0x10203)));
        QTest::newRow("every kind and colour") << kinds << 1.0 << false;
        DanmakuComments burst;
        for (int i = 0; i < 300; ++i)
            burst.push_back(comment(10.0, kModes[i % 3], QStringLiteral("同一刻%1").arg(i)));
        QTest::newRow("a burst at one moment") << burst << 1.0 << true;
        QTest::newRow("a burst in a quarter of the height") << burst << 0.25 << true;
        DanmakuComments chase;
        for (int i = 0; i < 200; ++i)
            chase.push_back(comment(i * 0.4, DanmakuComment::Mode::Scroll,
                                    i % 2 ? QStringLiteral("短") : QString(60, QChar(0x957F))));
        QTest::newRow("short ones behind long ones catch up") << chase << 0.5 << false;
        QTest::newRow("20,000 over an episode") << randomComments(20000, 1440, 7) << 1.0 << true;
    }
    void lanesNeverOverlap() {
        QFETCH(DanmakuComments, comments);
        QFETCH(double, area);
        QFETCH(bool, someDropped);
        DanmakuStyle style;
        style.area = area;
        const DanmakuWriter::Written w = DanmakuWriter::write(comments, style);
        const QVector<Event> events = eventsOf(w.ass);
        QCOMPARE(events.size(), w.drawn);
        QCOMPARE(w.drawn + w.dropped + w.blocked, comments.size());
        QCOMPARE(w.dropped > 0, someDropped);
        const int lane = DanmakuWriter::laneHeight(style);
        const double areaHeight = style.height * area;
        QMap<QPair<int, int>, QVector<Event>> lanes;
        for (const Event& e : events) {
            const double width = DanmakuWriter::widthOf(e.text, style.fontSize);
            switch (e.kind) {
            case Event::Scroll:
                QCOMPARE(e.x1, style.width);
                QCOMPARE(e.x2, -int(width));
                QCOMPARE(e.end - e.start, style.scrollSeconds);
                QVERIFY(e.y + lane <= areaHeight);
                break;
            case Event::Top:
                QVERIFY(e.y + lane <= areaHeight);
                QCOMPARE(e.end - e.start, style.fixedSeconds);
                break;
            case Event::Bottom:
                QVERIFY(e.y <= areaHeight && e.y - lane >= 0);
                QCOMPARE(e.end - e.start, style.fixedSeconds);
                break;
            }
            lanes[{int(e.kind), e.y}].push_back(e);
        }
        for (auto it = lanes.begin(); it != lanes.end(); ++it) {
            QVector<Event> list = it.value();
            std::stable_sort(list.begin(), list.end(),
                             [](const Event& a, const Event& b) { return a.start < b.start; });
            for (int i = 1; i < list.size(); ++i) {
                const Event& a = list[i - 1];
                const Event& b = list[i];
                if (it.key().first != Event::Scroll) {
                    QVERIFY2(b.start >= a.end - 1e-3,
                             qPrintable(QStringLiteral("%1 over %2").arg(b.text, a.text)));
                    continue;
                }
                if (b.start >= a.end)
                    continue;
                // Both move at constant speed: the gap between them is least at one end of the time
                // they share the screen.
                const auto x = [&style](const Event& e, double t) {
                    return e.x1 + (e.x2 - e.x1) * (t - e.start) / (e.end - e.start);
                };
                const double wa = DanmakuWriter::widthOf(a.text, style.fontSize);
                for (const double t : {b.start, std::min(a.end, b.end)})
                    QVERIFY2(x(b, t) >= x(a, t) + wa - 1,
                             qPrintable(QStringLiteral("lane %1 at %2 s: %3 runs into %4")
                                            .arg(b.y)
                                            .arg(t)
                                            .arg(b.text.left(10), a.text.left(10))));
            }
        }
        // Every tag block is one of ours: no text carries a tag of its own.
        static const QRegularExpression ours(
            QStringLiteral("^\\{(\\\\move\\(-?\\d+,\\d+,-?\\d+,\\d+\\)|\\\\an[28]\\\\pos\\(\\d+,\\d+\\))("
                           "\\\\c&H[0-9A-F]{6}&)?\\}$"));
        for (const Event& e : events)
            QVERIFY2(ours.match(e.tags).hasMatch(), qPrintable(e.tags));
    }

    void hostileTextStaysText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("a position tag") << "{\\pos(10,10)}大" << QStringLiteral("｛＼pos(10,10)｝大");
        QTest::newRow("a size tag") << "{\\fs200}big" << QStringLiteral("｛＼fs200｝big");
        QTest::newRow("a line break escape") << "a\\Nb\\h" << QStringLiteral("a＼Nb＼h");
        QTest::newRow("a closing brace first") << "}{" << QStringLiteral("｝｛");
        QTest::newRow("line breaks") << "line\nbreak\r\nend" << QStringLiteral("line break  end");
        QTest::newRow("control characters") << QStringLiteral("a\x01\x1b[2Jb") << QStringLiteral("a[2Jb");
        QTest::newRow("nothing visible") << QStringLiteral(" \n\x01 ") << QString();
        QTest::newRow("long") << QString(150, QLatin1Char('x')) << QString(100, QLatin1Char('x'));
        QTest::newRow("long, cut between a pair") << QString(99, QLatin1Char('x')) + QStringLiteral("😀😀")
                                                  << QString(99, QLatin1Char('x')) + QStringLiteral("😀");
    }
    void hostileTextStaysText() {
        QFETCH(QString, text);
        QFETCH(QString, drawn);
        QCOMPARE(DanmakuWriter::drawnText(text), drawn);
        const DanmakuWriter::Written w =
            DanmakuWriter::write({comment(1, DanmakuComment::Mode::Scroll, text)}, DanmakuStyle());
        QCOMPARE(w.drawn, drawn.isEmpty() ? 0 : 1);
        const QString ass = QString::fromUtf8(w.ass);
        QCOMPARE(ass.count(QLatin1String("Dialogue:")), w.drawn);
        if (w.drawn)
            QVERIFY(ass.endsWith(QStringLiteral("}") + drawn + QLatin1Char('\n')));
    }

    void kindsColoursAndStyle() {
        DanmakuStyle style;
        style.fontSize = 50;
        style.opacity = 0.75;
        style.blocked = QStringList{QStringLiteral("剧透"), QStringLiteral("spoiler"), QStringLiteral("  ")};
        const DanmakuWriter::Written w =
            DanmakuWriter::write({comment(61.5, DanmakuComment::Mode::Scroll, QStringLiteral("ab弹")),
                                  comment(2, DanmakuComment::Mode::Top, QStringLiteral("顶"), 0xFE0302),
                                  comment(3, DanmakuComment::Mode::Bottom, QStringLiteral("底"), 0x00CD00),
                                  comment(4, DanmakuComment::Mode::Scroll, QStringLiteral("前方剧透")),
                                  comment(5, DanmakuComment::Mode::Scroll, QStringLiteral("SPOILER ahead"))},
                                 style);
        QCOMPARE(w.blocked, 2);
        const QString ass = QString::fromUtf8(w.ass);
        QVERIFY(ass.contains(QLatin1String("PlayResX: 1920\nPlayResY: 1080\n")));
        // 75 % opaque: alpha 0x40 of 0xFF transparent.
        QVERIFY2(ass.contains(QStringLiteral("Style: Danmaku,%1,50,&H40FFFFFF,").arg(style.font)),
                 qPrintable(ass));
        QVERIFY(ass.contains(QStringLiteral(
            "Dialogue: 0,0:00:02.00,0:00:06.00,Danmaku,,0,0,0,,{\\an8\\pos(960,0)\\c&H0203FE&}顶\n")));
        QVERIFY(ass.contains(QStringLiteral(
            "Dialogue: 0,0:00:03.00,0:00:07.00,Danmaku,,0,0,0,,{\\an2\\pos(960,1080)\\c&H00CD00&}底\n")));
        // Two half-width letters and one full-width character: 100 pixels at size 50.
        QVERIFY(ass.contains(QStringLiteral(
            "Dialogue: 0,0:01:01.50,0:01:09.50,Danmaku,,0,0,0,,{\\move(1920,0,-100,0)}ab弹\n")));
    }

    // The form the service publishes: base64 of SHA-256 over AppId, timestamp, path and AppSecret.
    void signature() {
        QCOMPARE(
            DanmakuClient::signature("lumora-test", 1700000000, "/api/v2/comment/2130001", "s3cr3t-value"),
            QByteArray("UPxUNn+d6ZAAhdC5V953r5gfKriW6cjsqW5Uq5GeDM4="));
    }

    void commentsReadBounded() {
        QJsonArray list;
        for (int i = 0; i < 30000; ++i)
            list.append(commentJson(i * 0.05, 1, 0xFFFFFF, QStringLiteral("第%1条").arg(i)));
        list.append(commentJson(5, 7, 0, QStringLiteral("高级弹幕，不是我们画的")));
        list.append(QJsonObject{{QStringLiteral("p"), QStringLiteral("x,1,2,u")},
                                {QStringLiteral("m"), QStringLiteral("坏时间")}});
        list.append(commentJson(6, 5, 0x7FFFFFFF, QStringLiteral("怪颜色")));
        const DanmakuComments read = DanmakuReply::comments(commentsJson(list));
        QCOMPARE(read.size(), DanmakuReply::kMaxComments);
        // Kept over the whole episode, not only its start.
        QVERIFY(read.first().time < 1);
        QVERIFY(read.last().time > 1490);
        QVERIFY(std::none_of(read.begin(), read.end(), [](const DanmakuComment& c) {
            return c.text.contains(QStringLiteral("高级"));
        }));
        QVERIFY(std::none_of(read.begin(), read.end(),
                             [](const DanmakuComment& c) { return c.text == QStringLiteral("坏时间"); }));

        const DanmakuComments few =
            DanmakuReply::comments(commentsJson({commentJson(1.5, 4, 0x123456, QStringLiteral("底部")),
                                                 commentJson(6, 5, 0x7FFFFFFF, QStringLiteral("怪颜色"))}));
        QCOMPARE(few.size(), 2);
        QCOMPARE(few[0].mode, DanmakuComment::Mode::Bottom);
        QCOMPARE(few[0].colour, 0x123456u);
        QCOMPARE(few[1].mode, DanmakuComment::Mode::Top);
        QCOMPARE(few[1].colour, 0xFFFFFFu);
    }

    void hostileRepliesFail_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("deep") << QByteArray("{\"comments\":") + QByteArray(100000, '[') +
                                     QByteArray(100000, ']') + "}";
        QTest::newRow("cut short") << commentsJson({commentJson(1, 1, 0, QStringLiteral("x"))}).chopped(5);
        QTest::newRow("no list") << QByteArray("{\"count\":3}");
        QTest::newRow("not JSON") << QByteArray("<html>维护中</html>");
    }
    void hostileRepliesFail() {
        QFETCH(QByteArray, body);
        bool failed = false;
        try {
            DanmakuReply::comments(body);
        } catch (const Failure&) {
            failed = true;
        }
        QVERIFY(failed);
    }

    void episodeNumber_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("number");
        QTest::newRow("第12集") << QStringLiteral("第12集") << 3 << 12;
        QTest::newRow("full-width digits") << QStringLiteral("第１２话") << 3 << 12;
        QTest::newRow("EP4") << QStringLiteral("EP4") << 1 << 4;
        QTest::newRow("no number") << QStringLiteral("特别篇") << 3 << 3;
    }
    void episodeNumber() {
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(int, number);
        QCOMPARE(DanmakuFetch::episodeNumber(name, index), number);
    }

    // Signed requests, the episode by subject ("S1" is no episode 1), the comments behind a redirect
    // to another host, and the day's cache.
    void clientSignsFollowsAndCaches() {
        Service s;
        s.answer = [](const ServedRequest& r) {
            if (r.path == "/api/v2/bangumi/bgmtv/42")
                return ServedReply::text(
                    "{\"bangumi\":{\"episodes\":[{\"episodeId\":4299,\"episodeNumber\":\"S1\"},"
                    "{\"episodeId\":4201,\"episodeNumber\":\"1\"},{\"episodeId\":4202,\"episodeNumber\":"
                    "\"2\"}]}}");
            if (r.path == "/api/v2/comment/4201" && r.host == "api.danmaku-test.net")
                return ServedReply::redirect("http://cdn.danmaku-test.net/c/4201?withRelated=true");
            if (r.path == "/c/4201")
                return ServedReply::text(commentsJson({commentJson(1, 1, 0xFFFFFF, QStringLiteral("你好"))}));
            return ServedReply::notFound();
        };
        QVERIFY(s.server->listen());
        const QString base = QStringLiteral("http://api.danmaku-test.net");
        QTemporaryDir cache;
        DanmakuClient client(base, options(*s.server, base), QStringLiteral("my-app"),
                             QStringLiteral("my-secret"), cache.path());
        QCOMPARE(client.episodeId(42, QStringLiteral("无关"), 1, CancelToken()), std::optional<qint64>(4201));
        QCOMPARE(client.comments(4201, CancelToken()).value(0).text, QStringLiteral("你好"));
        QCOMPARE(client.comments(4201, CancelToken()).size(), 1);
        QCOMPARE(s.count("/api/v2/comment/4201"), 1);
        QCOMPARE(s.count("/c/4201"), 1);

        for (const ServedRequest& r : s.server->requests()) {
            if (r.host != "api.danmaku-test.net")
                continue;
            QCOMPARE(r.header("X-AppId"), QByteArray("my-app"));
            const qint64 stamp = r.header("X-Timestamp").toLongLong();
            QVERIFY(qAbs(stamp - QDateTime::currentSecsSinceEpoch()) < 300);
            // Signed over the path alone, without its query.
            QCOMPARE(r.header("X-Signature"), DanmakuClient::signature("my-app", stamp, r.path, "my-secret"));
        }
        QVERIFY(QFileInfo(client.cachePath(4201)).isFile());
    }

    // The mapping is kept by hand: an unmapped subject is searched by title and number; without the
    // user's AppId and AppSecret nothing is signed.
    void unmappedSubjectIsSearched() {
        Service s;
        s.answer = [](const ServedRequest& r) {
            if (r.path == "/api/v2/bangumi/bgmtv/7")
                return ServedReply::text("{\"bangumi\":null,\"success\":true}");
            if (r.path == "/api/v2/search/episodes" && r.queryValue("episode") == "3")
                return ServedReply::text(
                    QStringLiteral(
                        "{\"animes\":[{\"animeTitle\":\"别的番\",\"episodes\":[{\"episodeId\":1}]},"
                        "{\"animeTitle\":\"%1\",\"episodes\":[{\"episodeId\":703}]}]}")
                        .arg(QString::fromUtf8(r.queryValue("anime")))
                        .toUtf8());
            if (r.path == "/api/v2/search/episodes")
                return ServedReply::text("{\"animes\":[],\"hasMore\":false}");
            return ServedReply::notFound();
        };
        QVERIFY(s.server->listen());
        const QString base = QStringLiteral("http://api.danmaku-test.net");
        DanmakuClient client(base, options(*s.server, base), QString(), QString(), QString());
        QCOMPARE(client.episodeId(7, QStringLiteral("星屑少女 & 旅途"), 3, CancelToken()),
                 std::optional<qint64>(703));
        QCOMPARE(client.episodeId(7, QStringLiteral("星屑少女 & 旅途"), 4, CancelToken()), std::nullopt);
        for (const ServedRequest& r : s.server->requests())
            QVERIFY(r.header("X-Signature").isEmpty() && r.header("X-AppId").isEmpty());
    }

    // A refusal says what it means; a redirect to this machine is refused, whoever sends it.
    void refusals_data() {
        QTest::addColumn<int>("episode");
        QTest::addColumn<QString>("says");
        QTest::newRow("403") << 403 << DanmakuClient::refusal();
        QTest::newRow("redirect to loopback") << 127 << AddressPolicy::refusal(QString());
        QTest::newRow("500") << 500 << QStringLiteral("HTTP 500");
    }
    void refusals() {
        QFETCH(int, episode);
        QFETCH(QString, says);
        Service s;
        const QByteArray port = QByteArray::number(s.server->listen() ? s.server->port() : 0);
        s.answer = [port](const ServedRequest& r) {
            if (r.path == "/api/v2/comment/403") {
                ServedReply reply = ServedReply::text("{\"errorMessage\":\"bad signature\"}");
                reply.status = 403;
                return reply;
            }
            if (r.path == "/api/v2/comment/127")
                return ServedReply::redirect("http://127.0.0.1:" + port + "/api/v2/comment/4201");
            ServedReply reply = ServedReply::text("oops");
            reply.status = 500;
            return reply;
        };
        const QString base = QStringLiteral("http://api.danmaku-test.net");
        DanmakuClient client(base, options(*s.server, base), QStringLiteral("a"), QStringLiteral("b"),
                             QString());
        try {
            client.comments(episode, CancelToken());
            QFAIL("no failure");
        } catch (const Failure& f) {
            QVERIFY2(f.message().contains(says), qPrintable(f.message()));
        }
        QCOMPARE(s.count("/api/v2/comment/4201"), 0);
    }

    // The demo's comment service from the episode to the file the player gets, by subject and, for
    // the series the mapping leaves out, by title.
    void demoServiceToFile_data() {
        QTest::addColumn<int>("subject");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("episode");
        QTest::newRow("by subject") << DemoDanmaku::kSubjectBase + 2131 << QStringLiteral("星屑少女的旅途")
                                    << qint64(2131002);
        QTest::newRow("left out of the mapping") << DemoDanmaku::kSubjectBase + DemoDanmaku::kUnmappedSeries
                                                 << QStringLiteral("Demo Quest & Friends")
                                                 << DemoDanmaku::episodeId(DemoDanmaku::kUnmappedSeries, 2);
        QTest::newRow("no subject") << 0 << QStringLiteral("星屑少女的旅途") << qint64(2131002);
    }
    void demoServiceToFile() {
        QFETCH(int, subject);
        QFETCH(QString, title);
        QFETCH(qint64, episode);
        LoopbackServer demo(&DemoSites::handle);
        QVERIFY(demo.listen());
        DanmakuFetch::Request request;
        request.base = QStringLiteral("http://") + QString::fromLatin1(DemoDanmaku::apiHost());
        request.options = options(demo, request.base);
        request.subjectId = subject;
        request.title = title;
        request.number = 2;
        DanmakuTrack track;
        const DanmakuFetch::Outcome outcome = DanmakuFetch::run(request, track, CancelToken());
        QCOMPARE(track.file(), std::optional<QString>(outcome.file));
        QCOMPARE(QFileInfo(outcome.file).fileName(), QStringLiteral("danmaku-%1.ass").arg(episode));
        QCOMPARE(QFileInfo(outcome.file).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        QFile file(outcome.file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString ass = QString::fromUtf8(file.readAll());
        QVERIFY(ass.contains(QStringLiteral("欢迎来到 %1 第2集").arg(title)));
        QVERIFY(outcome.said.startsWith(QStringLiteral("已载入 ")));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_Danmaku)
#include "tst_danmaku.moc"
