#include "jobs/ChildProcess.h"

#include <QtTest>

// A helper's request on its standard input: all of it arrives, then its end, and a helper that stops
// reading early neither holds the caller nor ends it.
class tst_ChildProcess : public QObject {
    Q_OBJECT
private slots:
    void inputReachesTheHelper_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        const QByteArray line = "{\"url\": \"http://a.example/?x=--no-sandbox\"}\n";
        // Far beyond what a socket holds before its reader takes any.
        const QByteArray big = QByteArray("0123456789abcdef").repeated(256 * 1024);
        QTest::newRow("one line") << QStringLiteral("cat") << line << line;
        QTest::newRow("nothing: the end at once") << QStringLiteral("cat") << QByteArray() << QByteArray();
        QTest::newRow("4 MB, read whole") << QStringLiteral("wc -c") << big << QByteArray("4194304\n");
        QTest::newRow("4 MB, first bytes only") << QStringLiteral("head -c 5") << big << QByteArray("01234");
        QTest::newRow("4 MB, never read")
            << QStringLiteral("exec 0<&-; echo done") << big << QByteArray("done\n");
    }
    void inputReachesTheHelper() {
        QFETCH(QString, script);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        const ChildProcess::Captured run =
            ChildProcess::capture(QStringLiteral("sh"), {QStringLiteral("-c"), script}, 60000, 1 << 20,
                                  CancelToken(), nullptr, {}, input);
        QCOMPARE(int(run.end), int(ChildProcess::End::Exited));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output.trimmed(), output.trimmed());
    }
};

QTEST_GUILESS_MAIN(tst_ChildProcess)
#include "tst_childprocess.moc"
