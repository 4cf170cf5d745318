#include "FullDisk.h"
#include "LinesSeen.h"
#include "SqlOn.h"
#include "StoreProbe.h"
#include "library/HistoryStore.h"
#include "library/StoreConnection.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

HistorySeries series(const SourceKey& source, const QString& url, const QString& title) {
    HistorySeries s;
    s.interfaceIndex = source.interfaceIndex;
    s.rule = source.rule;
    s.item = {url,
              QStringLiteral("http://img.example.com/c.jpg"),
              title,
              QStringLiteral("更新至12集"),
              QStringLiteral("日本"),
              QStringLiteral("2023"),
              QStringLiteral("9.1")};
    return s;
}

HistoryEpisode episode(const QString& name, int index) {
    HistoryEpisode e;
    e.name = name;
    e.index = index;
    return e;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using TestSupport::execOn;

// The tables of the first release, as an old build made them.
QStringList firstSchema() {
    return {
        QStringLiteral("CREATE TABLE series(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT NULL, "
                       "cover TEXT NOT NULL, item TEXT NOT NULL, last_episode TEXT NOT NULL DEFAULT '', "
                       "last_index INTEGER NOT NULL DEFAULT 0, played_at INTEGER NOT NULL, "
                       "PRIMARY KEY(iface, url))"),
        QStringLiteral("CREATE TABLE episodes(iface INTEGER NOT NULL, url TEXT NOT NULL, name TEXT NOT NULL, "
                       "idx INTEGER NOT NULL DEFAULT 0, position REAL NOT NULL DEFAULT 0, duration REAL NOT "
                       "NULL DEFAULT 0, finished INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL, "
                       "PRIMARY KEY(iface, url, name))")};
}

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// Overwrites the file from offset to its end (or the first 100 bytes, its header) with bytes that no
// page of SQLite's starts with.
void damage(const QString& path, qint64 offset) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    QVERIFY(size > offset);
    QVERIFY(f.seek(offset));
    const qint64 n = offset == 0 ? 100 : size - offset;
    QCOMPARE(f.write(QByteArray(n, '\xff')), n);
}

int rowsIn(const QString& path, const QString& table) {
    StoreConnection c(path, 2000);
    return c.value(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt();
}

} // namespace

// Entered before main, while the process has one thread.
static TestSupport::FullDisk fullDisk;

// The history store: what is written comes back, newest first; a database it cannot use turns history
// off with one line and loses nothing; two connections at once and imports never corrupt it.
class tst_HistoryStore : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("user data/lumora.db"));
        m_lines.clear();
    }

    void recordsAndReadsBack() {
        HistoryStore store(m_path, m_lines.sink());
        StoreProbe probe(store);
        const QString a = QStringLiteral("http://site1.com/v/1");
        const QString b = QStringLiteral("http://site1.com/v/2");
        store.recordPlay(series(1, a, QStringLiteral("孤独摇滚 100%")), episode(QStringLiteral("第01集"), 1));
        store.savePosition({1, a, QStringLiteral("第01集")}, 1400, 1420, true);
        store.recordPlay(series(2, b, QStringLiteral("葬送的芙莉莲")), episode(QStringLiteral("第05集"), 5));
        store.savePosition({2, b, QStringLiteral("第05集")}, 754.5, 1420, false);
        // A position for a series never played (or removed meanwhile) creates nothing.
        store.savePosition({1, QStringLiteral("http://site1.com/v/none"), QStringLiteral("第01集")}, 10, 20,
                           false);

        const QVector<ContinueEntry> recent = probe.recent(6);
        QCOMPARE(recent.size(), 2);
        // Newest first; the unfinished one resumes where it stood.
        QCOMPARE(recent[0].series.item.url, b);
        QCOMPARE(recent[0].series.interfaceIndex, 2);
        QCOMPARE(recent[0].series.item.area, QStringLiteral("日本")); // the whole search record
        QCOMPARE(recent[0].episode, QStringLiteral("第05集"));
        QCOMPARE(recent[0].position, 754.5);
        QVERIFY(!recent[0].next);
        // The finished one continues with the next episode, from its start.
        QCOMPARE(recent[1].index, 2);
        QVERIFY(recent[1].next);
        QCOMPARE(recent[1].position, 0.0);
        QCOMPARE(probe.recent(1).size(), 1);

        const std::optional<HistoryEpisode> done = probe.episode(1, a, QStringLiteral("第01集"));
        QVERIFY(done && done->finished && done->index == 1 && done->duration == 1420);

        // "%" and "_" in a filter are text, not patterns; any case.
        QCOMPARE(probe.list(QStringLiteral("100%")).size(), 1);
        QCOMPARE(probe.list(QStringLiteral("0_")).size(), 0);
        QCOMPARE(probe.list(QStringLiteral("芙莉莲")).value(0).item.url, b);
        QCOMPARE(probe.list().size(), 2);
        QCOMPARE(probe.list(QStringLiteral("none")).size(), 0);
        QVERIFY(probe.episodes(1, QStringLiteral("http://site1.com/v/none")).isEmpty());

        store.remove(1, a);
        QCOMPARE(probe.list().size(), 1);
        QVERIFY(probe.episodes(1, a).isEmpty());
        store.clear();
        QVERIFY(probe.recent(6).isEmpty());
        QVERIFY(m_lines.lines().isEmpty());
    }

    void keepsPlaceAcrossRuns() {
        const QString url = QStringLiteral("http://site1.com/v/9");
        {
            HistoryStore store(m_path, {});
            store.recordPlay(series(1, url, QStringLiteral("药屋少女的呢喃")),
                             episode(QStringLiteral("第03集"), 3));
            store.savePosition({1, url, QStringLiteral("第03集")}, 300, 1400, false);
            StoreProbe probe(store);
            QCOMPARE(probe.recent(6).size(), 1); // written before the store goes
        }
        HistoryStore store(m_path, {});
        StoreProbe probe(store);
        const std::optional<HistoryEpisode> e = probe.episode(1, url, QStringLiteral("第03集"));
        QVERIFY(e);
        QCOMPARE(HistoryStore::resumePoint(*e), 295.0);
    }

    void resumePoint_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<double>("start");
        QTest::newRow("unfinished resumes a little earlier") << 600.0 << false << 595.0;
        QTest::newRow("barely begun starts at 0") << 3.0 << false << 0.0;
        QTest::newRow("finished starts at 0") << 1400.0 << true << 0.0;
    }
    void resumePoint() {
        QFETCH(double, position);
        QFETCH(bool, finished);
        QFETCH(double, start);
        HistoryEpisode e;
        e.position = position;
        e.finished = finished;
        QCOMPARE(HistoryStore::resumePoint(e), start);
    }

    void writesNothingWhenRecordingIsOff() {
        HistoryStore store(m_path, {});
        StoreProbe probe(store);
        store.setRecording(false);
        const QString url = QStringLiteral("http://site1.com/v/3");
        store.recordPlay(series(1, url, QStringLiteral("间谍过家家")), episode(QStringLiteral("第01集"), 1));
        store.savePosition({1, url, QStringLiteral("第01集")}, 100, 200, false);
        QVERIFY(probe.recent(6).isEmpty());
        store.setRecording(true);
        store.recordPlay(series(1, url, QStringLiteral("间谍过家家")), episode(QStringLiteral("第01集"), 1));
        QCOMPARE(probe.recent(6).size(), 1);
    }

    // A database of the first release is upgraded in place, its records kept.
    void migratesFromTheFirstSchema() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        execOn(m_path, firstSchema() +
                           QStringList{QStringLiteral("INSERT INTO series VALUES(1, 'http://site1.com/v/7', "
                                                      "'老番', '', '{}', '第02集', 2, 5)"),
                                       QStringLiteral("INSERT INTO episodes VALUES(1, "
                                                      "'http://site1.com/v/7', '第02集', 2, 61, 1400, 0, 5)"),
                                       QStringLiteral("PRAGMA application_id=1282241121"),
                                       QStringLiteral("PRAGMA user_version=1")});
        HistoryStore store(m_path, m_lines.sink());
        StoreProbe probe(store);
        const QVector<ContinueEntry> recent = probe.recent(6);
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent[0].series.item.title, QStringLiteral("老番"));
        QCOMPARE(recent[0].position, 61.0);
        StoreConnection c(m_path, 100);
        QCOMPARE(c.value(QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::kSchemaVersion);
        QCOMPARE(c.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'series_played'"))
                     .toInt(),
                 1);
        QVERIFY(m_lines.lines().isEmpty());
    }

    void unusableDatabaseTurnsHistoryOff_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("keptAside");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder in its place") << "folder" << true << "文件夹";
        QTest::newRow("garbage file") << "garbage" << true << "损坏";
        QTest::newRow("another program's database") << "foreign" << true << "不是本程序";
        QTest::newRow("from a newer version") << "newer" << false << "较新版本";
        QTest::newRow("locked by another copy") << "locked" << false << "占用";
        QTest::newRow("read-only") << "readonly" << false << "只读";
    }
    void unusableDatabaseTurnsHistoryOff() {
        QFETCH(QString, kind);
        QFETCH(bool, keptAside);
        QFETCH(QString, reason);
        const QString folder = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QByteArray before;
        std::unique_ptr<QSqlDatabase> holder;
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(m_path + QStringLiteral("/inside")));
        } else if (kind == QLatin1String("garbage")) {
            QFile f(m_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("foreign")) {
            execOn(m_path, {QStringLiteral("CREATE TABLE notes(t TEXT)")});
        } else {
            {
                HistoryStore first(m_path, {});
                first.recordPlay(series(1, QStringLiteral("http://site1.com/v/1"), QStringLiteral("已有")),
                                 episode(QStringLiteral("第01集"), 1));
                StoreProbe probe(first);
                QCOMPARE(probe.recent(6).size(), 1);
            }
            if (kind == QLatin1String("newer")) {
                execOn(m_path, {QStringLiteral("PRAGMA user_version=99")});
            } else if (kind == QLatin1String("readonly")) {
                if (geteuid() == 0)
                    QSKIP("root writes to read-only files");
                execOn(m_path, {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")});
                QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner));
                QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            } else {
                // Another copy of the program in the middle of a very long write.
                holder = std::make_unique<QSqlDatabase>(
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder")));
                holder->setDatabaseName(m_path);
                QVERIFY(holder->open());
                QVERIFY(QSqlQuery(*holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
            }
        }
        if (!keptAside && QFileInfo(m_path).isFile())
            before = readAll(m_path);
        const QStringList filesBefore = filesIn(folder);

        {
            HistoryStore store(m_path, m_lines.sink());
            StoreProbe probe(store);
            store.recordPlay(series(1, QStringLiteral("http://site1.com/v/2"), QStringLiteral("新的")),
                             episode(QStringLiteral("第01集"), 1));
            QTRY_VERIFY_WITH_TIMEOUT(!store.isAvailable(), 20000);
            QVERIFY(probe.recent(6).isEmpty());
            QVERIFY(!probe.importJson(m_dir->filePath(QStringLiteral("none.json"))).first);
            const QStringList lines = m_lines.lines();
            QCOMPARE(lines.size(), 1); // once, however often it is used afterwards
            QVERIFY2(lines[0].contains(reason), qPrintable(lines[0]));
        }
        if (holder) {
            QSqlQuery(*holder).exec(QStringLiteral("ROLLBACK"));
            holder->close();
            holder.reset();
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QStringList filesAfter = filesIn(folder);
        if (keptAside) {
            // Moved aside whole, so the next run starts afresh.
            QVERIFY(!QFileInfo::exists(m_path));
            QCOMPARE(filesAfter.size(), 1);
            QVERIFY2(filesAfter[0].startsWith(QStringLiteral("lumora.db.broken-")),
                     qPrintable(filesAfter[0]));
            QVERIFY(m_lines.lines()[0].contains(filesAfter[0]));
        } else {
            // The user's records are left as they were.
            QCOMPARE(readAll(m_path), before);
            QVERIFY(filesAfter.filter(QStringLiteral("broken")).isEmpty());
        }
    }

    // Two copies of the program writing at the same time: every record arrives, the file stays sound.
    void twoConnectionsAtOnce() {
        HistoryStore one(m_path, m_lines.sink());
        HistoryStore two(m_path, m_lines.sink());
        constexpr int kEach = 40;
        for (int i = 0; i < kEach; ++i) {
            one.recordPlay(series(1, QStringLiteral("http://site1.com/a/%1").arg(i), QStringLiteral("甲")),
                           episode(QStringLiteral("第01集"), 1));
            two.recordPlay(series(2, QStringLiteral("http://site2.com/b/%1").arg(i), QStringLiteral("乙")),
                           episode(QStringLiteral("第01集"), 1));
            one.savePosition({2, QStringLiteral("http://site2.com/b/%1").arg(i), QStringLiteral("第01集")}, i,
                             100, false);
        }
        StoreProbe p1(one), p2(two);
        // Each answer comes after its own store's writes; the second one after both.
        p1.list();
        p2.list();
        const int n = p1.list().size();
        QVERIFY2(m_lines.lines().isEmpty(), qPrintable(m_lines.lines().join(QLatin1Char('\n'))));
        QCOMPARE(n, 2 * kEach);
        QCOMPARE(p2.list().size(), 2 * kEach);
        QVERIFY(m_lines.lines().isEmpty());
        StoreConnection c(m_path, 2000);
        QCOMPARE(c.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // A full disk fails the writes that meet it, says so once, and leaves the store on: a follow that
    // was not stored answers so, and with room again the next write is stored in the same run.
    void fullDiskFailsOnlyThatWrite() {
        if (!fullDisk.available())
            QSKIP(qPrintable(fullDisk.whyNot()));
        const QString folder = m_dir->filePath(QStringLiteral("disk"));
        QVERIFY(fullDisk.mount(folder));
        const auto unmount = qScopeGuard([] { fullDisk.unmount(); });
        const QString path = folder + QStringLiteral("/lumora.db");
        HistoryStore store(path, m_lines.sink());
        StoreProbe probe(store);
        const QString a = QStringLiteral("http://site1.com/v/1");
        const QString b = QStringLiteral("http://site1.com/v/2");
        store.recordPlay(series(1, a, QStringLiteral("有地方")), episode(QStringLiteral("第01集"), 1));
        QCOMPARE(probe.list().size(), 1);

        QVERIFY(fullDisk.fill());
        store.recordPlay(series(1, b, QStringLiteral("没地方")), episode(QStringLiteral("第01集"), 1));
        store.savePosition({1, a, QStringLiteral("第01集")}, 300, 1400, false);
        QVERIFY(!probe.follow(1, series(1, b, QStringLiteral("没地方")).item, 12));
        QVERIFY(store.isAvailable());
        QCOMPARE(m_lines.lines(), QStringList{QStringLiteral("磁盘空间不足，本次观看记录未能保存。")});

        fullDisk.release();
        QVERIFY(probe.follow(1, series(1, b, QStringLiteral("没地方")).item, 12));
        store.recordPlay(series(1, b, QStringLiteral("没地方")), episode(QStringLiteral("第01集"), 1));
        QCOMPARE(probe.list().size(), 2);
        QCOMPARE(probe.follows().size(), 1);
        // What failed was not stored behind the user's back.
        QCOMPARE(probe.episode(1, a, QStringLiteral("第01集"))->position, 0.0);
        QCOMPARE(m_lines.lines().size(), 1);
        QVERIFY(store.isAvailable());
    }

    // The first write of a day keeps a copy beside the database: the three newest stay, and only
    // whole copies carry a backup's name.
    void backupOfTheDay() {
        const QDir folder = QFileInfo(m_path).absoluteDir();
        QVERIFY(QDir().mkpath(folder.path()));
        for (const char* name :
             {"lumora.db.backup-20240101", "lumora.db.backup-20240102", "lumora.db.backup-20240103",
              "lumora.db.backup-20240102.partial-abc123", "lumora.db.backup-notes"}) {
            QFile f(folder.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        HistoryStore store(m_path, m_lines.sink());
        StoreProbe probe(store);
        store.recordPlay(series(1, QStringLiteral("http://site1.com/v/1"), QStringLiteral("甲")),
                         episode(QStringLiteral("第01集"), 1));
        store.recordPlay(series(1, QStringLiteral("http://site1.com/v/2"), QStringLiteral("乙")),
                         episode(QStringLiteral("第01集"), 1));
        QCOMPARE(probe.list().size(), 2);
        const QString mine = QStringLiteral("lumora.db.backup-") + today();
        QCOMPARE(filesIn(folder.path()).filter(QStringLiteral(".backup-")),
                 (QStringList{QStringLiteral("lumora.db.backup-20240102"),
                              QStringLiteral("lumora.db.backup-20240103"), mine,
                              QStringLiteral("lumora.db.backup-notes")}));
        // Taken after the first write, once.
        QCOMPARE(rowsIn(folder.filePath(mine), QStringLiteral("series")), 1);
        // Cleared, the history is gone from the copies too; the follows are kept in a new one.
        QVERIFY(
            probe.follow(1, series(1, QStringLiteral("http://site1.com/v/3"), QStringLiteral("丙")).item, 3));
        store.clear();
        QCOMPARE(probe.list().size(), 0);
        QCOMPARE(filesIn(folder.path()).filter(QStringLiteral(".backup-")),
                 (QStringList{mine, QStringLiteral("lumora.db.backup-notes")}));
        QCOMPARE(rowsIn(folder.filePath(mine), QStringLiteral("series")), 0);
        QCOMPARE(rowsIn(folder.filePath(mine), QStringLiteral("follows")), 1);
        QVERIFY(m_lines.lines().isEmpty());
    }

    // A backup that does not fit leaves nothing under a backup's name, and the write stands.
    void backupWithoutRoom() {
        if (!fullDisk.available())
            QSKIP(qPrintable(fullDisk.whyNot()));
        {
            // A database of some 600 KB, made elsewhere, whose copy does not fit beside it.
            HistoryStore elsewhere(m_path, {});
            StoreProbe probe(elsewhere);
            elsewhere.recordPlay(
                series(1, QStringLiteral("http://site1.com/v/1"), QString(300000, QLatin1Char('x'))),
                episode(QStringLiteral("第01集"), 1));
            QCOMPARE(probe.list().size(), 1);
        }
        const QString folder = m_dir->filePath(QStringLiteral("disk"));
        QVERIFY(fullDisk.mount(folder));
        const auto unmount = qScopeGuard([] { fullDisk.unmount(); });
        const QString path = folder + QStringLiteral("/lumora.db");
        QVERIFY(QFile::copy(m_path, path));
        HistoryStore store(path, m_lines.sink());
        StoreProbe probe(store);
        store.recordPlay(series(1, QStringLiteral("http://site1.com/v/2"), QStringLiteral("乙")),
                         episode(QStringLiteral("第01集"), 1));
        QCOMPARE(probe.list().size(), 2);
        QCOMPARE(m_lines.lines(), QStringList{QStringLiteral("观看记录未能备份：磁盘空间不足。")});
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("lumora.db")});
    }

    // A damaged database is kept aside and the newest backup that reads back whole takes its place:
    // the user's series and follows are there again, and writing goes on.
    void damagedDatabaseComesBack_data() {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("whileRunning");
        QTest::addColumn<bool>("newestDamaged");
        QTest::newRow("header, found at start") << qint64(0) << false << false;
        QTest::newRow("table pages, found at start") << qint64(4096) << false << false;
        QTest::newRow("table pages, found while running") << qint64(4096) << true << false;
        QTest::newRow("newest backup damaged too") << qint64(0) << false << true;
    }
    void damagedDatabaseComesBack() {
        QFETCH(qint64, offset);
        QFETCH(bool, whileRunning);
        QFETCH(bool, newestDamaged);
        const QDir folder = QFileInfo(m_path).absoluteDir();
        const QString a = QStringLiteral("http://site1.com/v/1");
        const QString mine = folder.filePath(QStringLiteral("lumora.db.backup-") + today());
        {
            HistoryStore earlier(m_path, {});
            StoreProbe probe(earlier);
            earlier.recordPlay(series(1, a, QStringLiteral("留下的")), episode(QStringLiteral("第03集"), 3));
            QVERIFY(probe.follow(1, series(1, a, QStringLiteral("留下的")).item, 12));
            QCOMPARE(probe.list().size(), 1);
        }
        // As if the rows were from an earlier day: this run's first write makes the backup.
        QVERIFY(QFile::remove(mine));
        auto first = std::make_unique<HistoryStore>(m_path, m_lines.sink());
        {
            StoreProbe probe(*first);
            first->savePosition({1, a, QStringLiteral("第03集")}, 612, 1420, false);
            QCOMPARE(probe.episode(1, a, QStringLiteral("第03集"))->position, 612.0);
        }
        QVERIFY(QFileInfo::exists(mine));
        QString from = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        if (newestDamaged) {
            // A sound older one from the newest's first write, and the newest one broken.
            QVERIFY(QFile::copy(mine, folder.filePath(QStringLiteral("lumora.db.backup-20240101"))));
            damage(mine, 0);
            from = QStringLiteral("2024-01-01");
        }
        if (!whileRunning)
            first.reset();
        damage(m_path, offset);

        std::unique_ptr<HistoryStore> second;
        HistoryStore* store = first.get();
        if (!store) {
            second = std::make_unique<HistoryStore>(m_path, m_lines.sink());
            store = second.get();
        }
        StoreProbe probe(*store);
        const QVector<HistorySeries> list = probe.list();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].item.title, QStringLiteral("留下的"));
        QCOMPARE(probe.follows().size(), 1);
        QCOMPARE(probe.episode(1, a, QStringLiteral("第03集"))->position, 612.0);
        QVERIFY(store->isAvailable());
        const QStringList lines = m_lines.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QStringLiteral("观看记录已从 %1 的备份恢复").arg(from)),
                 qPrintable(lines[0]));
        const QStringList kept = filesIn(folder.path()).filter(QStringLiteral(".broken-"));
        QCOMPARE(kept.size(), 1);
        QVERIFY(lines[0].contains(kept[0]));
        store->recordPlay(series(1, QStringLiteral("http://site1.com/v/2"), QStringLiteral("新的")),
                          episode(QStringLiteral("第01集"), 1));
        QCOMPARE(probe.list().size(), 2);
    }

    // SQLite opens its files close-on-exec, so the first-run restart hands none to the new run; the
    // store holds none between jobs anyway.
    void noDescriptorSurvivesExec() {
        HistoryStore store(m_path, {});
        StoreProbe probe(store);
        store.recordPlay(series(1, QStringLiteral("http://site1.com/v/1"), QStringLiteral("甲")),
                         episode(QStringLiteral("第01集"), 1));
        QCOMPARE(probe.recent(6).size(), 1);
        QCOMPARE(descriptorsOn(m_path).size(), 0);
        StoreConnection c(m_path, 100);
        QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM series")).toInt(), 1);
        const QList<int> fds = descriptorsOn(m_path);
        QVERIFY(fds.size() >= 2); // the database and its WAL
        for (const int fd : fds)
            QVERIFY(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }

    // The database before sources had names: every row keeps its meaning, a rule's row included
    // (its old place, no name), and its follows stay followed.
    void migratesFromTheFollowsSchema() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        execOn(m_path,
               firstSchema() +
                   QStringList{
                       QStringLiteral("CREATE INDEX series_played ON series(played_at)"),
                       QStringLiteral(
                           "CREATE TABLE follows(iface INTEGER NOT NULL, url TEXT NOT NULL, title TEXT NOT "
                           "NULL, "
                           "cover TEXT NOT NULL, item TEXT NOT NULL, seen_count INTEGER NOT NULL DEFAULT 0, "
                           "count "
                           "INTEGER NOT NULL DEFAULT 0, latest TEXT NOT NULL DEFAULT '', followed_at INTEGER "
                           "NOT "
                           "NULL, checked_at INTEGER NOT NULL DEFAULT 0, failure TEXT NOT NULL DEFAULT '', "
                           "PRIMARY KEY(iface, url))"),
                       QStringLiteral("INSERT INTO series VALUES(2, 'http://site2.com/v/7', '老番', '', "
                                      "'{}', '第02集', 2, 5)"),
                       QStringLiteral("INSERT INTO series VALUES(3, 'http://dm3.net/d/1', '规则番', '', "
                                      "'{}', '第01集', 1, 6)"),
                       QStringLiteral("INSERT INTO episodes VALUES(2, 'http://site2.com/v/7', '第02集', 2, "
                                      "61, 1400, 0, 5)"),
                       QStringLiteral("INSERT INTO follows VALUES(2, 'http://site2.com/v/7', '老番', '', "
                                      "'{}', 3, 5, '第05集', "
                                      "7, 8, '')"),
                       QStringLiteral("PRAGMA application_id=1282241121"),
                       QStringLiteral("PRAGMA user_version=3")});
        HistoryStore store(m_path, m_lines.sink());
        StoreProbe probe(store);
        const QVector<ContinueEntry> recent = probe.recent(6);
        QCOMPARE(recent.size(), 2);
        QCOMPARE(recent[0].series.source(), SourceKey(3));
        QCOMPARE(recent[1].series.source(), SourceKey(2));
        QCOMPARE(recent[1].position, 61.0);
        const QVector<FollowEntry> follows = probe.follows();
        QCOMPARE(follows.size(), 1);
        QCOMPARE(follows[0].source(), SourceKey(2));
        QCOMPARE(follows[0].newEpisodes(), 2);
        // The upgraded keys take a position and a follow of the old rows as before.
        store.savePosition({2, QStringLiteral("http://site2.com/v/7"), QStringLiteral("第02集")}, 90, 1400,
                           false);
        QCOMPARE(probe.episode(2, QStringLiteral("http://site2.com/v/7"), QStringLiteral("第02集"))->position,
                 90.0);
        StoreConnection c(m_path, 100);
        QCOMPARE(c.value(QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::kSchemaVersion);
        QCOMPARE(c.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'series_played'"))
                     .toInt(),
                 1);
        QVERIFY(m_lines.lines().isEmpty());
    }

    // Two rules may list one address (a user's copy of a rule under another name): their series,
    // positions and follows stay apart, and an export carries the names back in.
    void rulesKeptApartByName() {
        const QString url = QStringLiteral("http://dm3.net/d/1");
        const SourceKey a(0, QStringLiteral("甲站")), b(0, QStringLiteral("乙站"));
        const QString file = m_dir->filePath(QStringLiteral("history.json"));
        {
            HistoryStore from(m_dir->filePath(QStringLiteral("other.db")), {});
            StoreProbe probe(from);
            from.recordPlay(series(a, url, QStringLiteral("甲")), episode(QStringLiteral("第01集"), 1));
            from.recordPlay(series(b, url, QStringLiteral("乙")), episode(QStringLiteral("第01集"), 1));
            from.savePosition({0, url, QStringLiteral("第01集"), a.rule}, 100, 1400, false);
            from.savePosition({0, url, QStringLiteral("第01集"), b.rule}, 200, 1400, false);
            from.follow(a, series(a, url, QStringLiteral("甲")).item, 3, QStringLiteral("第03集"));
            QCOMPARE(probe.list().size(), 2);
            QCOMPARE(probe.episode(a, url, QStringLiteral("第01集"))->position, 100.0);
            QCOMPARE(probe.episode(b, url, QStringLiteral("第01集"))->position, 200.0);
            QVERIFY(probe.episodes(0, url).isEmpty());
            QCOMPARE(probe.follows().value(0).source(), a);
            from.remove(b, url);
            QCOMPARE(probe.list().size(), 1);
            const auto [ok, message] = probe.exportJson(file);
            QVERIFY2(ok, qPrintable(message));
        }
        HistoryStore store(m_path, m_lines.sink());
        StoreProbe probe(store);
        QVERIFY(probe.importJson(file).first);
        const QVector<HistorySeries> all = probe.list();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].source(), a);
        QCOMPARE(probe.episode(a, url, QStringLiteral("第01集"))->position, 100.0);
    }

    void exportThenImportMergesNewerWins() {
        const QString a = QStringLiteral("http://site1.com/v/1");
        const QString b = QStringLiteral("http://site1.com/v/2");
        const QString file = m_dir->filePath(QStringLiteral("history.json"));
        {
            HistoryStore from(m_dir->filePath(QStringLiteral("other.db")), {});
            StoreProbe probe(from);
            from.recordPlay(series(1, a, QStringLiteral("导入较旧")), episode(QStringLiteral("第01集"), 1));
            from.savePosition({1, a, QStringLiteral("第01集")}, 100, 1400, false);
            from.recordPlay(series(1, b, QStringLiteral("导入较新")), episode(QStringLiteral("第08集"), 8));
            from.savePosition({1, b, QStringLiteral("第08集")}, 500, 1400, false);
            const auto [ok, message] = probe.exportJson(file);
            QVERIFY2(ok, qPrintable(message));
        }
        // Dated by hand: a long ago, b far ahead, whatever the clock did meanwhile.
        nlohmann::json doc = nlohmann::json::parse(readAll(file).toStdString());
        QCOMPARE(doc["series"].size(), 2u);
        for (auto& s : doc["series"])
            s["played_at"] = s["item"]["url"] == a.toStdString() ? 1 : 4102444800000;
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(doc.dump()));
        out.close();

        HistoryStore store(m_path, m_lines.sink());
        StoreProbe probe(store);
        store.recordPlay(series(1, a, QStringLiteral("本地较新")), episode(QStringLiteral("第02集"), 2));
        store.recordPlay(series(1, b, QStringLiteral("本地较旧")), episode(QStringLiteral("第02集"), 2));
        const auto [ok, message] = probe.importJson(file);
        QVERIFY2(ok, qPrintable(message));
        QCOMPARE(probe.list().size(), 2);
        QCOMPARE(probe.list(QStringLiteral("本地较新")).size(), 1);
        QCOMPARE(probe.list(QStringLiteral("导入较新")).value(0).lastEpisode, QStringLiteral("第08集"));
        QCOMPARE(probe.episode(1, b, QStringLiteral("第08集"))->position, 500.0);
        // Episodes the store has not seen come over even with their older series.
        QCOMPARE(probe.episode(1, a, QStringLiteral("第01集"))->position, 100.0);
        QVERIFY(probe.episode(1, a, QStringLiteral("第02集")));
        // Importing the same file again changes nothing.
        QVERIFY(probe.importJson(file).first);
        QCOMPARE(probe.list().size(), 2);
        QCOMPARE(probe.list(QStringLiteral("本地较新")).size(), 1);
    }

    void hostileImportIsRefused_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n\x1a\n garbage") << "不是本程序";
        QTest::newRow("nested deep") << QByteArray(200000, '[') << "不是本程序";
        QTest::newRow("another program's JSON")
            << QByteArray(R"({"version": 1, "series": [], "bookmarks": []})") << "不是本程序";
        QTest::newRow("a broken entry")
            << QByteArray(
                   R"({"format": "lumora-history", "version": 1, "series": [{"interface": 1, "played_at": 5, )"
                   R"("item": {"url": "x.com/1"}, "episodes": []}, {"interface": "x"}]})")
            << "第 2 条";
        QTest::newRow("a huge number")
            << QByteArray(R"({"format": "lumora-history", "version": 1, "series": [)"
                          R"({"interface": 1e300, "played_at": 5, "item": {"url": "u"}, )"
                          R"("episodes": []}]})")
            << "第 1 条";
        QTest::newRow("a rule's name on a built-in interface")
            << QByteArray(R"({"format": "lumora-history", "version": 2, "series": [)"
                          R"({"interface": 1, "rule": "甲站", "played_at": 5, "item": {"url": "u"}, )"
                          R"("episodes": []}]})")
            << "第 1 条";
        QTest::newRow("from a newer program")
            << QByteArray(R"({"format": "lumora-history", "version": 3, "series": []})") << "较新版本";
        QTest::newRow("huge file") << QByteArray() << "过大";
    }
    void hostileImportIsRefused() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString file = m_dir->filePath(QStringLiteral("import.json"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (content.isEmpty())
            QVERIFY(f.resize(65 * 1024 * 1024)); // sparse: costs no disk
        else
            f.write(content);
        f.close();
        HistoryStore store(m_path, m_lines.sink());
        StoreProbe probe(store);
        store.recordPlay(series(1, QStringLiteral("http://site1.com/v/1"), QStringLiteral("已有")),
                         episode(QStringLiteral("第01集"), 1));
        const auto [ok, message] = probe.importJson(file);
        QVERIFY(!ok);
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(probe.list().size(), 1); // nothing stored is lost, nothing half-imported
        QVERIFY(store.isAvailable());
    }

private:
    static QList<int> descriptorsOn(const QString& path) {
        QList<int> out;
        const QString target = QFileInfo(path).canonicalFilePath();
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            const QString link = QFile::symLinkTarget(fds.filePath(name));
            if (link.startsWith(target))
                out << name.toInt();
        }
        return out;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    LinesSeen m_lines;
};

QTEST_GUILESS_MAIN(tst_HistoryStore)
#include "tst_historystore.moc"
