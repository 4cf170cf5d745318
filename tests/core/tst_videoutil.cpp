#include "base/Configuration.h"
#include "ProcessAlive.h"
#include "TestServer.h"
#include "player/AdFreeStream.h"
#include "player/VideoUtil.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Stands in for a player: records its own name and its arguments, then stays until "release" exists.
const QByteArray kPlayerScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\0' "$(basename "$0")" "$#" "$@" > "$dir/run-$$.tmp"
mv "$dir/run-$$.tmp" "$dir/run-$$.rec"
n=0
while [ ! -e "$dir/release" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done
)SH";

struct Run {
    QString player;
    QStringList args;
};

// Console 2 as the launcher sees it: any thread may write.
class Console {
public:
    LogSink sink() {
        return [this](const QString& line) {
            QMutexLocker lock(&m_mutex);
            m_lines << line;
            m_threads << QThread::currentThread()->objectName();
        };
    }
    QStringList lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList threads() const {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    QStringList m_threads;
};

} // namespace

class TestVideoUtil : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void isPlaylist_data();
    void isPlaylist();
    void startsChosenPlayer_data();
    void startsChosenPlayer();
    void twoCallsTwoPlayers();
    void closingLeavesThePlayerRunning();
    void refused_data();
    void refused();
    void readsSettingsAtCall();
    void sourceHeadersGoToThePlayer_data();
    void sourceHeadersGoToThePlayer();
    void ownPlaylistsOnly();

private:
    QString makePlayer(const QString& name);
    QList<Run> runs() const;
    void release() { QFile(m_dir->filePath(QStringLiteral("release"))).open(QIODevice::WriteOnly); }
    std::optional<QString> resolve(const QString& token);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_pot, m_vlc;
};

void TestVideoUtil::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_pot = makePlayer(QStringLiteral("pot"));
    m_vlc = makePlayer(QStringLiteral("vlc"));
    release();
}

void TestVideoUtil::cleanup() {
    release();
    m_dir.reset();
}

QString TestVideoUtil::makePlayer(const QString& name) {
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(kPlayerScript) != kPlayerScript.size())
        qFatal("cannot write the player script");
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

QList<Run> TestVideoUtil::runs() const {
    QList<Run> out;
    const QDir dir(m_dir->path());
    for (const QString& name : dir.entryList({QStringLiteral("run-*.rec")}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QList<QByteArray> parts = f.readAll().split('\0');
        parts.removeLast(); // after the final terminator
        Run run;
        run.player = QString::fromUtf8(parts.takeFirst());
        const int argc = parts.takeFirst().toInt();
        for (const QByteArray& a : parts)
            run.args << QString::fromUtf8(a);
        if (argc != run.args.size())
            run.args << QStringLiteral("<argc %1>").arg(argc);
        out << run;
    }
    return out;
}

// "SCRIPT:pot" / "SCRIPT:vlc": the recording players; "NULL": not set; "NOEXEC": a file that is no
// program; anything else as given.
std::optional<QString> TestVideoUtil::resolve(const QString& token) {
    if (token == QLatin1String("SCRIPT:pot"))
        return m_pot;
    if (token == QLatin1String("SCRIPT:vlc"))
        return m_vlc;
    if (token == QLatin1String("NULL"))
        return std::nullopt;
    if (token == QLatin1String("NOEXEC")) {
        const QString path = m_dir->filePath(QStringLiteral("notes.txt"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("not a program\n");
        return path;
    }
    return token;
}

void TestVideoUtil::isPlaylist_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("playlist");
    QTest::newRow("lower") << QStringLiteral("http://h/a.m3u8") << true;
    QTest::newRow("capitals") << QStringLiteral("http://h/a.M3U8") << true;
    QTest::newRow("query after") << QStringLiteral("http://h/a.m3u8?x=1") << false;
    QTest::newRow("exactly .M3u8") << QStringLiteral(".M3u8") << true;
    QTest::newRow("shorter") << QStringLiteral("m3u8") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestVideoUtil::isPlaylist() {
    QFETCH(QString, link);
    QFETCH(bool, playlist);
    QCOMPARE(VideoUtil::isPlaylist(link), playlist);
}

void TestVideoUtil::startsChosenPlayer_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("pot");
    QTest::addColumn<QString>("vlc");
    QTest::addColumn<QString>("player");

    const QString pot = QStringLiteral("SCRIPT:pot"), vlc = QStringLiteral("SCRIPT:vlc");
    QTest::newRow("ordinary") << QStringLiteral("http://h.example/v/1.mp4") << pot << vlc
                              << QStringLiteral("pot");
    QTest::newRow("playlist") << QStringLiteral("https://h.example/v/index.m3u8") << pot << vlc
                              << QStringLiteral("vlc");
    QTest::newRow("playlist in capitals")
        << QStringLiteral("HTTP://h.example/v/INDEX.M3U8") << pot << vlc << QStringLiteral("vlc");
    QTest::newRow("mixed case") << QStringLiteral("http://h.example/v/a.m3U8") << pot << vlc
                                << QStringLiteral("vlc");
    QTest::newRow("query after .m3u8")
        << QStringLiteral("http://h.example/v/a.m3u8?x=1") << pot << vlc << QStringLiteral("pot");
    QTest::newRow("backup unset, ordinary link still plays")
        << QStringLiteral("http://h.example/v/1.mp4") << pot << QStringLiteral("NULL")
        << QStringLiteral("pot");
    QTest::newRow("shell characters stay one argument")
        << QStringLiteral("http://h.example/a b;$(touch pwned)`id`&x|y'\"中文.mp4") << pot << vlc
        << QStringLiteral("pot");
}

void TestVideoUtil::startsChosenPlayer() {
    QFETCH(QString, link);
    QFETCH(QString, pot);
    QFETCH(QString, vlc);
    QFETCH(QString, player);
    Console console;

    const QPointer<QThread> worker = VideoUtil::play(link, resolve(pot), resolve(vlc), console.sink());
    QVERIFY(worker);
    QCOMPARE(worker->objectName(), QStringLiteral("播放"));
    QTRY_VERIFY(worker.isNull()); // ended and deleted itself

    const QList<Run> seen = runs();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().player, player);
    QCOMPARE(seen.first().args, QStringList{link});
    QCOMPARE(console.lines(), QStringList());
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void TestVideoUtil::twoCallsTwoPlayers() {
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("release"))));
    Console console;
    const QString first = QStringLiteral("http://h.example/1.mp4"),
                  second = QStringLiteral("http://h.example/2.mp4");

    const QPointer<QThread> a = VideoUtil::play(first, m_pot, m_vlc, console.sink());
    const QPointer<QThread> b = VideoUtil::play(second, m_pot, m_vlc, console.sink());
    // Both players run at once: neither has been released yet.
    QTRY_COMPARE(runs().size(), 2);
    QVERIFY(a && b && a->isRunning() && b->isRunning());
    QStringList links;
    for (const Run& r : runs())
        links << r.args;
    links.sort();
    QCOMPARE(links, (QStringList{first, second}));

    release();
    QTRY_VERIFY(a.isNull() && b.isNull());
    QCOMPARE(console.lines(), QStringList());
}

// The program ending cancels the launcher's wait; the player it started plays on.
void TestVideoUtil::closingLeavesThePlayerRunning() {
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("release"))));
    Console console;
    const CancelToken token;
    const QPointer<QThread> worker =
        VideoUtil::play(QStringLiteral("http://h.example/1.mp4"), m_pot, m_vlc, console.sink(), token);
    QTRY_COMPARE(runs().size(), 1);
    QVERIFY(worker && worker->isRunning());
    token.cancel();
    QTRY_VERIFY(worker.isNull());
    // The script names its record after its own process id.
    const QStringList records = QDir(m_dir->path()).entryList({QStringLiteral("run-*.rec")}, QDir::Files);
    const QString pid = records.value(0).mid(4).chopped(4);
    QVERIFY2(TestSupport::processAlive(pid.toLongLong()), qPrintable(pid)); // still running, not killed
    release();
    QCOMPARE(console.lines(), QStringList());
}

// Nothing reaches a player; console 2 gets one line, from the worker, naming the cause.
void TestVideoUtil::refused_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("pot");
    QTest::addColumn<QString>("vlc");
    QTest::addColumn<QString>("mentions");

    const QString pot = QStringLiteral("SCRIPT:pot"), vlc = QStringLiteral("SCRIPT:vlc");
    const QString unsafe = QStringLiteral("http 或 https");
    QTest::newRow("option") << QStringLiteral("--input-conf=/tmp/x.m3u8") << pot << vlc << unsafe;
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << pot << vlc << unsafe;
    QTest::newRow("other scheme") << QStringLiteral("javascript:alert(1)") << pot << vlc << unsafe;
    QTest::newRow("relative") << QStringLiteral("//h.example/v.mp4") << pot << vlc << unsafe;
    QTest::newRow("no host") << QStringLiteral("http:///v.mp4") << pot << vlc << unsafe;
    QTest::newRow("leading blank") << QStringLiteral(" http://h.example/v.mp4") << pot << vlc << unsafe;
    QTest::newRow("line break") << QStringLiteral("http://h.example/v.mp4\n--help") << pot << vlc << unsafe;
    QTest::newRow("tab") << QStringLiteral("http://h.example/a\tb.mp4") << pot << vlc << unsafe;
    QTest::newRow("DEL") << QStringLiteral("http://h.example/a\x7f.mp4") << pot << vlc << unsafe;
    QTest::newRow("bare .m3u8") << QStringLiteral(".m3u8") << pot << vlc << unsafe;
    QTest::newRow("empty") << QString() << pot << vlc << unsafe;

    QTest::newRow("backup player not set") << QStringLiteral("http://h.example/a.m3u8") << pot
                                           << QStringLiteral("NULL") << QStringLiteral("未设置备用播放器");
    QTest::newRow("main player empty")
        << QStringLiteral("http://h.example/a.mp4") << QString() << vlc << QStringLiteral("未设置主播放器");
    QTest::newRow("main player not set") << QStringLiteral("http://h.example/a.mp4") << QStringLiteral("NULL")
                                         << vlc << QStringLiteral("未设置主播放器");
    QTest::newRow("no such program") << QStringLiteral("http://h.example/a.mp4")
                                     << QStringLiteral("/nonexistent/player") << vlc
                                     << QStringLiteral("无法启动播放器“/nonexistent/player”");
    QTest::newRow("not a program") << QStringLiteral("http://h.example/a.mp4") << QStringLiteral("NOEXEC")
                                   << vlc << QStringLiteral("无法启动播放器");
}

void TestVideoUtil::refused() {
    QFETCH(QString, link);
    QFETCH(QString, pot);
    QFETCH(QString, vlc);
    QFETCH(QString, mentions);
    Console console;

    const QPointer<QThread> worker = VideoUtil::play(link, resolve(pot), resolve(vlc), console.sink());
    QTRY_VERIFY(worker.isNull());
    QCOMPARE(console.lines().size(), 1);
    QVERIFY2(console.lines().first().contains(mentions), qPrintable(console.lines().first()));
    QCOMPARE(console.threads(), QStringList{QStringLiteral("播放")});
    QCOMPARE(runs().size(), 0);
}

// Without explicit paths the launcher asks the settings at each call.
void TestVideoUtil::readsSettingsAtCall() {
    TestSupport::WorkingFolder folder;
    folder.writeFile(
        Configuration::jsonPath,
        QStringLiteral(R"({"first_open": false, "user_name": "a", "anim_duration": 600, )"
                       R"("curr_interface": 1, "player_vlc_path": "%1", "player_pot_path": "%2", )"
                       R"("idm_path": null, "play_anim": true, "play_sound": true, )"
                       R"("showClosingWarning": false, "checkUpdate": true})")
            .arg(m_vlc, m_pot)
            .toUtf8());
    Console console;
    const QString link = QStringLiteral("http://h.example/1.mp4");

    QPointer<QThread> worker = VideoUtil::play(link, console.sink());
    QTRY_VERIFY(worker.isNull());
    QCOMPARE(runs().size(), 1);
    QCOMPARE(runs().first().player, QStringLiteral("pot"));

    Configuration::getInstance()->player_pot_path = m_vlc;
    worker = VideoUtil::play(link, console.sink());
    QTRY_VERIFY(worker.isNull());
    QStringList players;
    for (const Run& r : runs())
        players << r.player;
    players.sort();
    QCOMPARE(players, (QStringList{QStringLiteral("pot"), QStringLiteral("vlc")}));

    Configuration::getInstance()->player_vlc_path.reset();
    worker = VideoUtil::play(QStringLiteral("http://h.example/1.m3u8"), console.sink());
    QTRY_VERIFY(worker.isNull());
    QCOMPARE(runs().size(), 2);
    QCOMPARE(console.lines().size(), 1);
    QVERIFY(console.lines().first().contains(QStringLiteral("未设置备用播放器")));
}

QTEST_GUILESS_MAIN(TestVideoUtil)
#include "tst_videoutil.moc"

void TestVideoUtil::sourceHeadersGoToThePlayer_data() {
    QTest::addColumn<QString>("player"); // main player's file name; "vlc" plays an .m3u8 as backup
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("lines");

    const QString ref = QStringLiteral("http://site.example/play/1.html");
    const QString ua = QStringLiteral("Mozilla/5.0 (X11; Linux) 浏览器");
    const QString refused = QStringLiteral("来源的 Referer 或 User-Agent 含有控制字符，未交给播放器。");
    QTest::newRow("mpv") << QStringLiteral("mpv") << ref << ua
                         << QStringList{QStringLiteral("--referrer=") + ref,
                                        QStringLiteral("--user-agent=") + ua}
                         << QStringList();
    QTest::newRow("vlc") << QStringLiteral("vlc") << ref << ua
                         << QStringList{QStringLiteral("--http-referrer=") + ref,
                                        QStringLiteral("--http-user-agent=") + ua}
                         << QStringList();
    QTest::newRow("only a referer") << QStringLiteral("mpv") << ref << QString()
                                    << QStringList{QStringLiteral("--referrer=") + ref} << QStringList();
    QTest::newRow("none: arguments unchanged")
        << QStringLiteral("mpv") << QString() << QString() << QStringList() << QStringList();
    QTest::newRow("a player that takes none")
        << QStringLiteral("pot") << ref << ua << QStringList() << QStringList();
    QTest::newRow("an option-like value stays inside its own")
        << QStringLiteral("mpv") << QStringLiteral("--script=/tmp/x.lua") << QString()
        << QStringList{QStringLiteral("--referrer=--script=/tmp/x.lua")} << QStringList();
    QTest::newRow("a line break in the user agent")
        << QStringLiteral("mpv") << ref << QStringLiteral("UA\n--script=/tmp/x.lua") << QStringList()
        << QStringList{refused};
    QTest::newRow("a NUL in the referer") << QStringLiteral("vlc") << QStringLiteral("http://a/") + QChar(0)
                                          << ua << QStringList() << QStringList{refused};
}

void TestVideoUtil::sourceHeadersGoToThePlayer() {
    QFETCH(QString, player);
    QFETCH(QString, referer);
    QFETCH(QString, userAgent);
    QFETCH(QStringList, options);
    QFETCH(QStringList, lines);
    const bool backup = player == QLatin1String("vlc");
    const QString link =
        backup ? QStringLiteral("http://h.example/v/index.m3u8") : QStringLiteral("http://h.example/v/1.mp4");
    const QString path = makePlayer(player);
    Console console;

    const QPointer<QThread> worker =
        VideoUtil::play(link, backup ? m_pot : path, backup ? path : m_vlc, console.sink(), CancelToken(), {},
                        PlayerHeaders{referer, userAgent});
    QTRY_VERIFY(worker.isNull());

    const QList<Run> seen = runs();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().player, player);
    QCOMPARE(seen.first().args, options << link);
    QCOMPARE(console.lines(), lines);
}

// A stream cut of its ads plays from a file of ours: mpv is let read its remote segments for that file
// alone; the same file anywhere else is a local file and refused.
void TestVideoUtil::ownPlaylistsOnly() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("XDG_RUNTIME_DIR"); });
    const QString own = AdFreeStream::folder() + QStringLiteral("/episode-Ab12Cd.m3u8");
    const QString copy = m_dir->filePath(QStringLiteral("episode-Ab12Cd.m3u8"));
    for (const QString& file : {own, copy}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#EXTM3U\n#EXTINF:2,\nhttp://h.example/0.ts\n#EXT-X-ENDLIST\n");
    }
    const QString mpv = makePlayer(QStringLiteral("mpv"));
    Console console;
    for (const QString& link : {own, copy}) {
        const QPointer<QThread> worker = VideoUtil::play(link, m_pot, mpv, console.sink());
        QTRY_VERIFY(worker.isNull());
    }
    const QList<Run> seen = runs();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().player, QStringLiteral("mpv"));
    QCOMPARE(seen.first().args, AdFreeStream::mpvArguments(own));
    QCOMPARE(console.lines(),
             QStringList{QStringLiteral("视频地址不是 http 或 https 地址，或含有控制字符，未交给播放器。")});
    // Another player gets the file as it is.
    const QPointer<QThread> vlc = VideoUtil::play(own, m_pot, m_vlc, console.sink());
    QTRY_VERIFY(vlc.isNull());
    bool given = false;
    for (const Run& run : runs())
        given = given || (run.player == QLatin1String("vlc") && run.args == QStringList{own});
    QVERIFY(given);
}
