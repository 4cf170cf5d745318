#include "base/Endpoints.h"
#include "base/R.h"

#include <QtTest>

class TestR : public QObject {
    Q_OBJECT

private slots:
    void releaseHistory();
    void welcome();
    void addressesFromEndpoints();
};

void TestR::releaseHistory() {
    const QList<ReleaseRecord>& log = R::string::UPDATE_LOG;
    QCOMPARE(log.size(), 4);
    // The update check compares the first record; the windows show VERSION: they must agree.
    QCOMPARE(log.first().version, R::string::VERSION);
    QStringList versions, times;
    QList<int> downloads;
    for (const ReleaseRecord& r : log) {
        versions << r.version;
        times << r.time;
        downloads << r.downloadNum;
        QCOMPARE(r.detail.last(), QStringLiteral("..."));
    }
    QCOMPARE(versions, (QStringList{QStringLiteral("V1.2.0 正式版"), QStringLiteral("V1.1.0 正式版"),
                                    QStringLiteral("V1.0.1 测试版"), QStringLiteral("V1.0 测试版")}));
    QCOMPARE(times, (QStringList{QStringLiteral("2020.04.27"), QStringLiteral("2020.04.20"),
                                 QStringLiteral("2020.04.19"), QStringLiteral("2020.04.12")}));
    QCOMPARE(downloads, (QList<int>{0, 489, 170, 186}));
    QCOMPARE(log.first().detail.size(), 6);
}

void TestR::welcome() {
    const QString& w = R::string::WELCOME;
    QVERIFY(w.startsWith(QLatin1Char('\n')) && w.endsWith(QLatin1Char('\n')));
    const QStringList lines = w.trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.first(), QStringLiteral("欢迎使用【Lumora Pro】"));
    QVERIFY(!w.contains(QLatin1String("%s")));
    QCOMPARE(R::string::NONE, QString());
}

void TestR::addressesFromEndpoints() {
    const Endpoints& e = Endpoints::current();
    QCOMPARE(R::string::OPEN_SOURCE(), e.OPEN_SOURCE);
    QCOMPARE(R::string::TUTORIAL(), e.TUTORIAL);
    QCOMPARE(R::string::DOWNLOAD_LINK(), e.DOWNLOAD_LINK);
}

QTEST_GUILESS_MAIN(TestR)
#include "tst_r.moc"
