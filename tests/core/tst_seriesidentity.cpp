#include "LinesSeen.h"
#include "SqlOn.h"
#include "StoreProbe.h"
#include "library/EpisodeNumber.h"
#include "library/HistoryStore.h"
#include "library/SeriesIdentity.h"
#include "library/StoreConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

const SourceKey kA(0, QStringLiteral("甲站"));
const SourceKey kB(0, QStringLiteral("乙站"));

EpisodeTable tableOf(const QStringList& names) {
    EpisodeTable t;
    for (int i = 0; i < names.size(); ++i)
        t.insert(i + 1, {names[i], QStringLiteral("http://v.example/%1").arg(i + 1)});
    return t;
}

HistorySeries seriesOn(const SourceKey& source, const QString& url, const QString& title,
                       const EpisodeTable& table = {}) {
    HistorySeries s;
    s.interfaceIndex = source.interfaceIndex;
    s.rule = source.rule;
    s.item.url = url;
    s.item.title = title;
    s.known = table.size();
    s.firstNumber = EpisodeNumber::firstOf(table);
    return s;
}

SearchItem itemOf(const QString& url, const QString& title) {
    SearchItem i;
    i.url = url;
    i.title = title;
    return i;
}

HistoryEpisode episodeAt(const EpisodeTable& table, const QString& name) {
    HistoryEpisode e;
    e.name = name;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.value().first == name)
            e.index = it.key();
    return e;
}

// Every row of table, its columns joined, in one order.
QStringList rowsOf(const QString& path, const QString& table, const QString& columns) {
    StoreConnection c(path, 2000);
    QStringList out;
    QSqlQuery q = c.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %1").arg(columns, table));
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i)
            values << q.value(i).toString();
        out << values.join(QLatin1Char('|'));
    }
    return out;
}

// The tables as a build of schema 5 made them; 6 adds the account's pending marks.
QStringList schema(int version) {
    QStringList sql = {
        QStringLiteral(
            "CREATE TABLE series(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT NULL, "
            "cover TEXT NOT NULL, item TEXT NOT NULL, last_episode TEXT NOT NULL DEFAULT '', "
            "last_index INTEGER NOT NULL DEFAULT 0, played_at INTEGER NOT NULL, rule TEXT NOT NULL "
            "DEFAULT '', known INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(iface, rule, url))"),
        QStringLiteral("CREATE INDEX series_played ON series(played_at)"),
        QStringLiteral("CREATE TABLE episodes(iface INTEGER NOT NULL, url TEXT NOT NULL, name TEXT NOT NULL, "
                       "idx INTEGER NOT NULL DEFAULT 0, position REAL NOT NULL DEFAULT 0, duration REAL NOT "
                       "NULL DEFAULT 0, finished INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL, "
                       "rule TEXT NOT NULL DEFAULT '', PRIMARY KEY(iface, rule, url, name))"),
        QStringLiteral(
            "CREATE TABLE follows(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT NULL, "
            "cover TEXT NOT NULL, item TEXT NOT NULL, seen_count INTEGER NOT NULL DEFAULT 0, count "
            "INTEGER NOT NULL DEFAULT 0, latest TEXT NOT NULL DEFAULT '', followed_at INTEGER NOT "
            "NULL, checked_at INTEGER NOT NULL DEFAULT 0, failure TEXT NOT NULL DEFAULT '', rule "
            "TEXT NOT NULL DEFAULT '', PRIMARY KEY(iface, rule, url))"),
        // One series on two sources, under two spellings of its title, another series, and one a
        // site gave no title.
        QStringLiteral("INSERT INTO series VALUES(1, 'http://site1.com/v/7', '【完结】星之旅人 第二季', '', "
                       "'{}', '第02集', 2, 5, '', 12)"),
        QStringLiteral("INSERT INTO series VALUES(0, 'http://a.example/d/1', '星之旅人 Season 2 [1080P]', "
                       "'', '{}', '第01集', 1, 6, '甲站', 0)"),
        QStringLiteral("INSERT INTO series VALUES(2, 'http://site2.com/v/3', '孤独摇滚', '', '{}', '第05集', "
                       "5, 4, '', 0)"),
        QStringLiteral("INSERT INTO series VALUES(2, 'http://site2.com/v/4', '', '', '{}', '', 0, 1, '', 0)"),
        QStringLiteral("INSERT INTO episodes VALUES(1, 'http://site1.com/v/7', '第02集', 2, 61, 1400, 0, 5, "
                       "'')"),
        QStringLiteral(
            "INSERT INTO episodes VALUES(0, 'http://a.example/d/1', '第01集', 1, 1400, 1400, 1, 6, "
            "'甲站')"),
        QStringLiteral(
            "INSERT INTO episodes VALUES(2, 'http://site2.com/v/3', '第05集', 5, 10, 0, 0, 4, '')"),
        QStringLiteral("INSERT INTO follows VALUES(1, 'http://site1.com/v/7', '【完结】星之旅人 第二季', '', "
                       "'{}', 2, 4, '第04集', 7, 8, '', '')"),
        QStringLiteral("PRAGMA application_id=1282241121"),
    };
    if (version >= 6)
        sql << QStringLiteral("CREATE TABLE bangumi_pending(id INTEGER PRIMARY KEY AUTOINCREMENT, subject_id "
                              "INTEGER NOT NULL, episode_id INTEGER NOT NULL DEFAULT 0, kind TEXT NOT NULL, "
                              "body TEXT NOT NULL, created_at INTEGER NOT NULL)")
            << QStringLiteral("INSERT INTO bangumi_pending(subject_id, episode_id, kind, body, created_at) "
                              "VALUES(400602, 0, 'collection', '{\"type\":3}', 9)")
            << QStringLiteral("INSERT INTO bangumi_pending(subject_id, episode_id, kind, body, created_at) "
                              "VALUES(400602, 1227001, 'episode', '{\"type\":2}', 10)");
    sql << QStringLiteral("PRAGMA user_version=%1").arg(version);
    return sql;
}

const QString kSeriesColumns =
    QStringLiteral("iface, url, title, cover, item, last_episode, last_index, played_at, rule, known");
const QString kEpisodeColumns =
    QStringLiteral("iface, url, name, idx, position, duration, finished, updated_at, rule");
const QString kFollowColumns = QStringLiteral(
    "iface, url, title, cover, item, seen_count, count, latest, followed_at, checked_at, failure, rule");
const QString kPendingColumns = QStringLiteral("id, subject_id, episode_id, kind, body, created_at");

} // namespace

// One series across sources: its identity, the upgrade that gives old rows theirs, and which saved
// episodes another source's list takes as its own.
class tst_SeriesIdentity : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("user data/lumora.db"));
        m_lines.clear();
    }

    void titleKeys_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("decorations") << QStringLiteral("【完结】葬送的芙莉莲 [1080P]")
                                     << QStringLiteral("葬送的芙莉莲（更新至28集）") << true;
        QTest::newRow("width and case")
            << QStringLiteral("ＳＰＹ×ＦＡＭＩＬＹ") << QStringLiteral("spy×family") << true;
        QTest::newRow("season spelt two ways")
            << QStringLiteral("进击的巨人 第二季") << QStringLiteral("进击的巨人 Season 2") << true;
        QTest::newRow("another season")
            << QStringLiteral("进击的巨人 第二季") << QStringLiteral("进击的巨人") << false;
        QTest::newRow("another series") << QStringLiteral("孤独摇滚") << QStringLiteral("摇滚") << false;
        QTest::newRow("signs alone") << QStringLiteral("？？？") << QStringLiteral("！！！") << false;
        QTest::newRow("no title") << QString() << QStringLiteral(" ") << false;
    }
    void titleKeys() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(SeriesIdentity::of(a) == SeriesIdentity::of(b), same);
        // A subject known for both joins them whatever their titles.
        QVERIFY(SeriesIdentity::of(a, 7) == SeriesIdentity::of(b, 7));
    }

    // A database of the previous versions is upgraded with every row of every table, and the rows of
    // one series on two sources read as one series.
    void upgradeKeepsEveryRow_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("5") << 5;
        QTest::newRow("6: the account's pending marks") << 6;
    }
    void upgradeKeepsEveryRow() {
        QFETCH(int, version);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        TestSupport::execOn(m_path, schema(version));
        const QStringList series = rowsOf(m_path, QStringLiteral("series"), kSeriesColumns);
        const QStringList episodes = rowsOf(m_path, QStringLiteral("episodes"), kEpisodeColumns);
        const QStringList follows = rowsOf(m_path, QStringLiteral("follows"), kFollowColumns);
        const QStringList pending =
            version >= 6 ? rowsOf(m_path, QStringLiteral("bangumi_pending"), kPendingColumns) : QStringList();
        QCOMPARE(series.size(), 4);
        {
            HistoryStore store(m_path, m_lines.sink());
            StoreProbe probe(store);
            const QVector<ContinueEntry> recent = probe.recent(6);
            QCOMPARE(recent.size(), 3);
            // The source watched last stands for the series.
            QCOMPARE(recent[0].series.source(), kA);
            QCOMPARE(recent[1].series.item.title, QStringLiteral("孤独摇滚"));
            // Its finished first episode shows on the other source's list too.
            const QVector<HistoryEpisode> seen = probe.progress(
                1, itemOf(QStringLiteral("http://site1.com/v/7"), QStringLiteral("星之旅人 第二季")),
                tableOf({QStringLiteral("第01集"), QStringLiteral("第02集")}));
            QCOMPARE(seen.size(), 2);
            QVERIFY(seen[0].finished);
            QCOMPARE(seen[1].position, 61.0);
        }
        QCOMPARE(rowsOf(m_path, QStringLiteral("series"), kSeriesColumns), series);
        QCOMPARE(rowsOf(m_path, QStringLiteral("episodes"), kEpisodeColumns), episodes);
        QCOMPARE(rowsOf(m_path, QStringLiteral("follows"), kFollowColumns), follows);
        if (version >= 6)
            QCOMPARE(rowsOf(m_path, QStringLiteral("bangumi_pending"), kPendingColumns), pending);
        StoreConnection c(m_path, 2000);
        QCOMPARE(c.value(QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::kSchemaVersion);
        QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM series WHERE title_key = '' AND title != ''"))
                     .toInt(),
                 0);
        QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM follows WHERE title_key = ''")).toInt(), 0);
        // The pending marks go on in their order: the next one is numbered after them.
        if (version >= 6) {
            c.exec(QStringLiteral("INSERT INTO bangumi_pending(subject_id, kind, body, created_at) "
                                  "VALUES(1, 'collection', '{}', 11)"));
            QCOMPARE(c.value(QStringLiteral("SELECT max(id) FROM bangumi_pending")).toInt(), 3);
        }
        QVERIFY2(m_lines.lines().isEmpty(), qPrintable(m_lines.lines().join(QLatin1Char('|'))));
    }

    // What was saved on source A shows on source B's list only where the name means the same episode.
    void numbering_data() {
        QTest::addColumn<QStringList>("onA");
        QTest::addColumn<QString>("watched");
        QTest::addColumn<QStringList>("onB");
        // The name on B that shows what was watched on A; empty: none.
        QTest::addColumn<QString>("shownAs");
        const auto n = [](const char* pattern, int from, int to) {
            QStringList out;
            for (int i = from; i <= to; ++i)
                out << QString::fromUtf8(pattern).arg(i, 2, 10, QLatin1Char('0'));
            return out;
        };
        QTest::newRow("same numbers, other spelling")
            << n("第%1集", 1, 12) << QStringLiteral("第05集") << n("%1", 1, 12) << QStringLiteral("05");
        QTest::newRow("a second season numbered on from the first")
            << n("第%1集", 13, 24) << QStringLiteral("第13集") << n("第%1集", 1, 12) << QString();
        QTest::newRow("numbered on: even an identical name is another episode")
            << n("第%1集", 13, 24) << QStringLiteral("第14集") << n("第%1集", 1, 24) << QString();
        QTest::newRow("a half episode between the numbers")
            << n("第%1集", 1, 12) + QStringList{QStringLiteral("第12.5集")} << QStringLiteral("第12.5集")
            << n("第%1集", 1, 13) + QStringList{QStringLiteral("第12.5集")} << QStringLiteral("第12.5集");
        QTest::newRow("a half episode is not the whole one")
            << QStringList{QStringLiteral("12"), QStringLiteral("12.5")} << QStringLiteral("12.5")
            << QStringList{QStringLiteral("12"), QStringLiteral("13")} << QString();
        QTest::newRow("numbers after a half episode still match")
            << n("第%1集", 1, 12) + QStringList{QStringLiteral("第12.5集"), QStringLiteral("第13集")}
            << QStringLiteral("第13集") << n("%1", 1, 13) << QStringLiteral("13");
        QTest::newRow("a special by an identical name")
            << n("第%1集", 1, 3) + QStringList{QStringLiteral("SP")} << QStringLiteral("SP")
            << n("%1", 1, 3) + QStringList{QStringLiteral("ＳＰ")} << QStringLiteral("ＳＰ");
        QTest::newRow("a special of another name")
            << n("第%1集", 1, 3) + QStringList{QStringLiteral("OVA")} << QStringLiteral("OVA")
            << n("%1", 1, 3) + QStringList{QStringLiteral("SP1")} << QString();
        QTest::newRow("a special numbered like an episode")
            << n("第%1集", 1, 3) + QStringList{QStringLiteral("SP01")} << QStringLiteral("SP01")
            << n("第%1集", 1, 3) << QString();
    }
    void numbering() {
        QFETCH(QStringList, onA);
        QFETCH(QString, watched);
        QFETCH(QStringList, onB);
        QFETCH(QString, shownAs);
        HistoryStore store(m_path, {});
        StoreProbe probe(store);
        const EpisodeTable a = tableOf(onA);
        const QString url = QStringLiteral("http://a.example/d/1");
        store.recordPlay(seriesOn(kA, url, QStringLiteral("星之旅人"), a), episodeAt(a, watched));
        store.savePosition({0, url, watched, kA.rule}, 300, 1400, false);
        const QVector<HistoryEpisode> seen = probe.progress(
            kB, itemOf(QStringLiteral("http://b.example/s/9"), QStringLiteral("星之旅人")), tableOf(onB));
        QStringList names;
        for (const HistoryEpisode& e : seen)
            names << e.name;
        QCOMPARE(names, shownAs.isEmpty() ? QStringList() : QStringList{shownAs});
        // Another source's search for the episode (EpisodeNumber::same) finds the same one.
        QStringList bySame;
        for (const QString& b : onB)
            if (EpisodeNumber::same(b, EpisodeNumber::firstOf(tableOf(onB)), watched,
                                    EpisodeNumber::firstOf(a)))
                bySame << b;
        QCOMPARE(bySame, names);
        if (!seen.isEmpty()) {
            QCOMPARE(seen[0].position, 300.0);
            QCOMPARE(seen[0].index, onB.indexOf(shownAs) + 1);
        }
    }

    // A subject match that arrives later joins two titles into one series; a corrected one parts them.
    void laterMatchJoinsCorrectionParts() {
        HistoryStore store(m_path, {});
        StoreProbe probe(store);
        const EpisodeTable table = tableOf({QStringLiteral("第01集"), QStringLiteral("第02集")});
        store.recordPlay(
            seriesOn(kA, QStringLiteral("http://a.example/d/1"), QStringLiteral("Frieren"), table),
            episodeAt(table, QStringLiteral("第01集")));
        store.savePosition({0, QStringLiteral("http://a.example/d/1"), QStringLiteral("第01集"), kA.rule},
                           1400, 1400, true);
        // Played later: the later clock tick decides which source the card opens.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > before);
        store.recordPlay(
            seriesOn(kB, QStringLiteral("http://b.example/s/2"), QStringLiteral("葬送的芙莉莲"), table),
            episodeAt(table, QStringLiteral("第02集")));
        const SearchItem onB = itemOf(QStringLiteral("http://b.example/s/2"), QStringLiteral("葬送的芙莉莲"));
        QCOMPARE(probe.recent(6).size(), 2);
        QCOMPARE(probe.progress(kB, onB, table).size(), 1);

        store.setSubject(QStringLiteral("Frieren"), 400602);
        store.setSubject(QStringLiteral("【新番】葬送的芙莉莲"), 400602);
        QCOMPARE(probe.recent(6).size(), 1);
        QCOMPARE(probe.recent(6)[0].series.source(), kB);
        const QVector<HistoryEpisode> joined = probe.progress(kB, onB, table);
        QCOMPARE(joined.size(), 2);
        QVERIFY(joined[0].finished);

        store.setSubject(QStringLiteral("Frieren"), 999);
        QCOMPARE(probe.recent(6).size(), 2);
        QCOMPARE(probe.progress(kB, onB, table).size(), 1);

        // Removed from the history, their matches go too: they would tell what was watched.
        store.remove(kA, QStringLiteral("http://a.example/d/1"));
        store.remove(kB, QStringLiteral("http://b.example/s/2"));
        QVERIFY(probe.recent(6).isEmpty());
        StoreConnection c(m_path, 2000);
        QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM identities")).toInt(), 0);
    }

    // A site that gives no title: its series is no other's, on any source.
    void untitledSeriesStayApart() {
        HistoryStore store(m_path, {});
        StoreProbe probe(store);
        const EpisodeTable table = tableOf({QStringLiteral("第01集")});
        store.recordPlay(seriesOn(kA, QStringLiteral("http://a.example/d/1"), QString(), table),
                         episodeAt(table, QStringLiteral("第01集")));
        store.savePosition({0, QStringLiteral("http://a.example/d/1"), QStringLiteral("第01集"), kA.rule},
                           1400, 1400, true);
        store.setSubject(QString(), 7);
        store.recordPlay(seriesOn(kB, QStringLiteral("http://b.example/s/2"), QStringLiteral("　"), table),
                         episodeAt(table, QStringLiteral("第01集")));
        QCOMPARE(probe.recent(6).size(), 2);
        const QVector<HistoryEpisode> seen =
            probe.progress(kB, itemOf(QStringLiteral("http://b.example/s/2"), QStringLiteral("　")), table);
        // Only what was played there.
        QCOMPARE(seen.size(), 1);
        QVERIFY(!seen[0].finished);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    LinesSeen m_lines;
};

QTEST_GUILESS_MAIN(tst_SeriesIdentity)
#include "tst_seriesidentity.moc"
