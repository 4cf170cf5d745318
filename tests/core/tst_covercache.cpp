#include "base/CoverCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString address(int n) {
    return QStringLiteral("http://img.example.com/cover/%1.jpg").arg(n);
}

bool setTime(const QString& path, const QDateTime& when, QFileDevice::FileTime which) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.setFileTime(when, which);
}
} // namespace

class tst_CoverCache : public QObject {
    Q_OBJECT
private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void keepsWhatWasStored() {
        CoverCache cache(folder());
        QVERIFY(cache.read(address(1), 1 << 20).isEmpty());
        cache.store(address(1), "first");
        cache.store(address(2), "second");
        QCOMPARE(cache.read(address(1), 1 << 20), QByteArray("first"));
        QCOMPARE(cache.read(address(2), 1 << 20), QByteArray("second"));
        // A newer body replaces the older; no temporary file stays behind.
        cache.store(address(1), "again");
        QCOMPARE(cache.read(address(1), 1 << 20), QByteArray("again"));
        QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 2);
        // Another object on the same folder, as in the next run.
        QCOMPARE(CoverCache(folder()).read(address(2), 1 << 20), QByteArray("second"));
    }

    void capEvictsLeastRecentlyUsed() {
        const QByteArray body(1000, 'x');
        const qint64 entry = CoverCache::entryOf(body).size();
        // Room for four entries, not five.
        CoverCache cache(folder(), entry * 4 + entry / 2);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 4; ++i) {
            cache.store(address(i), body);
            QVERIFY(
                setTime(cache.pathOf(address(i)), now.addSecs(-40 + 10 * i), QFileDevice::FileAccessTime));
        }
        // Reading the oldest makes it the most recently used; the next oldest goes instead.
        QCOMPARE(cache.read(address(0), 1 << 20), body);
        cache.store(address(4), body);
        QVERIFY(!QFileInfo::exists(cache.pathOf(address(1))));
        for (const int kept : {0, 2, 3, 4})
            QVERIFY2(QFileInfo::exists(cache.pathOf(address(kept))), qPrintable(QString::number(kept)));
    }

    void capCountsWhatAnEarlierRunLeft() {
        const QByteArray body(1000, 'y');
        const qint64 entry = CoverCache::entryOf(body).size();
        {
            CoverCache earlier(folder(), entry * 100);
            for (int i = 0; i < 6; ++i)
                earlier.store(address(i), body);
        }
        CoverCache cache(folder(), entry * 4);
        cache.store(address(10), body);
        QVERIFY(QFileInfo::exists(cache.pathOf(address(10))));
        QVERIFY(QDir(folder()).entryList(QDir::Files).size() <= 4);
    }

    void oldEntriesExpire_data() {
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<bool>("served");
        QTest::newRow("six days") << 6 << true;
        QTest::newRow("eight days") << 8 << false;
    }
    void oldEntriesExpire() {
        QFETCH(int, ageDays);
        QFETCH(bool, served);
        CoverCache cache(folder());
        cache.store(address(1), "cover");
        const QString path = cache.pathOf(address(1));
        QVERIFY(setTime(path, QDateTime::currentDateTimeUtc().addDays(-ageDays),
                        QFileDevice::FileModificationTime));
        QCOMPARE(cache.read(address(1), 1 << 20).isEmpty(), !served);
        QCOMPARE(QFileInfo::exists(path), served);
    }

    void unusableEntries_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("removed");
        QTest::newRow("truncated") << QStringLiteral("truncated") << true;
        QTest::newRow("longer than it says") << QStringLiteral("longer") << true;
        QTest::newRow("garbage bytes") << QStringLiteral("garbage") << true;
        QTest::newRow("empty file") << QStringLiteral("empty") << true;
        QTest::newRow("beyond the cap of a read") << QStringLiteral("large") << true;
        QTest::newRow("1 GB file") << QStringLiteral("huge") << true;
        QTest::newRow("folder in its place") << QStringLiteral("folder") << false;
    }
    void unusableEntries() {
        QFETCH(QString, damage);
        QFETCH(bool, removed);
        const QByteArray body(5000, 'z');
        CoverCache cache(folder());
        cache.store(address(1), body);
        const QString path = cache.pathOf(address(1));
        QFile f(path);
        if (damage == QLatin1String("truncated")) {
            QVERIFY(f.resize(f.size() - 1));
        } else if (damage == QLatin1String("longer")) {
            QVERIFY(f.open(QIODevice::Append));
            f.write("tail");
        } else if (damage == QLatin1String("garbage")) {
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(6000, '\x7f'));
        } else if (damage == QLatin1String("empty")) {
            QVERIFY(f.resize(0));
        } else if (damage == QLatin1String("large")) {
            cache.store(address(1), QByteArray(10001, 'z'));
        } else if (damage == QLatin1String("huge")) {
            QVERIFY(f.resize(1024LL * 1024 * 1024)); // sparse
        } else {
            QVERIFY(f.remove());
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        }
        f.close();
        QVERIFY(cache.read(address(1), 10000).isNull());
        QCOMPARE(!QFileInfo::exists(path), removed);
        // The cache goes on working, and the address is kept again where a file can be.
        QVERIFY(cache.isEnabled());
        cache.store(address(1), body);
        cache.store(address(2), body);
        QCOMPARE(cache.read(address(2), 10000), body);
        QCOMPARE(cache.read(address(1), 10000), removed ? body : QByteArray());
    }

    void unwritableFolderTurnsItOff() {
        QFile blocker(m_dir->filePath(QStringLiteral("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        CoverCache cache(blocker.fileName() + QStringLiteral("/covers"));
        cache.store(address(1), "cover");
        QVERIFY(!cache.isEnabled());
        QVERIFY(cache.read(address(1), 1 << 20).isEmpty());
        cache.store(address(2), "cover");
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }

private:
    QString folder() const { return m_dir->filePath(QStringLiteral("cache/covers")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(tst_CoverCache)
#include "tst_covercache.moc"
