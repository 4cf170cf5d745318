#include "FileMode.h"
#include "FileOpens.h"
#include "LinesSeen.h"
#include "LoopbackServer.h"
#include "ProcessAlive.h"
#include "StoreProbe.h"
#include "jobs/ChildProcess.h"
#include "player/VideoUtil.h"
#include "jobs/Worker.h"
#include "player/AdFreeStream.h"
#include "player/DanmakuStyle.h"
#include "player/DanmakuTrack.h"
#include "player/DanmakuWriter.h"
#include "player/MpvSession.h"
#include "player/PlayerSession.h"
#include "player/VlcSession.h"
#include "library/HistoryStore.h"
#include "net/HttpProfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSeries = QStringLiteral("http://site1.com/v/42");

HistorySeries series() {
    HistorySeries s;
    s.interfaceIndex = 1;
    s.item.url = kSeries;
    s.item.title = QStringLiteral("葬送的芙莉莲");
    return s;
}

HistoryEpisode episode(int n) {
    HistoryEpisode e;
    e.name = QStringLiteral("第%1集").arg(n, 2, 10, QLatin1Char('0'));
    e.index = n;
    return e;
}

QString link(int n) {
    return QStringLiteral("http://media.example.com/ep%1.mp4").arg(n);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).path();
}

} // namespace

// A started player reports where the user is: a stand-in mpv speaking its JSON IPC (and a stand-in
// VLC on its rc socket) drives positions, finished marks, resume and play on into the history store.
class tst_PlayerSession : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", m_dir->path().toLocal8Bit());
        qputenv("FAKE_PLAYER_MODE", "play");
        qputenv("FAKE_PLAYER_TICK", "0.01");
        const QString fake = QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                                 .filePath(QStringLiteral("tests/support/fake_player.py"));
        QVERIFY(QFileInfo::exists(fake));
        for (const char* name : {"mpv", "vlc"}) {
            const QString copy = m_dir->filePath(QLatin1String(name));
            QVERIFY(QFile::copy(fake, copy));
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        m_lines.clear();
        m_store = std::make_shared<HistoryStore>(m_dir->filePath(QStringLiteral("h.db")), m_lines.sink());
        m_probe = std::make_unique<StoreProbe>(*m_store);
    }
    void cleanup() {
        for (const qint64 pid : pids())
            ::kill(pid_t(pid), SIGKILL);
        // A store job still running (its first open) would otherwise go on in a folder being
        // removed and write its failure into the next test's lines: wait until it got here.
        if (m_probe)
            m_probe->recent(1);
        m_probe.reset();
        m_store.reset();
        if (m_tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_tmpdir);
    }

    void arguments_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<double>("start");
        QTest::addColumn<QStringList>("expected"); // "%s" stands for the socket
        const QString title = QStringLiteral("--force-media-title=葬送的芙莉莲 第05集");
        QTest::newRow("mpv") << "/usr/bin/mpv" << 0.0
                             << QStringList{QStringLiteral("--input-ipc-server=%s"), title};
        QTest::newRow("mpv resuming")
            << "mpv.exe" << 595.0
            << QStringList{QStringLiteral("--input-ipc-server=%s"), title, QStringLiteral("--start=595.0")};
        // VLC's old rc interface on a socket in a private folder: no TCP port, which any local user
        // could reach.
        QTest::newRow("vlc resuming")
            << "/usr/bin/vlc" << 595.0
            << QStringList{QStringLiteral("--start-time=595.0"), QStringLiteral("--extraintf=oldrc"),
                           QStringLiteral("--rc-fake-tty"), QStringLiteral("--rc-unix=%s")};
        QTest::newRow("vlc") << "vlc" << 0.0
                             << QStringList{QStringLiteral("--extraintf=oldrc"),
                                            QStringLiteral("--rc-fake-tty"), QStringLiteral("--rc-unix=%s")};
        QTest::newRow("another player") << "/opt/PotPlayer" << 595.0 << QStringList{};
    }
    void arguments() {
        QFETCH(QString, program);
        QFETCH(double, start);
        QFETCH(QStringList, expected);
        const auto session = PlayerSession::create(program, m_store, series(), episode(5), start, {});
        QString socket;
        if (auto* mpv = dynamic_cast<MpvSession*>(session.get()))
            socket = mpv->socketPath();
        if (auto* vlc = dynamic_cast<VlcSession*>(session.get()))
            socket = vlc->socketPath();
        if (!expected.filter(QStringLiteral("%s")).isEmpty()) {
            // Alone in a folder of its own in the runtime folder, that only this user may enter.
            QCOMPARE(QFileInfo(folderOf(socket)).path(), m_dir->path());
            QCOMPARE(TestSupport::fileMode(folderOf(socket)), 0700);
        }
        expected.replaceInStrings(QStringLiteral("%s"), socket);
        QCOMPARE(session->arguments(), expected);
    }

    // A runtime folder too deep for a socket address falls back to the temporary folder.
    void socketPathFitsTheAddress() {
        QString deep = m_dir->path();
        while (deep.size() < 150)
            deep += QStringLiteral("/folder-of-some-length");
        QVERIFY(QDir().mkpath(deep));
        qputenv("XDG_RUNTIME_DIR", deep.toLocal8Bit());
        const MpvSession session(m_store, series(), episode(1), 0, {});
        QVERIFY(!session.socketPath().isEmpty());
        QVERIFY(QFile::encodeName(session.socketPath()).size() < 108);
        QVERIFY(!session.socketPath().startsWith(deep));
    }

    // Each session's socket gets a fresh private folder, gone with the session whether the player
    // ended or not.
    void socketFolderIsFreshAndGoes() {
        auto played = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        auto unused = std::make_unique<MpvSession>(m_store, series(), episode(2), 0, m_lines.sink());
        const QString playedFolder = folderOf(played->socketPath());
        const QString unusedFolder = folderOf(unused->socketPath());
        QVERIFY(playedFolder != unusedFolder);
        QCOMPARE(TestSupport::fileMode(playedFolder), 0700);
        QCOMPARE(TestSupport::fileMode(unusedFolder), 0700);

        const QPointer<QThread> handle = VideoUtil::play(link(1), m_dir->filePath(QStringLiteral("mpv")), {},
                                                         m_lines.sink(), CancelToken(), played);
        QTRY_VERIFY(QFileInfo::exists(played->socketPath()));
        played.reset();
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);
        QVERIFY(m_probe->episode(1, kSeries, episode(1).name)->finished);
        QVERIFY(!QFileInfo::exists(playedFolder));
        unused.reset();
        QVERIFY(!QFileInfo::exists(unusedFolder));
    }

    // Without a runtime folder the socket used to have a fixed name in the temporary folder, which
    // another user could take first: a listener there now hears nothing, and the player is followed
    // in a private folder.
    void oldSocketNameHearsNothing() {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", m_dir->path().toLocal8Bit());
        // The old name held the process id and a serial per session.
        std::vector<std::unique_ptr<QLocalServer>> squatters;
        for (int serial = 1; serial <= 64; ++serial) {
            squatters.push_back(std::make_unique<QLocalServer>());
            QVERIFY(squatters.back()->listen(m_dir->filePath(QStringLiteral("lumora-mpv-%1-%2.sock")
                                                                 .arg(QCoreApplication::applicationPid())
                                                                 .arg(serial))));
        }
        const QPointer<QThread> handle = play(QStringLiteral("mpv"), episode(1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);
        QVERIFY(m_probe->episode(1, kSeries, episode(1).name)->finished);
        for (const auto& squatter : squatters)
            QVERIFY(!squatter->hasPendingConnections());
        QVERIFY2(m_lines.lines().isEmpty(), qPrintable(m_lines.lines().join(QLatin1Char('\n'))));
    }

    // A control socket whose peer runs as another user is not spoken to, even in our own folder: the
    // episode is recorded as played, without position. Needs root, to run the stand-in as nobody.
    void otherUsersPlayerIsNotBelieved() {
        if (geteuid() != 0)
            QSKIP("needs root to run the stand-in player as another user");
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (runuser.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("needs runuser and /usr/bin/python3");
        // The stand-in, and the log it writes, in a folder open to the user nobody.
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadOther | QFile::WriteOther |
                                                         QFile::ExeOther));
        const QString fake = shared.filePath(QStringLiteral("mpv"));
        QVERIFY(QFile::copy(m_dir->filePath(QStringLiteral("mpv")), fake));
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        // A launcher that lets nobody into the session's folder and starts the player as nobody.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ExeOther));
        const QString launcher = m_dir->filePath(QStringLiteral("mpv-as-nobody"));
        QFile script(launcher);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "for a; do case \"$a\" in --input-ipc-server=*) chmod 0777 \"$(dirname "
                                    "\"${a#*=}\")\";; esac; done\n"
                                    "exec %1 -u nobody -- /usr/bin/python3 %2 \"$@\"\n")
                         .arg(runuser, fake)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

        const QPointer<QThread> handle = play(launcher, episode(1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_lines.lines().isEmpty(), 20000);
        QCOMPARE(m_lines.lines(),
                 QStringList{QStringLiteral(
                     "播放器的控制接口属于其他用户，未与它通信，本集只记为已播放，不记录进度。")});
        // The player heard no command, and is stopped by hand: it would wait for one.
        const QStringList logs = QDir(shared.path()).entryList({QStringLiteral("*.log")}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QFile log(shared.filePath(logs.first()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count('\n'), 1); // its arguments only
        ::kill(pid_t(logs.first().chopped(4).toLongLong()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 10000);
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(1).name);
        QVERIFY(e);
        QCOMPARE(e->position, 0.0);
    }

    void mpvReportsPositionAndEnd_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<double>("minPosition");
        QTest::addColumn<bool>("finished");
        QTest::newRow("plays to the end") << QByteArray("play") << 99.0 << true;
        // A dropped network ends the file with "eof" far from its end.
        QTest::newRow("eof early") << QByteArray("early") << 30.0 << false;
        QTest::newRow("dies") << QByteArray("dies") << 40.0 << false;
        // Without a sound output mpv plays the video and ends it with "error" at its last frame.
        QTest::newRow("error at the end, no sound") << QByteArray("nosound") << 89.0 << true;
        QTest::newRow("error early") << QByteArray("errorearly") << 30.0 << false;
        QTest::newRow("quit in the credits") << QByteArray("quitcredits") << 87.0 << true;
    }
    void mpvReportsPositionAndEnd() {
        QFETCH(QByteArray, mode);
        QFETCH(double, minPosition);
        QFETCH(bool, finished);
        qputenv("FAKE_PLAYER_MODE", mode);
        const QPointer<QThread> handle = play(QStringLiteral("mpv"), episode(1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(1).name);
        QVERIFY(e);
        QVERIFY2(e->position >= minPosition && e->position <= minPosition + 11,
                 qPrintable(QString::number(e->position)));
        QCOMPARE(e->duration, 100.0);
        QCOMPARE(e->finished, finished);
        QVERIFY2(m_lines.lines().isEmpty(), qPrintable(m_lines.lines().join(QLatin1Char('\n'))));
    }

    // "No progress" is the position's verdict, never the end reason's: a player that ends with
    // "error" after playing told nothing; one stuck at its start is told once and asked to quit.
    void noProgressByPosition_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("told");
        QTest::newRow("stuck at the start") << QByteArray("stuck") << true;
        QTest::newRow("ends before it played") << QByteArray("unplayable") << true;
        QTest::newRow("error at the end, no sound") << QByteArray("nosound") << false;
        QTest::newRow("error after playing a while") << QByteArray("errorearly") << false;
    }
    void noProgressByPosition() {
        QFETCH(QByteArray, mode);
        QFETCH(bool, told);
        qputenv("FAKE_PLAYER_MODE", mode);
        const QString path = m_dir->filePath(QStringLiteral("mpv"));
        auto session = PlayerSession::create(path, m_store, series(), episode(1), 0, m_lines.sink());
        auto tellings = std::make_shared<std::atomic<int>>(0);
        session->setOnNoProgress([tellings] { ++*tellings; }, 1500);
        const QPointer<QThread> handle =
            VideoUtil::play(link(1), path, path, m_lines.sink(), CancelToken(), session);
        // The stuck one ends only because it was asked to.
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);
        QCOMPARE(tellings->load(), told ? 1 : 0);
        QCOMPARE(saidCommand(playerLog(), {"quit"}), mode == "stuck");
    }

    void resumesAndPlaysOn() {
        auto session =
            std::make_shared<MpvSession>(m_store, series(), episode(1), HistoryStore::resumePoint([] {
                                             HistoryEpisode e;
                                             e.position = 47;
                                             return e;
                                         }()),
                                         m_lines.sink());
        QStringList switched;
        session->setOnEpisode([&switched](const HistoryEpisode& e) { switched << e.name; });
        // Heard once an episode, as each is judged watched to its end (the account marks it so).
        LinesSeen finished;
        session->setOnFinished([sink = finished.sink()](const HistoryEpisode& e) { sink(e.name); });
        QVERIFY(!session->appendToPlaylist(QStringLiteral("file:///etc/passwd"), episode(2)));
        const QPointer<QThread> handle = VideoUtil::play(link(1), m_dir->filePath(QStringLiteral("mpv")), {},
                                                         m_lines.sink(), CancelToken(), session);
        QVERIFY(session->appendToPlaylist(link(2), episode(2)));
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);

        const QVector<nlohmann::json> said = playerLog();
        QVERIFY(!said.isEmpty());
        const auto argv = said[0]["argv"];
        QVERIFY(std::find(argv.begin(), argv.end(), "--start=42.0") != argv.end());
        QCOMPARE(argv.back(), link(1).toStdString());
        QVERIFY(saidCommand(said, {"loadfile", link(2).toStdString(), "append"}));
        QVERIFY(saidCommand(said, {"set_property", "start", "none"})); // the next one starts at 0
        QVERIFY(saidCommand(said, {"set_property", "force-media-title", "葬送的芙莉莲 第02集"}));

        QCOMPARE(switched, QStringList{episode(2).name});
        QCOMPARE(finished.lines(), (QStringList{episode(1).name, episode(2).name}));
        QVERIFY(m_probe->episode(1, kSeries, episode(1).name)->finished);
        QVERIFY(m_probe->episode(1, kSeries, episode(2).name)->finished);
        const QVector<ContinueEntry> recent = m_probe->recent(6);
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent[0].series.lastEpisode, episode(2).name);
        QVERIFY(recent[0].next);
        QCOMPARE(recent[0].index, 3);
    }

    void hostilePlayer_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("position"); // -1: none recorded
        QTest::newRow("garbage and an endless line") << QByteArray("garbage") << "数据异常" << 12.0;
        QTest::newRow("never opens its socket") << QByteArray("nosocket") << "没有打开控制接口" << 0.0;
    }
    void hostilePlayer() {
        QFETCH(QByteArray, mode);
        QFETCH(QString, line);
        QFETCH(double, position);
        qputenv("FAKE_PLAYER_MODE", mode);
        const QPointer<QThread> handle = play(QStringLiteral("mpv"), episode(1), 0);
        // The session gives up on the player and says so once; the player itself goes on.
        QTRY_VERIFY_WITH_TIMEOUT(!m_lines.lines().isEmpty(), 30000);
        QCOMPARE(m_lines.lines().size(), 1);
        QVERIFY2(m_lines.lines()[0].contains(line), qPrintable(m_lines.lines()[0]));
        QVERIFY(!handle.isNull());
        QCOMPARE(pids().size(), 1);
        ::kill(pid_t(pids()[0]), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 10000);
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(1).name);
        QVERIFY(e); // recorded as played all the same
        QCOMPARE(e->position, position);
        QVERIFY(!e->finished);
    }

    void killedPlayerKeepsTheLastSave() {
        qputenv("FAKE_PLAYER_MODE", "hold");
        const QPointer<QThread> handle = play(QStringLiteral("mpv"), episode(3), 0);
        // Saved every few seconds while it plays.
        QTRY_VERIFY_WITH_TIMEOUT(savedPosition(episode(3)) == 40.0, 20000);
        ::kill(pid_t(pids().value(0)), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 10000);
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(3).name);
        QCOMPARE(e->position, 40.0);
        QVERIFY(!e->finished);
    }

    void closingLeavesThePlayerPlaying() {
        qputenv("FAKE_PLAYER_MODE", "hold");
        const CancelToken token;
        const QPointer<QThread> handle = play(QStringLiteral("mpv"), episode(1), 0, token);
        QTRY_VERIFY_WITH_TIMEOUT(savedPosition(episode(1)) == 40.0, 20000);
        token.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 5000);
        QCOMPARE(pids().size(), 1);
        QVERIFY(TestSupport::processAlive(pids()[0]));
    }

    void twoPlayersAtOnce() {
        const QPointer<QThread> one = play(QStringLiteral("mpv"), episode(1), 0);
        const QPointer<QThread> two = play(QStringLiteral("mpv"), episode(2), 0);
        QTRY_VERIFY_WITH_TIMEOUT(one.isNull() && two.isNull(), 20000);
        QVERIFY(m_probe->episode(1, kSeries, episode(1).name)->finished);
        QVERIFY(m_probe->episode(1, kSeries, episode(2).name)->finished);
    }

    void vlcIsAskedWhereItIs() {
        qputenv("FAKE_PLAYER_TICK", "0.02");
        const QPointer<QThread> handle = play(QStringLiteral("vlc"), episode(4), 10);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 30000);
        const QVector<nlohmann::json> said = playerLog();
        QVERIFY(!said.isEmpty());
        QCOMPARE(said[0]["argv"][0], "--start-time=10.0");
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(4).name);
        QVERIFY(e);
        QCOMPARE(e->duration, 100.0);
        QCOMPARE(e->position, 100.0);
        QVERIFY(e->finished);
    }

    // The comments go to mpv over its IPC once it has loaded the file and they are written: mpv
    // refuses a subtitle before "file-loaded", and a subtitle track it chose itself stays, as the
    // secondary one.
    void mpvTakesTheComments_data() {
        QTest::addColumn<QByteArray>("loadTicks");
        QTest::addColumn<QByteArray>("ownSid");
        QTest::addColumn<bool>("writtenLate");
        QTest::newRow("loaded at the connection") << QByteArray("0") << QByteArray("0") << false;
        QTest::newRow("loaded later: offered again then") << QByteArray("100") << QByteArray("0") << false;
        QTest::newRow("written after the start") << QByteArray("0") << QByteArray("0") << true;
        QTest::newRow("the episode's own subtitle kept") << QByteArray("0") << QByteArray("2") << false;
    }
    void mpvTakesTheComments() {
        QFETCH(QByteArray, loadTicks);
        QFETCH(QByteArray, ownSid);
        QFETCH(bool, writtenLate);
        qputenv("FAKE_PLAYER_LOAD_TICKS", loadTicks);
        qputenv("FAKE_PLAYER_SID", ownSid);
        const auto reset = qScopeGuard([] {
            qunsetenv("FAKE_PLAYER_LOAD_TICKS");
            qunsetenv("FAKE_PLAYER_SID");
        });
        auto session = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        auto track = std::make_shared<DanmakuTrack>();
        session->attachDanmaku(episode(1), track);
        const QString file = m_dir->filePath(QStringLiteral("danmaku-1.ass"));
        if (!writtenLate)
            track->setFile(file);
        const QPointer<QThread> handle = VideoUtil::play(link(1), m_dir->filePath(QStringLiteral("mpv")), {},
                                                         m_lines.sink(), CancelToken(), session);
        const nlohmann::json add = {"sub-add", file.toStdString(), "select", "弹幕"};
        if (writtenLate) {
            QTRY_VERIFY(saidCommand(playerLog(), {"observe_property", 3, "playlist-pos"}));
            QVERIFY(!saidCommand(playerLog(), add));
            track->setFile(file);
        }
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);
        const QVector<nlohmann::json> said = playerLog();
        const auto adds = std::count_if(said.begin(), said.end(), [&add](const nlohmann::json& j) {
            return j.contains("command") && j["command"] == add;
        });
        QCOMPARE(adds, loadTicks == "0" ? 1 : 2);
        QCOMPARE(saidCommand(said, {"set_property", "secondary-sid", 2}), ownSid == "2");
        // Never on the command line: the player starts as fast as without comments.
        QVERIFY(said[0]["argv"].dump().find("danmaku") == std::string::npos);
    }

    // Play on: the next episode's comments are added when that file is loaded.
    void mpvTakesTheNextEpisodesComments() {
        qputenv("FAKE_PLAYER_WAIT_NEXT", "1");
        const auto reset = qScopeGuard([] { qunsetenv("FAKE_PLAYER_WAIT_NEXT"); });
        auto session = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        auto first = std::make_shared<DanmakuTrack>();
        auto second = std::make_shared<DanmakuTrack>();
        first->setFile(m_dir->filePath(QStringLiteral("danmaku-1.ass")));
        second->setFile(m_dir->filePath(QStringLiteral("danmaku-2.ass")));
        session->attachDanmaku(episode(1), first);
        session->attachDanmaku(episode(2), second);
        const QPointer<QThread> handle = VideoUtil::play(link(1), m_dir->filePath(QStringLiteral("mpv")), {},
                                                         m_lines.sink(), CancelToken(), session);
        QVERIFY(session->appendToPlaylist(link(2), episode(2)));
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);
        const QVector<nlohmann::json> said = playerLog();
        int firstAt = -1, secondAt = -1, switchedAt = -1;
        for (int i = 0; i < said.size(); ++i) {
            const nlohmann::json& c = said[i].value("command", nlohmann::json());
            if (c == nlohmann::json{"sub-add", first->file()->toStdString(), "select", "弹幕"})
                firstAt = i;
            if (c == nlohmann::json{"sub-add", second->file()->toStdString(), "select", "弹幕"})
                secondAt = i;
            if (c == nlohmann::json{"set_property", "force-media-title", "葬送的芙莉莲 第02集"})
                switchedAt = i;
        }
        QVERIFY(firstAt >= 0);
        QVERIFY2(secondAt > switchedAt && switchedAt > firstAt,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(firstAt).arg(switchedAt).arg(secondAt)));
    }

    // VLC takes a subtitle file only at its start: the comments written within a second go along,
    // later ones do not hold the player up.
    void vlcTakesTheCommentsAtItsStart_data() {
        QTest::addColumn<bool>("written");
        QTest::newRow("written in time") << true;
        QTest::newRow("never written") << false;
    }
    void vlcTakesTheCommentsAtItsStart() {
        QFETCH(bool, written);
        auto session = std::make_shared<VlcSession>(m_store, series(), episode(3), 0, m_lines.sink());
        auto track = std::make_shared<DanmakuTrack>();
        session->attachDanmaku(episode(3), track);
        const QString file = m_dir->filePath(QStringLiteral("danmaku-3.ass"));
        QElapsedTimer started;
        started.start();
        const QPointer<QThread> handle =
            VideoUtil::play(link(3), m_dir->filePath(QStringLiteral("vlc")),
                            m_dir->filePath(QStringLiteral("vlc")), m_lines.sink(), CancelToken(), session);
        if (written)
            track->setFile(file);
        QTRY_VERIFY_WITH_TIMEOUT(!playerLog().isEmpty(), 20000);
        const nlohmann::json argv = playerLog()[0]["argv"];
        QCOMPARE(std::find(argv.begin(), argv.end(), (QStringLiteral("--sub-file=") + file).toStdString()) !=
                     argv.end(),
                 written);
        if (!written)
            QVERIFY(started.elapsed() >= 1000);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 30000);
    }

    // Any other player: played, no position.
    void otherPlayerIsRecordedAsPlayed() {
        const QString player = m_dir->filePath(QStringLiteral("potplayer"));
        QFile f(player);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        const QPointer<QThread> handle = play(player, episode(7), 0);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 10000);
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(7).name);
        QVERIFY(e);
        QCOMPARE(e->index, 7);
        QCOMPARE(e->position, 0.0);
        QCOMPARE(m_probe->recent(1).value(0).series.lastEpisode, episode(7).name);
    }

    void realMpv() {
        if (!realMpvHere())
            QSKIP("mpv or the demo's sample video is missing");
        auto session = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        const QPointer<QThread> handle = startRealMpv(session);
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 30000);
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(1).name);
        QVERIFY(e);
        QVERIFY2(e->duration > 3 && e->duration < 5, qPrintable(QString::number(e->duration)));
        QVERIFY(e->finished);
        QVERIFY(m_lines.lines().isEmpty());
    }

    // The real mpv draws the comments our writer wrote, added over its IPC: paused and seeked to two
    // moments, a screenshot with subtitles differs from one without where the comment stands, and
    // the comment stands further left at the later moment, in the same lane.
    void realMpvDrawsScrollingComments() {
        if (!realMpvHere())
            QSKIP("mpv or the demo's sample video is missing");
        DanmakuStyle style;
        style.fontSize = 120;
        DanmakuComment c;
        c.text = QStringLiteral("弹幕测试");
        const QString ass = m_dir->filePath(QStringLiteral("danmaku-real.ass"));
        {
            QFile f(ass);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(DanmakuWriter::write({c}, style).ass);
        }
        auto session = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        auto track = std::make_shared<DanmakuTrack>();
        track->setFile(ass);
        session->attachDanmaku(episode(1), track);
        const QPointer<QThread> handle =
            startRealMpv(session, {QStringLiteral("--pause"), QStringLiteral("--keep-open=yes")});
        // A second client beside the session's, as a user's script would be.
        QLocalSocket ipc;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                ipc.abort();
                ipc.connectToServer(session->socketPath());
                return ipc.waitForConnected(100);
            }(),
            15000);
        QByteArray buffer;
        int next = 1;
        // The next message that fits, events and answers alike.
        const auto await = [&](const std::function<bool(const nlohmann::json&)>& fits) {
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                for (int nl; (nl = buffer.indexOf('\n')) >= 0;) {
                    const nlohmann::json m =
                        nlohmann::json::parse(buffer.left(nl).toStdString(), nullptr, false);
                    buffer.remove(0, nl + 1);
                    if (m.is_object() && fits(m))
                        return m;
                }
                ipc.waitForReadyRead(100);
                buffer += ipc.readAll();
            }
            return nlohmann::json();
        };
        const auto ask = [&](const nlohmann::json& command) {
            const int id = next++;
            ipc.write(
                QByteArray::fromStdString(nlohmann::json{{"command", command}, {"request_id", id}}.dump()) +
                '\n');
            ipc.waitForBytesWritten(1000);
            return await([id](const nlohmann::json& m) { return m.value("request_id", 0) == id; });
        };
        const auto ours = [&] {
            const nlohmann::json tracks = ask({"get_property", "track-list"}).value("data", nlohmann::json());
            for (const nlohmann::json& t : tracks)
                if (t.value("type", "") == "sub" && t.value("title", "") == "弹幕" &&
                    t.value("selected", false))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ours(), 15000);
        // Where the comment is drawn at a moment: what differs from the picture without subtitles.
        const auto drawnAt = [&](double at) {
            ask({"seek", at, "absolute+exact"});
            // Shot before the frame is there, the picture is the one before the seek.
            await([](const nlohmann::json& m) { return m.value("event", "") == "playback-restart"; });
            const QString with = m_dir->filePath(QStringLiteral("with-%1.png").arg(at));
            const QString without = m_dir->filePath(QStringLiteral("without-%1.png").arg(at));
            ask({"screenshot-to-file", with.toStdString(), "subtitles"});
            ask({"screenshot-to-file", without.toStdString(), "video"});
            const QImage a(with), b(without);
            QRect box;
            if (a.isNull() || a.size() != b.size())
                return box;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                    if (qAbs(p.red() - q.red()) + qAbs(p.green() - q.green()) + qAbs(p.blue() - q.blue()) >
                        120)
                        box |= QRect(x, y, 1, 1);
                }
            return box;
        };
        const QRect early = drawnAt(1.0);
        const QRect late = drawnAt(3.0);
        ask({"quit"});
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 20000);
        QVERIFY2(!early.isEmpty() && !late.isEmpty(), "no comment on the screenshots");
        // 320 by 180: the lane at the top, the comment a good way further left two seconds later.
        QVERIFY2(early.top() < 10 && qAbs(early.top() - late.top()) <= 2,
                 qPrintable(QStringLiteral("%1 %2").arg(early.top()).arg(late.top())));
        QVERIFY2(late.left() < early.left() - 40,
                 qPrintable(QStringLiteral("%1 %2").arg(early.left()).arg(late.left())));
    }

    // The demo's stream with an ad of its own before and after the episode: cleaned, the real mpv
    // plays the episode's six seconds, not the ten of the whole, from the private file, and so the
    // next episode queued behind it for play on.
    void realMpvPlaysTheStreamWithoutItsAds() {
        const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
        if (mpv.isEmpty())
            QSKIP("mpv is not installed");
        const QDir media(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                             .filePath(QStringLiteral("tools/demo-sites/media")));
        if (!media.exists(QStringLiteral("video/hls-ads/index.m3u8")))
            QSKIP("the demo's sample stream is missing");
        LoopbackServer server([media](const ServedRequest& r) {
            QFile f(media.filePath(QString::fromUtf8(r.path.mid(1))));
            if (r.path.contains("..") || !f.open(QIODevice::ReadOnly))
                return ServedReply::notFound();
            return ServedReply::text(f.readAll(), "application/octet-stream");
        });
        QVERIFY(server.listen());
        const QString address = server.baseUrl() + QStringLiteral("/video/hls-ads/index.m3u8");
        auto session = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        const QStringList args = session->arguments()
                                 << QStringLiteral("--vo=null") << QStringLiteral("--ao=null")
                                 << QStringLiteral("--no-config");
        QStringList said;
        const QPointer<QThread> handle =
            Worker::start(QStringLiteral("播放"), [mpv, args, session, address, &said] {
                const HttpOptions options = HttpProfiles::quick(QString(), 2, 20).page;
                const AdFreeStream::Outcome first = AdFreeStream::prepare(address, options, {});
                const AdFreeStream::Outcome second = AdFreeStream::prepare(address, options, {});
                said << first.said << second.said;
                if (!AdFreeStream::isOwnPlaylist(first.address) ||
                    !session->appendToPlaylist(second.address, episode(2)))
                    return;
                qint64 pid = 0;
                QString error;
                if (ChildProcess::start(mpv, QStringList(args) << AdFreeStream::mpvArguments(first.address),
                                        &pid, &error))
                    session->watch(pid, CancelToken::current());
            });
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 60000);
        const QString cut = QStringLiteral("已去除插播 2 段，共 4 秒");
        QCOMPARE(said, (QStringList{cut, cut}));
        for (int n = 1; n <= 2; ++n) {
            const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(n).name);
            QVERIFY2(e, qPrintable(episode(n).name));
            QVERIFY2(e->duration > 5.5 && e->duration < 7, qPrintable(QString::number(e->duration)));
            QVERIFY(e->finished);
        }
        QVERIFY2(m_lines.lines().isEmpty(), qPrintable(m_lines.lines().join(QLatin1Char('\n'))));
        for (const ServedRequest& r : server.requests())
            QVERIFY2(!r.path.endsWith("ad0.ts"), r.path.constData());
    }

    // A kept segment that is itself a playlist naming a local file: neither the cleaned file on mpv's
    // command line (there the segment comes first, the demuxer refuses it and mpv's own playlist
    // reader takes over) nor one appended for play on makes mpv open the local file.
    void realMpvOpensNoLocalFileAStreamNames() {
        const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
        if (mpv.isEmpty())
            QSKIP("mpv is not installed");
        const QDir media(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                             .filePath(QStringLiteral("tools/demo-sites/media")));
        const QString local = m_dir->filePath(QStringLiteral("local.ts"));
        QVERIFY(QFile::copy(media.filePath(QStringLiteral("video/hls/seg0.ts")), local));
        const auto spliced = [](const QByteArray& first, const QByteArray& second) {
            return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n/video/hls-ads/ad0.ts\n"
                   "#EXT-X-DISCONTINUITY\n#EXTINF:2.0,\n" +
                   first + "\n#EXTINF:2.0,\n" + second +
                   "\n#EXTINF:2.0,\n/video/hls/seg2.ts\n"
                   "#EXT-X-DISCONTINUITY\n#EXTINF:2.0,\n/video/hls-ads/ad0.ts\n#EXT-X-ENDLIST\n";
        };
        LoopbackServer server([&](const ServedRequest& r) {
            if (r.path == "/nested/inner.m3u8")
                return ServedReply::text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" +
                                             QFile::encodeName(local) + "\n#EXT-X-ENDLIST\n",
                                         "video/mp2t");
            if (r.path == "/nested/first.m3u8")
                return ServedReply::text(spliced("/nested/inner.m3u8", "/video/hls/seg1.ts"));
            if (r.path == "/nested/later.m3u8")
                return ServedReply::text(spliced("/video/hls/seg1.ts", "/nested/inner.m3u8"));
            QFile f(media.filePath(QString::fromUtf8(r.path.mid(1))));
            if (r.path.contains("..") || !f.open(QIODevice::ReadOnly))
                return ServedReply::notFound();
            return ServedReply::text(f.readAll(), "application/octet-stream");
        });
        QVERIFY(server.listen());
        TestSupport::FileOpens opens(local);
        QVERIFY(opens.watching());
        auto session = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        const QStringList args = session->arguments()
                                 << QStringLiteral("--vo=null") << QStringLiteral("--ao=null")
                                 << QStringLiteral("--no-config");
        const QString base = server.baseUrl();
        const QPointer<QThread> handle = Worker::start(QStringLiteral("播放"), [mpv, args, session, base] {
            const HttpOptions options = HttpProfiles::quick(QString(), 2, 20).page;
            const AdFreeStream::Outcome first =
                AdFreeStream::prepare(base + QStringLiteral("/nested/first.m3u8"), options, {});
            const AdFreeStream::Outcome second =
                AdFreeStream::prepare(base + QStringLiteral("/nested/later.m3u8"), options, {});
            if (!AdFreeStream::isOwnPlaylist(first.address) || !AdFreeStream::isOwnPlaylist(second.address) ||
                !session->appendToPlaylist(second.address, episode(2)))
                return;
            qint64 pid = 0;
            QString error;
            if (ChildProcess::start(mpv, QStringList(args) << AdFreeStream::mpvArguments(first.address), &pid,
                                    &error))
                session->watch(pid, CancelToken::current());
        });
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 60000);
        // Both were played: the second episode's entry was reached.
        QVERIFY(m_probe->episode(1, kSeries, episode(2).name));
        int asked = 0;
        for (const ServedRequest& r : server.requests())
            asked += r.path == "/nested/inner.m3u8";
        QVERIFY2(asked >= 2, QByteArray::number(asked).constData());
        QCOMPARE(opens.seen(), 0);
        // The watch itself sees an open.
        QFile read(local);
        QVERIFY(read.open(QIODevice::ReadOnly));
        read.read(1);
        QVERIFY(opens.seen() > 0);
    }

    // The real mpv as a user starts it, on a machine without a sound output: it plays each video and
    // ends it with "error" at its last frame. Played on over three episodes, each counts as watched.
    void realMpvWithoutSoundPlaysOn() {
        const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
        if (mpv.isEmpty())
            QSKIP("mpv is not installed");
        QFile sample(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                         .filePath(QStringLiteral("tools/demo-sites/media/video/sample-1.mp4")));
        if (!sample.open(QIODevice::ReadOnly))
            QSKIP("the demo's sample video is missing");
        const QByteArray video = sample.readAll();
        LoopbackServer server(
            [video](const ServedRequest&) { return ServedReply::text(video, "video/mp4"); });
        QVERIFY(server.listen());
        const auto address = [&server](int n) { return server.baseUrl() + QStringLiteral("/%1.mp4").arg(n); };
        auto session = std::make_shared<MpvSession>(m_store, series(), episode(1), 0, m_lines.sink());
        const QStringList args = session->arguments() << QStringLiteral("--vo=null")
                                                      << QStringLiteral("--no-config") << address(1);
        const QPointer<QThread> handle = Worker::start(QStringLiteral("播放"), [mpv, args, session] {
            qint64 pid = 0;
            QString error;
            if (ChildProcess::start(mpv, args, &pid, &error))
                session->watch(pid, CancelToken::current());
        });
        QVERIFY(session->appendToPlaylist(address(2), episode(2)));
        QVERIFY(session->appendToPlaylist(address(3), episode(3)));
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 60000);
        for (int n = 1; n <= 3; ++n) {
            const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(n).name);
            QVERIFY2(e, qPrintable(episode(n).name));
            QVERIFY2(e->duration > 3 && e->duration < 5, qPrintable(QString::number(e->duration)));
            QVERIFY2(e->finished,
                     qPrintable(QStringLiteral("%1 at %2").arg(episode(n).name).arg(e->position)));
        }
        QVERIFY2(m_lines.lines().isEmpty(), qPrintable(m_lines.lines().join(QLatin1Char('\n'))));
    }

    // The real VLC on the demo's sample, without video or audio output, tells its place over the
    // private control socket. VLC refuses to run as root: as root this test runs again as nobody,
    // from a folder nobody can read, with a home of its own.
    void realVlc() {
        const QString vlc = QStandardPaths::findExecutable(QStringLiteral("vlc"));
        if (vlc.isEmpty())
            QSKIP("VLC is not installed");
        const QString sample = QStringLiteral("tools/demo-sites/media/video/sample-1.mp4");
        const QString video = QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR")).filePath(sample);
        if (!QFileInfo::exists(video))
            QSKIP("the demo's sample video is missing");
        if (geteuid() == 0) {
            runAsNobody(QStringLiteral("realVlc"), {sample, QStringLiteral("tests/support/fake_player.py")});
            return;
        }
        auto session = std::make_shared<VlcSession>(m_store, series(), episode(1), 0, m_lines.sink());
        const QStringList args = session->arguments()
                                 << QStringLiteral("-I") << QStringLiteral("dummy")
                                 << QStringLiteral("--vout=dummy") << QStringLiteral("--aout=dummy")
                                 << QStringLiteral("--no-video-title-show")
                                 << QStringLiteral("--play-and-exit") << video;
        QVERIFY(args.contains(QStringLiteral("--rc-unix=") + session->socketPath()));
        const QPointer<QThread> handle = Worker::start(QStringLiteral("播放"), [vlc, args, session] {
            qint64 pid = 0;
            QString error;
            if (ChildProcess::start(vlc, args, &pid, &error))
                session->watch(pid, CancelToken::current());
        });
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 60000);
        const std::optional<HistoryEpisode> e = m_probe->episode(1, kSeries, episode(1).name);
        QVERIFY(e);
        QCOMPARE(e->duration, 4.0); // VLC answers in whole seconds
        QVERIFY(e->finished);
        QVERIFY2(m_lines.lines().isEmpty(), qPrintable(m_lines.lines().join(QLatin1Char('\n'))));
    }

private:
    // Runs one test function of this program as the user nobody: the program and the given files of
    // the source folder are copied where nobody can read them.
    void runAsNobody(const QString& function, const QStringList& files) {
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        const passwd* nobody = getpwnam("nobody");
        if (runuser.isEmpty() || !nobody)
            QSKIP("needs runuser and the user nobody");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString program = dir.filePath(QStringLiteral("tst_playersession"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);
        const QDir source(qEnvironmentVariable("LUMORA_SOURCE_DIR"));
        for (const QString& file : files) {
            const QString copy = dir.filePath(QStringLiteral("source/") + file);
            QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
            QVERIFY(QFile::copy(source.filePath(file), copy));
        }
        QDirIterator it(dir.filePath(QStringLiteral("source")), QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY(::chmod(QFile::encodeName(it.next()).constData(), 0755) == 0);
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("TMPDIR"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(runuser,
                {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), QStringLiteral("env"),
                 QStringLiteral("HOME=") + home, QStringLiteral("TMPDIR=") + home,
                 QStringLiteral("LUMORA_SOURCE_DIR=") + dir.filePath(QStringLiteral("source")), program,
                 function});
        QVERIFY(p.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 120000);
        const QByteArray output = p.readAll();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, output.constData());
        // A skip as nobody is a skip here too.
        if (output.contains("SKIP"))
            QSKIP(output.constData());
    }

    QPointer<QThread> play(const QString& program, const HistoryEpisode& e, double start,
                           const CancelToken& token = CancelToken()) {
        const QString path = program.contains(QLatin1Char('/')) ? program : m_dir->filePath(program);
        auto session = PlayerSession::create(path, m_store, series(), e, start, m_lines.sink());
        return VideoUtil::play(link(e.index), path, path, m_lines.sink(), token, session);
    }

    static QString sampleVideo() {
        return QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
            .filePath(QStringLiteral("tools/demo-sites/media/video/sample-1.mp4"));
    }
    static bool realMpvHere() {
        return !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty() &&
               QFileInfo::exists(sampleVideo());
    }
    // The real mpv on the demo's sample, headless, with the session's options and extra ones, watched
    // by the session on a worker.
    QPointer<QThread> startRealMpv(const std::shared_ptr<MpvSession>& session,
                                   const QStringList& extra = {}) {
        const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
        const QStringList args = session->arguments()
                                 << QStringLiteral("--vo=null") << QStringLiteral("--ao=null")
                                 << QStringLiteral("--no-config") << extra << sampleVideo();
        return Worker::start(QStringLiteral("播放"), [mpv, args, session] {
            qint64 pid = 0;
            QString error;
            if (ChildProcess::start(mpv, args, &pid, &error))
                session->watch(pid, CancelToken::current());
        });
    }

    std::optional<double> savedPosition(const HistoryEpisode& e) {
        const std::optional<HistoryEpisode> saved = m_probe->episode(1, kSeries, e.name);
        return saved ? std::optional<double>(saved->position) : std::nullopt;
    }

    // The stand-ins started in this test, by the logs they write.
    QList<qint64> pids() const {
        QList<qint64> out;
        for (const QString& name : QDir(m_dir->path()).entryList({QStringLiteral("*.log")}, QDir::Files))
            out << name.chopped(4).toLongLong();
        return out;
    }

    QVector<nlohmann::json> playerLog() const {
        QVector<nlohmann::json> out;
        for (const qint64 pid : pids()) {
            QFile f(m_dir->filePath(QStringLiteral("%1.log").arg(pid)));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (!line.isEmpty())
                    out.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
            }
        }
        return out;
    }

    static bool saidCommand(const QVector<nlohmann::json>& said, const nlohmann::json& command) {
        for (const nlohmann::json& j : said) {
            if (j.contains("command") && j["command"] == command)
                return true;
        }
        return false;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    const QByteArray m_tmpdir = qgetenv("TMPDIR");
    LinesSeen m_lines;
    std::shared_ptr<HistoryStore> m_store;
    std::unique_ptr<StoreProbe> m_probe;
};

QTEST_GUILESS_MAIN(tst_PlayerSession)
#include "tst_playersession.moc"
