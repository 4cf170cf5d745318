#include "base/Endpoints.h"
#include "TestServer.h"

#include <QJsonDocument>
#include <QJsonObject>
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
        QTest::newRow("some keys")
            << QByteArray("{\"URL\":\"http://a.com/ssszz.php\",\"proxy\":\"http://127.0.0.1:9\"}")
            << QStringLiteral("http://a.com/ssszz.php") << QStringLiteral("http://127.0.0.1:9") << false;
        QTest::newRow("not an object") << QByteArray("[1,2]") << def << QString() << true;
        QTest::newRow("not json") << QByteArray("{oops") << def << QString() << true;
        QTest::newRow("value not a string")
            << QByteArray("{\"URL\":5,\"proxy\":\"p\"}") << def << QStringLiteral("p") << true;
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

    // Each key of the file sets its own field, and toJson (what the test helper writes) gives every
    // field back under its key.
    void everyKeyReachesItsField() {
        const QStringList names = {QStringLiteral("URL"),
                                   QStringLiteral("SITE1_ORIGIN"),
                                   QStringLiteral("RESOLVER1_URL"),
                                   QStringLiteral("RESOLVER1_HOST"),
                                   QStringLiteral("PLAYER1_ORIGIN"),
                                   QStringLiteral("SITE2_ORIGIN"),
                                   QStringLiteral("UPDATE_PAGE_URL"),
                                   QStringLiteral("OPEN_SOURCE"),
                                   QStringLiteral("TUTORIAL"),
                                   QStringLiteral("DOWNLOAD_LINK"),
                                   QStringLiteral("RULES_REPOSITORY"),
                                   QStringLiteral("BANGUMI_API"),
                                   QStringLiteral("DANMAKU_API"),
                                   QStringLiteral("proxy")};
        QJsonObject file;
        for (const QString& name : names)
            file.insert(name, QStringLiteral("value of ") + name);
        TestSupport::WorkingFolder folder;
        folder.writeFile(Endpoints::filePath(), QJsonDocument(file).toJson());

        QString error;
        const Endpoints e = Endpoints::fromFile(Endpoints::filePath(), &error);
        QCOMPARE(error, QString());
        QCOMPARE(e.URL, QStringLiteral("value of URL"));
        QCOMPARE(e.SITE1_ORIGIN, QStringLiteral("value of SITE1_ORIGIN"));
        QCOMPARE(e.RESOLVER1_URL, QStringLiteral("value of RESOLVER1_URL"));
        QCOMPARE(e.RESOLVER1_HOST, QStringLiteral("value of RESOLVER1_HOST"));
        QCOMPARE(e.PLAYER1_ORIGIN, QStringLiteral("value of PLAYER1_ORIGIN"));
        QCOMPARE(e.SITE2_ORIGIN, QStringLiteral("value of SITE2_ORIGIN"));
        QCOMPARE(e.UPDATE_PAGE_URL, QStringLiteral("value of UPDATE_PAGE_URL"));
        QCOMPARE(e.OPEN_SOURCE, QStringLiteral("value of OPEN_SOURCE"));
        QCOMPARE(e.TUTORIAL, QStringLiteral("value of TUTORIAL"));
        QCOMPARE(e.DOWNLOAD_LINK, QStringLiteral("value of DOWNLOAD_LINK"));
        QCOMPARE(e.RULES_REPOSITORY, QStringLiteral("value of RULES_REPOSITORY"));
        QCOMPARE(e.BANGUMI_API, QStringLiteral("value of BANGUMI_API"));
        QCOMPARE(e.DANMAKU_API, QStringLiteral("value of DANMAKU_API"));
        QCOMPARE(e.proxy, QStringLiteral("value of proxy"));

        const QByteArray expected = QJsonDocument(file).toJson();
        QCOMPARE(QJsonDocument(e.toJson()).toJson(), expected);
        const QByteArray defaults = QJsonDocument(Endpoints::defaults().toJson()).toJson();
        folder.writeEndpoints(Endpoints::defaults());
        QCOMPARE(QJsonDocument(Endpoints::fromFile(Endpoints::filePath()).toJson()).toJson(), defaults);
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
