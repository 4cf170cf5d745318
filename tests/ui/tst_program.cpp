#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The built program as a user starts it: by its full path, from a folder of its own.
class tst_Program : public QObject {
    Q_OBJECT
private slots:
    void startsFromAnyFolderAndGreets() {
        const QString program = qEnvironmentVariable("LUMORA_BUILD_DIR") + QStringLiteral("/lumora");
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
        QTemporaryDir elsewhere;
        QProcess p;
        p.setWorkingDirectory(elsewhere.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lumora.console*.info=true"));
        p.setProcessEnvironment(env);
        p.start(program, QStringList());
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("请搜索！"), 20000);
        p.kill();
        p.waitForFinished();
        err += p.readAllStandardError();
        const QString text = QString::fromUtf8(err);
        QVERIFY(text.contains(QStringLiteral("lumora.console1: ")));
        QVERIFY(text.contains(QStringLiteral("欢迎使用【Lumora Pro】")));
        // It found the settings shipped beside it, so it worked from its own folder.
        QVERIFY2(!text.contains(QStringLiteral("设置文件")), qPrintable(text));
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
