#include "FileMode.h"

#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString programPath() {
    return qEnvironmentVariable("LUMORA_BUILD_DIR") + QStringLiteral("/lumora");
}

// The built program as a user starts it: by its full path, from a folder of its own. Its runtime
// folder (where the one-instance socket lives) is the test's, so parallel tests never meet; without
// one (runtimeDir empty) its temporary folder is.
struct Run {
    QProcess p;
    QByteArray err;
    Run(const QString& workingDir, const QString& runtimeDir, const QString& tempDir = QString()) {
        p.setWorkingDirectory(workingDir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("lumora.console*.info=true\nlumora.instance.info=true"));
        if (runtimeDir.isEmpty())
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        if (!tempDir.isEmpty())
            env.insert(QStringLiteral("TMPDIR"), tempDir);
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

// A local socket that records what it is sent, run as nobody where otherUser (we are root then).
const QByteArray kListener = R"PY(
import os, socket, sys
path, record = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(path), exist_ok=True)
s = socket.socket(socket.AF_UNIX)
s.bind(path)
s.listen(8)
s.settimeout(120)
open(record + ".ready", "w").close()
while True:
    c, _ = s.accept()
    c.settimeout(10)
    try:
        data = c.recv(4096)
    except OSError:
        data = b""
    with open(record, "ab") as f:
        f.write(data)
    c.close()
)PY";

struct Listener {
    QProcess p;
    QString record;
    Listener(const QString& path, const QString& folder, bool otherUser) {
        record = QDir(folder).filePath(QStringLiteral("heard"));
        QFile script(QDir(folder).filePath(QStringLiteral("listener.py")));
        if (!script.open(QIODevice::WriteOnly) || script.write(kListener) != kListener.size())
            qFatal("cannot write the listener");
        script.close();
        script.setPermissions(script.permissions() | QFile::ReadOther);
        QStringList args{script.fileName(), path, record};
        if (otherUser)
            args = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                               QStringLiteral("/usr/bin/python3")} +
                   args;
        p.start(otherUser ? QStringLiteral("runuser") : QStringLiteral("python3"), args);
    }
    ~Listener() {
        p.kill();
        p.waitForFinished();
    }
    bool ready() const { return QFileInfo::exists(record + QStringLiteral(".ready")); }
    QByteArray heard() const {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

bool canRunAsNobody() {
    return geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty() &&
           QFileInfo::exists(QStringLiteral("/usr/bin/python3"));
}

} // namespace

class tst_Program : public QObject {
    Q_OBJECT
private:
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    QString socketBase;

    // The socket's own name (one per settings folder), as a run with a runtime folder shows it.
    QString socketName() {
        if (socketBase.isEmpty()) {
            QTemporaryDir own;
            Run run(elsewhere.path(), own.path());
            if (!QTest::qWaitFor([&] { return run.said("请搜索！"); }, 20000))
                return QString();
            socketBase = QDir(own.path()).entryList({QStringLiteral("lumora-*")}, QDir::System).value(0);
        }
        return socketBase;
    }

    // A temporary folder like the system's: everyone may add to it, no one may remove another's file.
    static bool shareLikeTmp(const QString& path) {
        return ::chmod(QFile::encodeName(path).constData(), 01777) == 0;
    }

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

    // Without a runtime folder (su, ssh without a login manager) the socket sits in a folder of the
    // user's own in the temporary folder, and a second start still finds the first.
    void secondStartWithoutRuntimeFolder() {
        QTemporaryDir temp;
        Run first(elsewhere.path(), QString(), temp.path());
        QTRY_VERIFY_WITH_TIMEOUT(first.said("请搜索！"), 20000);
        const QString own = temp.filePath(QStringLiteral("lumora-%1").arg(getuid()));
        QVERIFY(QFileInfo(own).isDir());
        QCOMPARE(TestSupport::fileMode(own), 0700);
        QCOMPARE(QDir(own).entryList({QStringLiteral("lumora-*")}, QDir::System).size(), 1);
        Run second(elsewhere.path(), QString(), temp.path());
        QVERIFY(second.p.waitForFinished(20000));
        QCOMPARE(second.p.exitCode(), 0);
        QTRY_VERIFY(first.said("asked to come to the front"));
    }

    // Nothing placed in advance where a start looks makes it believe a run is there: a listener on
    // the name used before (fixed, in the shared temporary folder, so anyone could take it first),
    // another user's folder under the user's folder's name, another user's socket in the user's own
    // folder. The program starts, the listener hears nothing, and the oddity is said on stderr.
    void squattedNameDoesNotStopTheStart_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<QString>("said");
        QTest::newRow("the name used before") << "old" << false << QString();
        QTest::newRow("the name used before, by another user") << "old" << true << QString();
        QTest::newRow("another user's folder")
            << "folder" << true << QStringLiteral("不是本用户的私有文件夹");
        QTest::newRow("another user's socket in our folder")
            << "socket" << true << QStringLiteral("属于其他用户");
    }
    void squattedNameDoesNotStopTheStart() {
        QFETCH(QString, where);
        QFETCH(bool, otherUser);
        QFETCH(QString, said);
        if (otherUser && !canRunAsNobody())
            QSKIP("needs root, runuser and /usr/bin/python3 to listen as another user");
        const QString base = socketName();
        QVERIFY(!base.isEmpty());
        QTemporaryDir temp, other;
        QVERIFY(shareLikeTmp(temp.path()) && shareLikeTmp(other.path()));
        const QString own = temp.filePath(QStringLiteral("lumora-%1").arg(getuid()));
        QString path;
        if (where == QLatin1String("old"))
            path = temp.filePath(base + QStringLiteral("-%1").arg(getuid()));
        else if (where == QLatin1String("folder"))
            path = QDir(own).filePath(base);
        else
            path = other.filePath(QStringLiteral("taken"));
        Listener listener(path, other.path(), otherUser);
        QTRY_VERIFY_WITH_TIMEOUT(listener.ready(), 20000);
        if (where == QLatin1String("socket")) {
            // Moved by root into the folder the user owns: it stays the other user's socket.
            QVERIFY(QDir().mkdir(own));
            QVERIFY(QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile::rename(path, QDir(own).filePath(base)));
        }

        Run run(elsewhere.path(), QString(), temp.path());
        QTRY_VERIFY_WITH_TIMEOUT(run.said("请搜索！"), 20000);
        QVERIFY2(run.said(said.toUtf8().constData()), run.err.constData());
        QCOMPARE(listener.heard(), QByteArray());
    }

    // Five starts at once, twenty times: one takes the lock and shows its window, the others hand over
    // to it and end with 0, however the starts interleave.
    void startsAtOnceRunOnce() {
        QTemporaryDir own;
        for (int round = 0; round < 20; ++round) {
            std::vector<std::unique_ptr<Run>> runs;
            for (int i = 0; i < 5; ++i)
                runs.push_back(std::make_unique<Run>(elsewhere.path(), own.path()));
            const auto ended = [&] {
                int n = 0;
                for (const auto& r : runs)
                    n += r->p.state() == QProcess::NotRunning ? 1 : 0;
                return n;
            };
            QTRY_COMPARE_WITH_TIMEOUT(ended(), 4, 60000);
            Run* survivor = nullptr;
            for (const auto& r : runs) {
                if (r->p.state() != QProcess::NotRunning) {
                    survivor = r.get();
                    continue;
                }
                r->said("");
                QVERIFY2(r->p.exitStatus() == QProcess::NormalExit && r->p.exitCode() == 0,
                         r->err.constData());
                QVERIFY2(!r->said("请搜索！"), r->err.constData());
            }
            QVERIFY(survivor);
            QTRY_VERIFY_WITH_TIMEOUT(survivor->said("请搜索！"), 20000);
            // Each of the four was heard by the one that runs.
            QTRY_COMPARE((survivor->said(""), survivor->err.count("asked to come to the front")), 4);
            QVERIFY2(!survivor->said("单实例"), survivor->err.constData());
        } // the survivor is killed: the next round also meets the socket it left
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
