#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <signal.h>

namespace {

QString programPath() {
    return qEnvironmentVariable("LUMORA_BUILD_DIR") + QStringLiteral("/lumora");
}

// The built program as a user starts it: by its full path, from a folder of its own. Its runtime
// folder (where the one-instance socket lives) is the test's, so parallel tests never meet.
struct Run {
    QProcess p;
    QByteArray err;
    Run(const QString& workingDir, const QString& runtimeDir) {
        p.setWorkingDirectory(workingDir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("lumora.console*.info=true\nlumora.instance.info=true"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        p.setProcessEnvironment(env);
        p.start(programPath(), QStringList());
    }
    ~Run() {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }
    bool said(const char* text) { return (err += p.readAllStandardError()).contains(text); }
};

} // namespace

class tst_Program : public QObject {
    Q_OBJECT
private:
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;

private slots:
    void init() { QVERIFY2(QFileInfo::exists(programPath()), qPrintable(programPath())); }

    void startsFromAnyFolderAndGreets() {
        Run run(elsewhere.path(), runtime.path());
        QVERIFY(run.p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run.said("请搜索！"), 20000);
        run.p.kill();
        run.p.waitForFinished();
        run.said("");
        const QString text = QString::fromUtf8(run.err);
        QVERIFY(text.contains(QStringLiteral("lumora.console1: ")));
        QVERIFY(text.contains(QStringLiteral("欢迎使用【Lumora Pro】")));
        // It found the settings shipped beside it, so it worked from its own folder.
        QVERIFY2(!text.contains(QStringLiteral("设置文件")), qPrintable(text));
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // A second start brings the first to the front and ends at once with 0; the first runs on. The
    // build folder's settings ask the first-run questions, so what comes to the front is that dialog.
    // Clients that say nothing or send junk do not get in the way.
    void secondStartRaisesTheFirst() {
        Run first(elsewhere.path(), runtime.path());
        QTRY_VERIFY_WITH_TIMEOUT(first.said("请搜索！"), 20000);
        const QStringList sockets =
            QDir(runtime.path()).entryList({QStringLiteral("lumora-*")}, QDir::System);
        QCOMPARE(sockets.size(), 1);
        QLocalSocket silent, junk;
        silent.connectToServer(QDir(runtime.path()).filePath(sockets.first()));
        junk.connectToServer(QDir(runtime.path()).filePath(sockets.first()));
        QVERIFY(silent.waitForConnected() && junk.waitForConnected());
        junk.write(QByteArray(1 << 20, 'x'));
        junk.flush();
        for (int i = 0; i < 2; ++i) {
            Run second(elsewhere.path(), runtime.path());
            QVERIFY(second.p.waitForFinished(20000));
            QCOMPARE(second.p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.p.exitCode(), 0);
            QVERIFY2(!second.said("请搜索！"), second.err.constData());
        }
        QTRY_VERIFY(first.said("asked to come to the front: \"initDialog\""));
        QCOMPARE(first.p.state(), QProcess::Running);
        QTRY_COMPARE(junk.state(), QLocalSocket::UnconnectedState);
        QTRY_COMPARE(silent.state(), QLocalSocket::UnconnectedState);
    }

    // A run that crashed leaves its socket behind; the next start takes the name over.
    void crashedRunNeverBlocks() {
        {
            Run crashed(elsewhere.path(), runtime.path());
            QTRY_VERIFY_WITH_TIMEOUT(crashed.said("请搜索！"), 20000);
            ::kill(pid_t(crashed.p.processId()), SIGKILL);
            QVERIFY(crashed.p.waitForFinished());
        }
        QVERIFY(!QDir(runtime.path()).entryList({QStringLiteral("lumora-*")}, QDir::System).isEmpty());
        Run next(elsewhere.path(), runtime.path());
        QTRY_VERIFY_WITH_TIMEOUT(next.said("请搜索！"), 20000);
        QVERIFY2(!next.said("单实例"), next.err.constData());
        // And it is the one instance now.
        Run another(elsewhere.path(), runtime.path());
        QVERIFY(another.p.waitForFinished(20000));
        QCOMPARE(another.p.exitCode(), 0);
        QTRY_VERIFY(next.said("asked to come to the front"));
    }
};

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
