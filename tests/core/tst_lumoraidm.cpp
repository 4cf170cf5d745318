/*
 * Runs the lumora-idm script as a separate process and judges it by its exit code, its log and the
 * files in the target folder. For each data row init makes a fresh temporary folder, and the test
 * builds an environment, starts the script and waits for the short call to return. An accepted
 * download carries on in the background, so the tests then poll the log for a saved or failed line
 * before they look at the folder. serve() plays the web, choosing its reply by host, folder and
 * file name. LUMORA_SOURCE_DIR must be set, or everything is skipped.
 */
#include "DemoSite1.h"
#include "DemoSites.h"
#include "FileOpens.h"
#include "LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>

namespace {

// Serves the plain files and most of the playlists. The second host serves segments under /vod,
// for a playlist that points away from its own host.
const QByteArray kHost = "media.example.com";
const QByteArray kOtherHost = "cdn.example.net";
// 12 bytes repeated 4000 times are 48,000 bytes, well below the 1 MiB limit that plainDownloads
// sets.
const QByteArray kBody = QByteArray("plain video ").repeated(4000);

// Each segment is declared as 2 seconds, so three make the 6.0 seconds that saves() expects. With
// ended false the closing tag is left out, and a reader takes the list for a live stream and keeps
// asking for more.
QByteArray playlist(const QList<QByteArray>& segments, bool ended = true) {
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (const QByteArray& s : segments)
        text += "#EXTINF:2.0,\n" + s + "\n";
    return ended ? text + "#EXT-X-ENDLIST\n" : text;
}

} // namespace

// lumora-idm run as the batch window runs it, against a loopback server that it reaches as its
// proxy, so every host name below is served by the test.
class TestLumoraIdm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void saves_data();
    void saves();
    void streamWithoutFfmpeg();
    void plainDownloads_data();
    void plainDownloads();
    void headersFromTheEnvironment_data();
    void headersFromTheEnvironment();

private:
    // A folder of links to the given programs and what every run needs, for PATH: the tool found
    // first is the one wanted. Empty (and the test skipped) when one is missing.
    QString binWith(const QStringList& tools);
    // lumora-idm's environment: PATH narrowed to bin, its log in the test's folder, every request
    // through server as its proxy.
    QProcessEnvironment environmentFor(const LoopbackServer& server, const QString& bin) const;
    // Starts lumora-idm as the batch does, for the file at path on the test's host.
    void startIdm(QProcess& p, const QByteArray& path, const QString& name) const;
    // Playable: a file whose length ffprobe can read. NoFile: a logged failure and an empty
    // folder. SameBytes: a plain download equal to kBody. The data table holds these as int.
    enum Outcome { Playable, NoFile, SameBytes };
    ServedReply serve(const ServedRequest& r) const;
    QByteArray segment(const QByteArray& name) const;
    QByteArray log() const;

    QString m_hls;     // the demo's segments
    QString m_localTs; // a real segment on this machine, for a playlist to name
    // Replaced by init for every data row, which deletes the previous row's folder together with
    // its log.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The target folder inside m_dir. It holds nothing but what lumora-idm puts there, so the
    // tests can compare its whole listing.
    QString m_folder;
};

void TestLumoraIdm::initTestCase() {
    // A skip in initTestCase skips every test function of the class, so the others use the
    // variable without checking it.
    if (qEnvironmentVariableIsEmpty("LUMORA_SOURCE_DIR"))
        QSKIP("LUMORA_SOURCE_DIR not set");
    m_hls = qEnvironmentVariable("LUMORA_SOURCE_DIR") + QStringLiteral("/tools/demo-sites/media/video/hls");
    // Stops the run early when the demo media are absent, instead of letting each stream row fail
    // for a less obvious reason.
    QVERIFY(QFile::exists(m_hls + QStringLiteral("/seg0.ts")));
}

void TestLumoraIdm::init() {
    // The log checks search the whole file, so an older saved or failed line would satisfy them at
    // once. A new folder per row rules that out.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("videos"));
    QVERIFY(QDir().mkpath(m_folder));
    m_localTs = m_dir->filePath(QStringLiteral("local.ts"));
    // A real segment, so that a stream which did read the local file could succeed with it. As a
    // private copy it can be watched without opens by serve() being counted.
    QVERIFY(QFile::copy(m_hls + QStringLiteral("/seg0.ts"), m_localTs));
}

// Gives an empty body when the file cannot be read, so a missing demo segment shows up as a bad
// stream.
QByteArray TestLumoraIdm::segment(const QByteArray& name) const {
    QFile f(m_hls + QLatin1Char('/') + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ServedReply TestLumoraIdm::serve(const ServedRequest& r) const {
    // The demo's own host is answered by the demo site code and reaches none of the rules below.
    if (r.host == DemoSite1::mediaHost())
        return DemoSites::handle(r);
    // Splits the path at its last slash: /vod/seg1.ts gives the folder /vod and the file seg1.ts.
    const QByteArray file = r.path.mid(r.path.lastIndexOf('/') + 1);
    const QByteArray folder = r.path.left(r.path.lastIndexOf('/'));
    const QList<QByteArray> three = {"seg0.ts", "seg1.ts", "seg2.ts"};
    // Must come before the check for kHost, which turns every remaining host away.
    if (r.host == kOtherHost && folder == "/vod")
        return ServedReply::text(segment(file), "video/mp2t");
    if (r.host != kHost)
        return ServedReply::notFound();
    // The whole path is compared, so the row that asks for /plain.mp4?list=a.m3u8 relies on r.path
    // leaving out the query.
    if (r.path == "/plain.mp4")
        return ServedReply::text(kBody, "video/mp4");
    if (r.path == "/gone.mp4")
        return ServedReply::notFound();
    if (r.path == "/endless.mp4") {
        ServedReply reply = ServedReply::text(QByteArray(), "video/mp4");
        // Sixteen chunks of 64 KiB make up 1 MiB, so the size limit set in plainDownloads is soon
        // reached.
        reply.endlessChunk = QByteArray(64 * 1024, 'v');
        return reply;
    }
    if (r.path == "/slow.mp4") {
        ServedReply reply = ServedReply::text(kBody, "video/mp4");
        // 16 bytes every 200 ms is 80 bytes a second. The 48,000 bytes would take about ten
        // minutes, so the limit of 3 seconds ends the download first, and far below the size
        // limit.
        reply.trickleBytes = 16;
        reply.trickleIntervalMs = 200;
        return reply;
    }
    // A segment that is itself a playlist, of a local file.
    if (folder == "/nested" && file == "inner.ts")
        return ServedReply::text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" +
                                     QFile::encodeName(m_localTs) + "\n#EXT-X-ENDLIST\n",
                                 "video/mp2t");
    // Segments are found by file name alone, so /vod/seg1.ts and /nested/seg1.ts return the same
    // bytes. The nested playlist above has to be tested first, because its name ends in .ts too.
    if (file.endsWith(".ts")) {
        // The first two segments are served and the last is not, so the failure comes after part
        // of the stream has been fetched.
        if (folder == "/halfway" && file == "seg2.ts")
            return ServedReply::notFound();
        if (folder == "/stalls" && file == "seg1.ts") {
            ServedReply reply;
            // The request is accepted and left without an answer, which leaves the stall timeout
            // set in saves() to end it.
            reply.stall = true;
            return reply;
        }
        return ServedReply::text(segment(file), "video/mp2t");
    }
    // From here the folder alone picks the playlist, so INDEX.M3U8 and index.m3u8 under /vod
    // return the same list. A folder that is not named below is answered as not found.
    QByteArray list;
    if (folder == "/vod" || folder == "/halfway" || folder == "/stalls")
        list = playlist(three);
    else if (folder == "/live")
        list = playlist(three, false);
    else if (folder == "/self")
        list = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nindex.m3u8\n";
    else if (folder == "/selfsegment")
        list = playlist({"seg0.ts", "index.m3u8", "seg2.ts"});
    else if (folder == "/elsewhere")
        list = playlist({"http://" + kOtherHost + "/vod/seg0.ts", "http://" + kOtherHost + "/vod/seg1.ts",
                         "http://" + kOtherHost + "/vod/seg2.ts"});
    else if (folder == "/nested")
        list = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg1.ts\n#EXT-X-DISCONTINUITY\n"
               "#EXTINF:2.0,\nseg0.ts\n#EXTINF:2.0,\ninner.ts\n#EXTINF:2.0,\nseg2.ts\n"
               "#EXT-X-DISCONTINUITY\n#EXTINF:2.0,\nseg1.ts\n#EXT-X-ENDLIST\n";
    else if (folder == "/local")
        list = playlist({"seg0.ts", "file://" + QFile::encodeName(m_localTs), "seg2.ts"});
    else
        return ServedReply::notFound();
    return ServedReply::text(list, "application/vnd.apple.mpegurl");
}

// Empty until the script has created its log, so a polling check simply tries again.
QByteArray TestLumoraIdm::log() const {
    QFile f(m_dir->filePath(QStringLiteral("cache/lumora-idm/downloads.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestLumoraIdm::saves_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("limit"); // seconds the stream may take
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("why"); // what the log says of a failure
    QTest::addColumn<bool>("cut");       // the source asks for its spliced ads to be cut
    QTest::addColumn<double>("seconds"); // the length of a saved stream
    // These two texts are matched against the script's log word for word. The 3 s in the second
    // has to agree with the limit of the rows that use it.
    const QByteArray hole = "a segment or the playlist could not be read";
    const QByteArray late = "stopped at the time limit of 3 s";
    const QString media = QStringLiteral("http://") + QString::fromLatin1(kHost);
    // The length in the last column is compared for Playable rows alone. In the others it just
    // fills the column.
    QTest::newRow("the demo's episode stream")
        << QStringLiteral("http://%1/video/hls/index.m3u8").arg(QString::fromLatin1(DemoSite1::mediaHost()))
        << 120 << int(Playable) << QByteArray() << false << 6.0;
    // The kind of address is decided by the path's ending, whatever its case. The query ends in
    // .mp4 and must not turn the stream into a plain download.
    QTest::newRow("query and upper case ignored") << media + QStringLiteral("/vod/INDEX.M3U8?token=a.mp4")
                                                  << 120 << int(Playable) << QByteArray() << false << 6.0;
    QTest::newRow("segments on another host") << media + QStringLiteral("/elsewhere/index.m3u8") << 120
                                              << int(Playable) << QByteArray() << false << 6.0;
    // Two good segments are not enough: a stream with a hole has to leave no file at all, rather
    // than a shorter video.
    QTest::newRow("a segment missing halfway")
        << media + QStringLiteral("/halfway/index.m3u8") << 120 << int(NoFile) << hole << false << 6.0;
    QTest::newRow("a segment that never answers")
        << media + QStringLiteral("/stalls/index.m3u8") << 120 << int(NoFile) << hole << false << 6.0;
    QTest::newRow("a segment naming a local file")
        << media + QStringLiteral("/local/index.m3u8") << 120 << int(NoFile) << hole << false << 6.0;
    // This list has no end tag and the next row's variant leads back to itself. Neither would
    // finish, so the short limit of 3 seconds is what stops them.
    QTest::newRow("endless") << media + QStringLiteral("/live/index.m3u8") << 3 << int(NoFile) << late
                             << false << 6.0;
    QTest::newRow("its own variant") << media + QStringLiteral("/self/index.m3u8") << 3 << int(NoFile) << late
                                     << false << 6.0;
    // The status number is left out of the expected text, so whatever status ffmpeg ends with is
    // accepted.
    QTest::newRow("itself as a segment")
        << media + QStringLiteral("/selfsegment/index.m3u8") << 60 << int(NoFile)
        << QByteArray("ffmpeg ended with status") << false << 6.0;
    // The demo's episode with an ad of its own before and after it, the ad addressed beside the
    // playlist and the episode's segments through "../".
    const QString spliced =
        QStringLiteral("http://%1/video/hls-ads/index.m3u8").arg(QString::fromLatin1(DemoSite1::mediaHost()));
    // The same address twice. The two ads add 4 seconds to the episode's 6, so the uncut stream
    // lasts 10.0 seconds and the cut one 6.0.
    QTest::newRow("spliced ads cut") << spliced << 120 << int(Playable) << QByteArray() << true << 6.0;
    QTest::newRow("spliced ads kept when not asked")
        << spliced << 120 << int(Playable) << QByteArray() << false << 10.0;
    // The list of kept segments is never made from a local file: the stream fails as it would uncut.
    QTest::newRow("a local file, cut asked")
        << media + QStringLiteral("/local/index.m3u8") << 120 << int(NoFile) << hole << true << 6.0;
    // In this playlist the outer groups are seg1.ts alone, set apart by discontinuity tags. The
    // middle group of seg0.ts, inner.ts and seg2.ts is what remains after a cut, so the nested
    // list is still reached.
    QTest::newRow("a kept segment that is a playlist of a local file, cut asked")
        << media + QStringLiteral("/nested/index.m3u8") << 120 << int(NoFile) << hole << true << 6.0;
    // Cutting is asked for, but the playlist has no discontinuity, so all 6 seconds must remain.
    QTest::newRow("nothing to cut") << media + QStringLiteral("/elsewhere/index.m3u8") << 120 << int(Playable)
                                    << QByteArray() << true << 6.0;
    // The reverse of the upper case row: here the query ends in .m3u8 and the path does not, so
    // ffmpeg must stay out of it.
    QTest::newRow("not a stream: the download tool") << media + QStringLiteral("/plain.mp4?list=a.m3u8")
                                                     << 120 << int(SameBytes) << QByteArray() << false << 6.0;
}

void TestLumoraIdm::saves() {
    QFETCH(QString, address);
    QFETCH(int, limit);
    QFETCH(int, outcome);
    QFETCH(QByteArray, why);
    QFETCH(bool, cut);
    QFETCH(double, seconds);
    // Only the stream rows need ffmpeg to save and ffprobe to measure. The plain row can run
    // without either.
    const bool stream = outcome != SameBytes;
    if (stream && (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
                   QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()))
        QSKIP("ffmpeg is not installed");
    // Lives until the function returns, so it goes on answering the background download after the
    // script's own process has ended.
    LoopbackServer server([this](const ServedRequest& r) { return serve(r); });
    QVERIFY(server.listen());
    // Whatever a stream names, the local file is never opened.
    TestSupport::FileOpens local(m_localTs);
    // Without a working watch, a count of zero opens further down would prove nothing.
    QVERIFY(local.watching());

    const QString name = QStringLiteral("第01集.mp4");
    QProcess p;
    // PATH is inherited here, so the plain download uses whichever tool the machine offers.
    // plainDownloads narrows PATH to test each tool by itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("http_proxy"), server.baseUrl());
    // An inherited exception list could send requests past the proxy to the real network, where
    // these hosts are not served by the test.
    env.remove(QStringLiteral("no_proxy"));
    env.remove(QStringLiteral("NO_PROXY"));
    env.insert(QStringLiteral("LUMORA_IDM_TIME_LIMIT"), QString::number(limit));
    // Far below the 120 seconds of the stalling row, so that row ends with an unreadable segment
    // and not at the time limit.
    env.insert(QStringLiteral("LUMORA_IDM_STALL_TIMEOUT"), QStringLiteral("2"));
    env.insert(QStringLiteral("LUMORA_IDM_CUT_ADS"), cut ? QStringLiteral("1") : QString());
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("LUMORA_SOURCE_DIR") + QStringLiteral("/tools/lumora-idm"),
            {QStringLiteral("/d"), address, QStringLiteral("/p"), m_folder, QStringLiteral("/f"), name,
             QStringLiteral("/n"), QStringLiteral("/a")});
    // The call only queues: it returns long before any limit.
    QVERIFY(p.waitForFinished(30000));
    // Checked before the exit code, so a machine without a download tool skips the row instead of
    // failing it.
    if (!stream && p.readAllStandardError().contains("no download tool"))
        QSKIP("no download tool installed");
    QCOMPARE(p.exitCode(), 0);

    const QString file = m_folder + QLatin1Char('/') + name;
    // Hidden files are listed too, so a partial file under a dotted name would be noticed. It is a
    // lambda because the listing has to be read afresh at each call.
    auto entries = [this] { return QDir(m_folder).entryList(QDir::Files | QDir::Hidden); };
    if (outcome == SameBytes) {
        auto body = [file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // The plain download is awaited through its content. The folder is polled as well, since a
        // temporary file may stay a moment longer than the finished one takes to appear.
        QTRY_COMPARE_WITH_TIMEOUT(body(), kBody, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(entries(), QStringList{name}, 30000);
        // Shows which route was taken: the address went to the download tool, although its query
        // looks like a playlist.
        QVERIFY(!log().contains("ffmpeg"));
        return;
    }

    // Ends within its limit, plus the grace before a kill and room for a busy machine.
    const QByteArray saved = "ffmpeg: saved " + QFile::encodeName(file);
    const QByteArray failed = "ffmpeg: failed, ";
    // Waiting for either line lets a failure end the wait early. A limit of 3 allows 38 seconds in
    // all, and a limit of 120 allows 155.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(saved) || log().contains(failed), (limit + 5 + 30) * 1000);
    // Stands before the outcomes part, so it covers the streams that are saved as well as those
    // that fail.
    QCOMPARE(local.seen(), 0);
    if (outcome == NoFile) {
        // The log is passed as the message, so a mismatch prints the reason that was really given.
        QVERIFY2(log().contains(failed + why), log().constData());
        // Read once, without polling, so the script must have removed its partial file before it
        // logs the failure.
        QCOMPARE(entries(), QStringList());
        return;
    }
    QVERIFY2(log().contains(saved), log().constData());
    QCOMPARE(entries(), QStringList{name});
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    QVERIFY(probe.waitForFinished(30000));
    bool ok = false;
    const double length = probe.readAllStandardOutput().trimmed().toDouble(&ok);
    QVERIFY(ok);
    // Every segment kept is there, and none of those cut.
    QVERIFY2(length > seconds - 0.5 && length < seconds + 1, QByteArray::number(length).constData());
    // Checks both directions: the line must appear when the spliced stream is cut, and must be
    // absent when no cut was asked for or there was nothing to cut.
    QCOMPARE(log().contains("inserted ads cut (2 groups, 4 s)"),
             cut && address.contains(QLatin1String("hls-ads")));
}

// Without ffmpeg a stream is refused at once, in words and in the log, rather than saved as the
// playlist's text under a video's name.
void TestLumoraIdm::streamWithoutFfmpeg() {
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    // PATH will hold these three commands and nothing else, so ffmpeg is not found even on a
    // machine that has it. A new command in the script ahead of the ffmpeg check has to be added
    // here.
    for (const char* tool : {"date", "mkdir", "tr"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        QVERIFY(!found.isEmpty());
        QVERIFY(QFile::link(found, bin + QLatin1Char('/') + QString::fromLatin1(tool)));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("PATH"), bin);
    p.setProcessEnvironment(env);
    // The script is started by its full path, so the narrowed PATH does not matter for finding it.
    // No server is running, as the refusal comes before anything is fetched.
    p.start(qEnvironmentVariable("LUMORA_SOURCE_DIR") + QStringLiteral("/tools/lumora-idm"),
            {QStringLiteral("/d"), QStringLiteral("http://127.0.0.1:9/index.m3u8"), QStringLiteral("/p"),
             m_folder, QStringLiteral("/f"), QStringLiteral("a.mp4"), QStringLiteral("/n"),
             QStringLiteral("/a")});
    QVERIFY(p.waitForFinished(30000));
    // Nothing was queued, so the call itself reports the failure. An accepted download returns 0
    // even when it fails later.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("install ffmpeg"));
    QVERIFY(log().contains("install ffmpeg"));
    // Folders and hidden entries are included, so the target must be left entirely empty.
    QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestLumoraIdm::plainDownloads_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("why"); // empty: saved whole
    for (const char* tool : {"aria2c", "curl", "wget"}) {
        // The return type is spelled out because a lambda would otherwise deduce a plain QTestData
        // and drop the reference, while the row has to be filled in place.
        const auto row = [tool](const char* what) -> QTestData& {
            return QTest::addRow("%s: %s", tool, what);
        };
        row("whole") << QString::fromLatin1(tool) << QByteArray("/plain.mp4") << QByteArray();
        // The limits named in this reason and the next are the ones plainDownloads sets: 1 MiB and
        // 3 seconds.
        row("a reply that never ends") << QString::fromLatin1(tool) << QByteArray("/endless.mp4")
                                       << QByteArray("stopped at the size limit of 1 MiB");
        row("a reply that trickles") << QString::fromLatin1(tool) << QByteArray("/slow.mp4")
                                     << QByteArray("stopped at the time limit of 3 s");
        row("not found") << QString::fromLatin1(tool) << QByteArray("/gone.mp4")
                         << QByteArray(tool) + " ended with status";
    }
}

// An ordinary address is bounded like a stream and never leaves a partial file under the final name,
// whichever download tool is found first.
QString TestLumoraIdm::binWith(const QStringList& tools) {
    // Links one tool plus the basic commands into a private folder. With PATH set to it, the
    // script has no other download tool to choose, so the row tests the one it names.
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    for (const QString& needed :
         tools + QStringList{QStringLiteral("date"), QStringLiteral("mkdir"), QStringLiteral("tr"),
                             QStringLiteral("mktemp"), QStringLiteral("wc"), QStringLiteral("rm"),
                             QStringLiteral("mv"), QStringLiteral("timeout"), QStringLiteral("tail"),
                             QStringLiteral("grep")}) {
        const QString found = QStandardPaths::findExecutable(needed);
        // One missing command gives up the whole folder. Callers must test for the empty string
        // and skip before they start anything.
        if (found.isEmpty())
            return QString();
        QFile::link(found, bin + QLatin1Char('/') + needed);
    }
    return bin;
}

// Returns a copy of the system environment with the shared settings applied. Callers add their own
// limits or headers to it and hand it to the process before the start.
QProcessEnvironment TestLumoraIdm::environmentFor(const LoopbackServer& server, const QString& bin) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("http_proxy"), server.baseUrl());
    env.remove(QStringLiteral("no_proxy"));
    env.remove(QStringLiteral("NO_PROXY"));
    return env;
}

// Starts the process and returns without waiting. The caller owns p, must have set its environment
// already and waits for it afterwards.
void TestLumoraIdm::startIdm(QProcess& p, const QByteArray& path, const QString& name) const {
    p.start(qEnvironmentVariable("LUMORA_SOURCE_DIR") + QStringLiteral("/tools/lumora-idm"),
            {QStringLiteral("/d"),
             QStringLiteral("http://%1%2").arg(QString::fromLatin1(kHost), QString::fromLatin1(path)),
             QStringLiteral("/p"), m_folder, QStringLiteral("/f"), name, QStringLiteral("/n"),
             QStringLiteral("/a")});
}

void TestLumoraIdm::plainDownloads() {
    QFETCH(QString, tool);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, why);
    const QString bin = binWith({tool});
    if (bin.isEmpty())
        QSKIP(qPrintable(tool + QStringLiteral(" or a basic command is not installed")));
    LoopbackServer server([this](const ServedRequest& r) { return serve(r); });
    QVERIFY(server.listen());
    QProcess p;
    QProcessEnvironment env = environmentFor(server, bin);
    // Small enough to be reached quickly by the endless and the trickling reply, while the 48,000
    // bytes of the whole file fit inside both limits.
    env.insert(QStringLiteral("LUMORA_IDM_TIME_LIMIT"), QStringLiteral("3"));
    env.insert(QStringLiteral("LUMORA_IDM_SIZE_LIMIT"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    const QString name = QStringLiteral("第01集.mp4");
    startIdm(p, path, name);
    QVERIFY(p.waitForFinished(30000));
    // Even the rows that will fail return 0, since the call ends once the download is queued. The
    // real result is found in the log.
    QCOMPARE(p.exitCode(), 0);

    const QString file = m_folder + QLatin1Char('/') + name;
    // The log names the tool that did the work, so matching this prefix also proves that the
    // intended one was used.
    const QByteArray saved = tool.toLatin1() + ": saved " + QFile::encodeName(file);
    const QByteArray failed = tool.toLatin1() + ": failed, ";
    // The time limit, the grace before a kill and room for a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(saved) || log().contains(failed), 60000);
    // Taken once, right after the log line is seen, so the script has to move or remove its
    // working file before it logs the result.
    const QStringList entries = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    if (why.isEmpty()) {
        QVERIFY2(log().contains(saved), log().constData());
        QCOMPARE(entries, QStringList{name});
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), kBody);
        return;
    }
    QVERIFY2(log().contains(failed + why), log().constData());
    // A download stopped by a limit or refused by the server leaves neither a partial file nor an
    // empty one.
    QCOMPARE(entries, QStringList());
}

void TestLumoraIdm::headersFromTheEnvironment_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("referer"); // one with a line break is refused before any request
    // The address holds Chinese characters, which a tool may send as they are or percent-encoded.
    // The check in the test accepts both.
    for (const char* tool : {"aria2c", "curl", "wget"})
        QTest::addRow("%s", tool) << QString::fromLatin1(tool) << QByteArray("/plain.mp4")
                                  << QByteArray("https://site.example/播放/1.html");
    // One download that makes several requests: the playlist and its three segments. Each of them
    // has to carry the headers.
    QTest::newRow("ffmpeg, playlist and segments")
        << QStringLiteral("ffmpeg") << QByteArray("/vod/index.m3u8") << QByteArray("https://site.example/");
    // Sent as it stands, this value would end the Referer line and begin a second header.
    QTest::newRow("a header's line break") << QStringLiteral("curl") << QByteArray("/plain.mp4")
                                           << QByteArray("https://site.example/\r\nX-Evil: 1");
}

// What a source wants sent with its videos reaches lumora-idm in its environment, and every tool
// sends it with each request of the download.
void TestLumoraIdm::headersFromTheEnvironment() {
    QFETCH(QString, tool);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, referer);
    const QString bin = binWith({tool});
    if (bin.isEmpty())
        QSKIP(qPrintable(tool + QStringLiteral(" or a basic command is not installed")));
    LoopbackServer server([this](const ServedRequest& r) { return serve(r); });
    QVERIFY(server.listen());
    QProcess p;
    QProcessEnvironment env = environmentFor(server, bin);
    // The headers travel in the environment and not as arguments, so startIdm is the same with and
    // without them.
    env.insert(QStringLiteral("LUMORA_IDM_REFERER"), QString::fromUtf8(referer));
    env.insert(QStringLiteral("LUMORA_IDM_USER_AGENT"), QStringLiteral("SitePlayer/2.0 (X11)"));
    p.setProcessEnvironment(env);
    startIdm(p, path, QStringLiteral("第01集.mp4"));
    QVERIFY(p.waitForFinished(30000));
    // The refusal happens before the download is queued, so the call returns 1 and the server has
    // seen no request at all.
    if (referer.contains('\n')) {
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("control character"));
        QCOMPARE(server.requests().size(), 0);
        return;
    }
    QCOMPARE(p.exitCode(), 0);
    const QByteArray saved = tool.toLatin1() + ": saved ";
    // A failed line ends the wait too, and the next check then prints the log at once instead of
    // after a minute.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(saved) || log().contains(tool.toLatin1() + ": failed, "), 60000);
    QVERIFY2(log().contains(saved), log().constData());
    const QList<ServedRequest> requests = server.requests();
    // With no requests the loop below would pass without checking anything.
    QVERIFY(!requests.isEmpty());
    for (const ServedRequest& r : requests) {
        // aria2c sends an address percent-encoded, which is the same address.
        QCOMPARE(QUrl::fromPercentEncoding(r.header("Referer")), QString::fromUtf8(referer));
        // Compared exactly, so a tool that adds its own name to the User-Agent fails here.
        QCOMPARE(r.header("User-Agent"), QByteArray("SitePlayer/2.0 (X11)"));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLumoraIdm)
#include "tst_lumoraidm.moc"
