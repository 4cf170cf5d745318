#include "Endpoints.h"
#include "TestServer.h"

#include <QtTest>

class tst_Endpoints : public QObject {
    Q_OBJECT
private slots:
    void fileOverridesDefaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<bool>("reported");
        const QString def = Endpoints::defaults().URL;
        QTest::newRow("no file") << QByteArray() << def << QString() << false;
        QTest::newRow("some keys") << QByteArray("{\"URL\":\"http://a.com/ssszz.php\",\"proxy\":\"http://127.0.0.1:9\"}")
                                   << QStringLiteral("http://a.com/ssszz.php") << QStringLiteral("http://127.0.0.1:9") << false;
        QTest::newRow("not an object") << QByteArray("[1,2]") << def << QString() << true;
        QTest::newRow("not json") << QByteArray("{oops") << def << QString() << true;
        QTest::newRow("value not a string") << QByteArray("{\"URL\":5,\"proxy\":\"p\"}") << def << QStringLiteral("p") << true;
    }
    void fileOverridesDefaults() {
        QFETCH(QByteArray, content);
        QFETCH(QString, url);
        QFETCH(QString, proxy);
        QFETCH(bool, reported);
        TestSupport::WorkingFolder folder;
        if (!content.isNull())
            folder.writeFile(Endpoints::filePath(), content);
        QString error;
        const Endpoints e = Endpoints::fromFile(Endpoints::filePath(), &error);
        QCOMPARE(e.URL, url);
        QCOMPARE(e.proxy, proxy);
        QCOMPARE(e.SITE1_ORIGIN, Endpoints::defaults().SITE1_ORIGIN);
        QCOMPARE(!error.isEmpty(), reported);
    }

    void defaultsKeepTheirShapes() {
        const Endpoints e = Endpoints::defaults();
        QVERIFY(e.URL.startsWith(QStringLiteral("http://")) && e.URL.endsWith(QStringLiteral("/ssszz.php")));
        QVERIFY(e.RESOLVER1_URL.endsWith(QStringLiteral("/testapi888.php")));
        QVERIFY(e.RESOLVER1_URL.contains(e.RESOLVER1_HOST));
        // The series path is the text after the first "com", so the catalogue host must end in it.
        QVERIFY(e.SITE1_ORIGIN.endsWith(QStringLiteral("com")));
        QCOMPARE(e.SITE1_ORIGIN.indexOf(QStringLiteral("com")), e.SITE1_ORIGIN.size() - 3);
    }
};

QTEST_GUILESS_MAIN(tst_Endpoints)
#include "tst_endpoints.moc"
