#include "mainwindow/AppMain.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "LoopbackServer.h"
#include "SteadyClock.h"
#include "WindowDriver.h"
#include "search/SearchBarWidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <functional>
#include <memory>

// The whole program, started the way a user does it and ended while its transfers are still open:
// once its event loop ends, the window goes and the process ends at once and cleanly, whatever the
// workers are doing. (A close request ends the process in the close decision: tst_windowframe.)

namespace {

// Set in a child: which situation to leave the program in (stalled, resolving, launching).
const char* const kChildMode = "LUMORA_EXIT_CHILD";
// Set in a child: the file whose appearance tells it that the parent's server holds its requests.
const char* const kGoFile = "LUMORA_EXIT_GO";

constexpr char kClosedMarker[] = "window closed at ";
constexpr char kReturnedMarker[] = "program returned";

const QString kSeriesUrl = QStringLiteral("http://www.anime-site1.com/acg/1/");
const QString kCoverUrl = QStringLiteral("http://www.anime-site1.com/cover/1.jpg");
const QString kEpisodeLink = QStringLiteral("http://jx.anime-site1.com/testapi888.php?time=1&url=x.mp4");

void say(const QByteArray& line) {
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// The child: the real program, driven from its shown hook.
int runChild(int argc, char** argv) {
    const QByteArray mode = qgetenv(kChildMode);
    const QString goFile = qEnvironmentVariable(kGoFile);
    const int rc = runProgram(argc, argv, [mode, goFile](MainForm& window) {
        TestSupport::WindowDriver d(&window);
        if (mode == "stalled") {
            d.txtSearchword()->setText(QStringLiteral("辉夜大小姐"));
            d.search();
            SearchItem item;
            item.url = kSeriesUrl;
            item.cover = kCoverUrl;
            item.title = QStringLiteral("辉夜大小姐想让我告白");
            d.openSeries(item);
        }
        d.play(QStringLiteral("第01集"), kEpisodeLink);

        auto closed = std::make_shared<bool>(false);
        auto closeNow = [d, closed] {
            if (*closed)
                return;
            *closed = true;
            // What was still running is read before the window is torn down.
            const QByteArray state = QByteArray(" search=") +
                                     (d.isRunning(_MainForm::Job::Search) ? "1" : "0") +
                                     " detail=" + (d.isRunning(_MainForm::Job::Detail) ? "1" : "0") +
                                     " resolve=" + (d.isRunning(_MainForm::Job::Resolve) ? "1" : "0");
            // Ends the event loop as Qt 5's quit() did: Qt 6's quit() would first ask the window to
            // close, which is the close decision's test (tst_windowframe), not this one.
            QCoreApplication::exit(0);
            say(kClosedMarker + QByteArray::number(TestSupport::steadyMs()) + state);
        };
        if (mode == "launching") {
            // Right after the address is shown the launcher thread starts and writes its line: close
            // in the very next turn of the event loop, racing it.
            QObject::connect(d.consoleView(2), &QPlainTextEdit::textChanged, &window, [d, closeNow] {
                if (d.consoleView(2)->toPlainText().contains(QStringLiteral("真实视频播放链接")))
                    QMetaObject::invokeMethod(d.consoleView(2), closeNow, Qt::QueuedConnection);
            });
        } else {
            auto* poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, &window, [poll, goFile, closeNow] {
                if (QFileInfo::exists(goFile)) {
                    poll->stop();
                    closeNow();
                }
            });
            poll->start(10);
        }
        // Only so that a broken set-up ends the child instead of hanging the suite.
        QTimer::singleShot(60000, &window, [closeNow] {
            say("gave up waiting");
            closeNow();
        });
    });
    // Not reached when the program had to end the process because a worker did not unwind.
    say(kReturnedMarker);
    return rc;
}

struct ChildRun {
    qint64 exitMs = -1; // from closing the window to the end of the process
    QByteArray out;
    QByteArray err;
    QString failure; // empty when the run itself worked
};

} // namespace

class tst_Exit : public QObject {
    Q_OBJECT
private slots:
    void closingEndsAtOnceAndCleanly_data();
    void closingEndsAtOnceAndCleanly();

private:
    ChildRun runOnce(const QByteArray& mode, LoopbackServer& server,
                     const std::function<bool()>& holdsRequests);
};

namespace {

bool saw(const QList<ServedRequest>& requests, const QByteArray& host, const QByteArray& path) {
    for (const ServedRequest& r : requests)
        if (r.host == host && r.path == path)
            return true;
    return false;
}

QByteArray describe(const QList<ServedRequest>& requests) {
    QByteArray out;
    for (const ServedRequest& r : requests)
        out += r.method + ' ' + r.target + '\n';
    return out.isEmpty() ? QByteArray("(no request)") : out;
}

} // namespace

ChildRun tst_Exit::runOnce(const QByteArray& mode, LoopbackServer& server,
                           const std::function<bool()>& holdsRequests) {
    ChildRun run;
    QTemporaryDir folder;
    QDir dir(folder.path());
    dir.mkpath(QStringLiteral("resource"));
    dir.mkpath(QStringLiteral("user data"));
    auto write = [&dir](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    };
    // As shipped, past the first start, with no player set; no update check to race the rows' requests.
    const bool written =
        write(
            QStringLiteral("user data/config.json"),
            R"({"first_open": false, "user_name": "\u7528\u6237", "anim_duration": 600, "curr_interface": 1, )"
            R"("player_vlc_path": null, "player_pot_path": null, "idm_path": null, "play_anim": true, )"
            R"("play_sound": true, "showClosingWarning": false, "checkUpdate": false})") &&
        write(QStringLiteral("user data/endpoints.json"),
              "{\"proxy\": \"" + server.baseUrl().toUtf8() + "\"}");
    if (!written) {
        run.failure = QStringLiteral("cannot write the working folder");
        return run;
    }
    const QString goFile = dir.filePath(QStringLiteral("close-now"));

    QProcess child;
    child.setWorkingDirectory(folder.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMode), QString::fromLatin1(mode));
    env.insert(QString::fromLatin1(kGoFile), goFile);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lumora.console*.info=true"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForStarted()) {
        run.failure = QStringLiteral("the child did not start");
        return run;
    }
    auto giveUp = [&](const QString& why) {
        child.kill();
        child.waitForFinished();
        run.out = child.readAllStandardOutput();
        run.err = child.readAllStandardError();
        run.failure = why + QStringLiteral("\nrequests:\n") + QString::fromUtf8(describe(server.requests())) +
                      QStringLiteral("\nstderr:\n") + QString::fromUtf8(run.err);
        return run;
    };
    if (holdsRequests) {
        if (!QTest::qWaitFor([&] { return holdsRequests() || child.state() == QProcess::NotRunning; },
                             30000) ||
            !holdsRequests())
            return giveUp(QStringLiteral("the server never held the child's requests"));
        if (!write(QStringLiteral("close-now"), "go"))
            return giveUp(QStringLiteral("cannot write the go file"));
    }
    if (!child.waitForFinished(90000))
        return giveUp(QStringLiteral("the child did not end"));
    const qint64 endedAt = TestSupport::steadyMs();
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        run.failure = QStringLiteral("the child ended with status %1, code %2\nstderr:\n%3")
                          .arg(int(child.exitStatus()))
                          .arg(child.exitCode())
                          .arg(QString::fromUtf8(run.err));
        return run;
    }
    for (const QByteArray& line : run.out.split('\n'))
        if (line.startsWith(kClosedMarker))
            run.exitMs = endedAt - line.mid(int(sizeof kClosedMarker) - 1).split(' ').value(0).toLongLong();
    if (run.exitMs < 0)
        run.failure =
            QStringLiteral("the child never closed its window\nstdout:\n") + QString::fromUtf8(run.out);
    return run;
}

void tst_Exit::closingEndsAtOnceAndCleanly_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("resolverDelayMs"); // -1: the resolver never answers either
    QTest::addColumn<int>("children");
    // Every transfer of the window held open by the server: the old controller waited for them all.
    QTest::newRow("search, series, cover and address held open") << QByteArray("stalled") << -1 << 1;
    // No player set, as shipped: the old launcher thread wrote its line through the destroyed
    // controller. Closed before the address arrives, and just after it did. Races, so several children.
    // The address would come well after the close even on a busy machine, yet before any stall limit.
    QTest::newRow("no player, closed while the address resolves") << QByteArray("resolving") << 8000 << 5;
    QTest::newRow("no player, closed as the launcher starts") << QByteArray("launching") << 200 << 5;
}

void tst_Exit::closingEndsAtOnceAndCleanly() {
    QFETCH(QByteArray, mode);
    QFETCH(int, resolverDelayMs);
    QFETCH(int, children);

    // Accepts every request and never answers, except the resolver where a row gives it a delay.
    LoopbackServer server([resolverDelayMs](const ServedRequest& r) {
        if (resolverDelayMs >= 0 && r.path == "/testapi888.php") {
            ServedReply reply = ServedReply::text(
                R"({"code":200,"url":"http:\/\/video.anime-site1.com\/1.mp4"})", "application/json");
            reply.delayMs = resolverDelayMs;
            return reply;
        }
        ServedReply reply;
        reply.stall = true;
        return reply;
    });
    QVERIFY(server.listen());

    auto holdsRequests = [&server, mode] {
        const QList<ServedRequest> seen = server.requests();
        const bool resolving = saw(seen, "jx.anime-site1.com", "/testapi888.php");
        if (mode == "resolving")
            return resolving;
        return resolving && saw(seen, "api.anime-site1.com", "/ssszz.php") &&
               saw(seen, "www.anime-site1.com", "/acg/1/") &&
               saw(seen, "www.anime-site1.com", "/cover/1.jpg");
    };

    // Each transfer's own limit is 10 s or more without bytes, so an exit that waits for one shows.
    constexpr qint64 kLimitMs = 5000;
    qint64 slowest = 0;
    int launcherLines = 0;
    for (int i = 0; i < children; ++i) {
        server.clearRequests();
        const ChildRun run =
            runOnce(mode, server,
                    mode == "launching" ? std::function<bool()>() : std::function<bool()>(holdsRequests));
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        for (const char* bad : {"Sanitizer", "runtime error", "LeakSanitizer"})
            QVERIFY2(!run.err.contains(bad), run.err.constData());
        QVERIFY2(!run.out.contains("gave up"), run.out.constData());
        // Every worker unwound in time, so the program ended through its normal return (and the
        // leak check), not by cutting the process short.
        QVERIFY2(run.out.contains(kReturnedMarker), run.out.constData());
        QVERIFY2(run.exitMs < kLimitMs,
                 qPrintable(QStringLiteral("the child took %1 ms to end").arg(run.exitMs)));
        slowest = qMax(slowest, run.exitMs);

        const QList<ServedRequest> seen = server.requests();
        QVERIFY2(saw(seen, "jx.anime-site1.com", "/testapi888.php"), describe(seen).constData());
        if (mode == "stalled") {
            QVERIFY2(holdsRequests(), describe(seen).constData());
            QVERIFY2(run.out.contains("search=1 detail=1 resolve=1"), run.out.constData());
        } else if (mode == "resolving") {
            QVERIFY2(run.out.contains("resolve=1"), run.out.constData());
        } else {
            // The address came back and the launcher was started before the window went.
            QVERIFY2(run.err.contains("真实视频播放链接"), run.err.constData());
            if (run.err.contains("未设置主播放器"))
                ++launcherLines;
        }
    }
    qInfo("%d child(ren): slowest exit %lld ms after the window closed", children, slowest);
    if (mode == "launching")
        qInfo("the launcher's line came out before the close in %d of %d children", launcherLines, children);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildMode))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Exit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_exit.moc"
