/*
 * Checks how ad groups spliced into an HLS playlist are found and cut, first on text in memory and
 * then on the whole way from a web server to a private file. The playlists are built from groups
 * of equal segments numbered straight through, so a segment's number tells which group it came
 * from. Results are compared by kind, by the amount cut and by the lines written, and hostile
 * input has to end in a stated reason. The last test runs the fetch on a worker thread against a
 * loopback server and needs XDG_RUNTIME_DIR set beforehand, as the output folder lies under it.
 */
#include "FileMode.h"
#include "LoopbackServer.h"
#include "jobs/Worker.h"
#include "net/HttpProfiles.h"
#include "player/AdFreeStream.h"
#include "player/HlsCleaner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Lets the enum be stored in a QVariant, which the data table needs in order to use it as a
// column.
Q_DECLARE_METATYPE(HlsCleaner::Kind)

namespace {

const QUrl kBase(QStringLiteral("http://cdn.example/vod/ep1/index.m3u8"));

// A finished playlist of groups, each "seconds per segment x count", with an ad name for the
// segments of groups marked so.
QByteArray playlist(const QList<QPair<double, int>>& groups, bool ended = true) {
    QByteArray out = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    // The number runs on across groups: for {{5, 3}, {10, 70}} the first group is seg0 to seg2 and
    // the second seg3 to seg72.
    int n = 0;
    for (int g = 0; g < groups.size(); ++g) {
        // The tag stands between groups and not before the first, so five groups give four tags.
        if (g > 0)
            out += "#EXT-X-DISCONTINUITY\n";
        for (int i = 0; i < groups[g].second; ++i)
            out += "#EXTINF:" + QByteArray::number(groups[g].first, 'f', 3) + ",\nseg" +
                   QByteArray::number(n++) + ".ts\n";
    }
    // Without the end tag the same text reads as a live stream that may still grow.
    return ended ? out + "#EXT-X-ENDLIST\n" : out;
}

// Ten-second segments of an episode with ads of 15 s before, 20 s inside and 25 s after.
QByteArray episodeWithAds() {
    // By number, the ads are seg0 to seg2, seg73 to seg76 and seg147 to seg151, and the episode is
    // seg3 to seg72 and seg77 to seg146. The expected lines in the tests rest on these numbers.
    return playlist({{5, 3}, {10, 70}, {5, 4}, {10, 70}, {5, 5}});
}

} // namespace

// The cut of spliced groups: which groups go, what is written, and what is refused.
class tst_HlsCleaner : public QObject {
    Q_OBJECT

private slots:
    // Groups are measured against the longest one. In the row with 600, 150 and 600 seconds, 30 %
    // of the longest is 180, so the middle group of 150 goes.
    void cleans_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<HlsCleaner::Kind>("kind");
        QTest::addColumn<int>("groupsCut");
        QTest::addColumn<double>("secondsCut");
        QTest::addColumn<QByteArrayList>("written"); // lines the cleaned playlist holds, in this order
        QTest::addColumn<QString>("problem");        // part of the failure's reason

        using K = HlsCleaner::Kind;
        // The three ads last 15, 20 and 25 seconds, 60 in all. The expected lines are the first
        // and last segment of both kept parts, with the discontinuity that still separates them.
        QTest::newRow("ads first, inside and last") << episodeWithAds() << K::Cleaned << 3 << 60.0
                                                    << QByteArrayList{"#EXTM3U",
                                                                      "#EXT-X-TARGETDURATION:10",
                                                                      "http://cdn.example/vod/ep1/seg3.ts",
                                                                      "http://cdn.example/vod/ep1/seg72.ts",
                                                                      "#EXT-X-DISCONTINUITY",
                                                                      "http://cdn.example/vod/ep1/seg77.ts",
                                                                      "http://cdn.example/vod/ep1/seg146.ts",
                                                                      "#EXT-X-ENDLIST"}
                                                    << QString();
        // 40 s at the start is more than 30 s and 30 % of 100 s: part of the episode.
        QTest::newRow("a long first group stays")
            << playlist({{10, 4}, {10, 10}}) << K::Unchanged << 0 << 0.0 << QByteArrayList() << QString();
        // Between two parts: short against the longest, though over 10 s and not at an edge.
        QTest::newRow("under 30 % of the longest") << playlist({{10, 60}, {10, 15}, {10, 60}}) << K::Cleaned
                                                   << 1 << 150.0 << QByteArrayList() << QString();
        // A single group has nothing to be compared with, so it stays whatever its length.
        QTest::newRow("no discontinuity")
            << playlist({{10, 50}}) << K::Unchanged << 0 << 0.0 << QByteArrayList() << QString();
        // The groups begin like those of the first row, where the 15 seconds at the start are cut;
        // the missing end tag alone keeps them here.
        QTest::newRow("live: no end tag") << playlist({{5, 3}, {10, 70}}, false) << K::Unchanged << 0 << 0.0
                                          << QByteArrayList() << QString();
        // A master playlist lists variants and no segments, so nothing is cut. The address it
        // leads to has no column of its own and is checked in cleans().
        QTest::newRow("master: its first variant")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n720/index.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=400000\nhttp://other.example/360.m3u8\n")
            << K::Master << 0 << 0.0 << QByteArrayList() << QString();
        // The key in force when the ad group ends still holds for the episode after it.
        QTest::newRow("a key outlives the group it was set in")
            << QByteArray(
                   "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1.bin\",IV=0x0123\n#EXTINF:5,\nad.ts\n"
                   "#EXT-X-DISCONTINUITY\n#EXTINF:10,\n//media.example/a.ts\n#EXTINF:10,\nb.ts\n"
                   "#EXTINF:10,\nc.ts\n#EXT-X-ENDLIST\n")
            << K::Cleaned << 1 << 5.0
            << QByteArrayList{"#EXT-X-KEY:METHOD=AES-128,URI=\"http://cdn.example/keys/k1.bin\",IV=0x0123",
                              "http://media.example/a.ts", "http://cdn.example/vod/ep1/b.ts"}
            << QString();

        // One segment outside http(s) fails the whole playlist; it is not just left out.
        QTest::newRow("a local file")
            << QByteArray("#EXTM3U\n#EXTINF:5,\nad.ts\n#EXT-X-DISCONTINUITY\n"
                          "#EXTINF:10,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n")
            << K::Failed << 0 << 0.0 << QByteArrayList() << QStringLiteral("非 http(s)");
        // Keys are fetched by the player like segments, so their addresses are held to the same
        // rule.
        QTest::newRow("a key from a data address")
            << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain,x\"\n#EXTINF:5,\na.ts\n"
                          "#EXT-X-ENDLIST\n")
            << K::Failed << 0 << 0.0 << QByteArrayList() << QStringLiteral("密钥");
        QTest::newRow("an option as a variant")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n--script=/tmp/x.lua\n") << K::Master << 0
            << 0.0 << QByteArrayList() << QString();
        QTest::newRow("not a playlist") << QByteArray("<html><body>404</body></html>") << K::Failed << 0
                                        << 0.0 << QByteArrayList() << QStringLiteral("不是 HLS");
        // 1e999 is beyond the range of a double, so it cannot be added up as a duration.
        QTest::newRow("an endless duration")
            << QByteArray("#EXTM3U\n#EXTINF:1e999,\na.ts\n#EXT-X-ENDLIST\n") << K::Failed << 0 << 0.0
            << QByteArrayList() << QStringLiteral("时长");
        // Cutting most of it means we misread it.
        QTest::newRow("most would go") << playlist({{9, 1}, {8, 1}, {9, 1}, {8, 1}, {9, 1}}) << K::Failed << 0
                                       << 0.0 << QByteArrayList() << QStringLiteral("一半");
    }

    void cleans() {
        QFETCH(QByteArray, text);
        QFETCH(HlsCleaner::Kind, kind);
        QFETCH(int, groupsCut);
        QFETCH(double, secondsCut);
        QFETCH(QByteArrayList, written);
        QFETCH(QString, problem);

        const HlsCleaner::Result r = HlsCleaner::clean(text, kBase);
        QCOMPARE(r.kind, kind);
        QVERIFY2(r.problem.contains(problem), qPrintable(r.problem));
        // The amounts mean something only after a cut, so the zeros in the other rows are
        // placeholders and are not compared.
        if (kind == HlsCleaner::Kind::Cleaned) {
            QCOMPARE(r.groupsCut, groupsCut);
            QCOMPARE(r.secondsCut, secondsCut);
        }
        // Two rows end here, and either of their addresses is accepted: the ordinary variant or
        // the one that looks like an option.
        if (kind == HlsCleaner::Kind::Master)
            QVERIFY2(r.variant == QLatin1String("http://cdn.example/vod/ep1/720/index.m3u8") ||
                         r.variant.startsWith(QLatin1String("http://cdn.example/vod/ep1/--script")),
                     qPrintable(r.variant));
        const QList<QByteArray> lines = r.playlist.split('\n');
        int at = 0;
        for (const QByteArray& line : written) {
            // The search goes on from behind the last match, so the lines must appear in the given
            // order, though others may stand between them.
            const int found = lines.indexOf(line, at);
            QVERIFY2(found >= 0, (line + '\n' + r.playlist).constData());
            at = found + 1;
        }
        // Nothing but http(s) addresses, our own tags and numbers reach the file.
        for (const QByteArray& line : lines)
            QVERIFY2(line.isEmpty() || line.startsWith("#EXT") || line.startsWith("http://"),
                     line.constData());
    }

    // What a dropped group held is gone, and the rest is the episode in its order.
    void dropsTheAdSegments() {
        const HlsCleaner::Result r = HlsCleaner::clean(episodeWithAds(), kBase);
        QCOMPARE(r.kind, HlsCleaner::Kind::Cleaned);
        // Segments from both ends of the three ad groups are looked for. The slash and the line
        // end make the match exact; without the slash, "seg2.ts" would also be found in
        // "seg72.ts".
        for (const char* ad : {"/seg0.ts", "/seg2.ts", "/seg73.ts", "/seg76.ts", "/seg147.ts", "/seg151.ts"})
            QVERIFY2(!r.playlist.contains(QByteArray(ad) + '\n'), ad);
        // Two kept groups of 70 segments make 140, so no part of the episode was lost with the
        // ads.
        QCOMPARE(r.playlist.count("#EXTINF:"), 140);
    }

    // Hostile sizes end in a reason quickly instead of holding the worker.
    void hugePlaylistsEndInTheirLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");
        // As many groups as segments are allowed, with one segment in each, so the limit on
        // segments is not passed and the discontinuities have to be what stops it.
        QList<QPair<double, int>> everywhere;
        for (int i = 0; i < HlsCleaner::kMaxSegments; ++i)
            everywhere.append({2, 1});
        // One single group, so there is no discontinuity and the number of segments is the sole
        // reason to refuse.
        QTest::newRow("100,000 segments") << playlist({{2, 100000}}) << QStringLiteral("片段超过");
        QTest::newRow("a discontinuity before every segment")
            << playlist(everywhere) << QStringLiteral("不连续标记过多");
        // A megabyte without a line break, 1 << 20 = 1,048,576 bytes.
        QTest::newRow("one endless line")
            << QByteArray("#EXTM3U\n") + QByteArray(1 << 20, 'a') << QStringLiteral("过长");
    }

    void hugePlaylistsEndInTheirLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        QElapsedTimer timer;
        // The text was built with the data table, so the time measured is that of the cleaning
        // alone.
        timer.start();
        const HlsCleaner::Result r = HlsCleaner::clean(text, kBase);
        QCOMPARE(r.kind, HlsCleaner::Kind::Failed);
        QVERIFY2(r.problem.contains(problem), qPrintable(r.problem));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    // Fetched on a worker the program's way: a master playlist's first variant is cleaned into a file
    // of a folder only this user may enter, with the source's headers on every request.
    void preparesAPrivateFile() {
        QTemporaryDir runtime;
        // Set before the first call to prepare(), so that the playlists land in this temporary
        // folder and not in the user's real one.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // Becomes seg0 as an ad, seg1 to seg6 as the episode and seg7 as an ad, so two segments of
        // 2 seconds go and six stay.
        const QByteArray variant = playlist({{2, 1}, {10, 6}, {2, 1}});
        LoopbackServer server([variant](const ServedRequest& r) {
            if (r.path == "/master.m3u8")
                return ServedReply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhd/index.m3u8\n");
            if (r.path == "/hd/index.m3u8")
                return ServedReply::text(variant);
            if (r.path == "/huge.m3u8")
                return ServedReply::text("#EXTM3U\n" + QByteArray(20 * 1024 * 1024, '#'));
            return ServedReply::notFound();
        });
        QVERIFY(server.listen());
        const HttpOptions options = HttpProfiles::quick(QString(), 2, 20).page;
        const PlayerHeaders headers{QStringLiteral("http://site.example/play/1.html"),
                                    QStringLiteral("SitePlayer/2.0"), true};
        // Runs one preparation on a worker and waits for it. The job captures the local result by
        // reference, so this function must not return before the worker has finished.
        const auto prepare = [&](const QString& path) {
            AdFreeStream::Outcome out;
            const QPointer<QThread> job =
                Worker::start(QStringLiteral("解析"), [&out, &server, &options, &headers, path] {
                    out = AdFreeStream::prepare(server.baseUrl() + path, options, headers);
                });
            // The pointer turns null once the thread object is deleted, which marks the end of the
            // job. The wait sits in a lambda of its own because the macro contains a plain return,
            // which does not fit a function that returns an outcome.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 30000); }();
            return out;
        };

        const AdFreeStream::Outcome cut = prepare(QStringLiteral("/master.m3u8"));
        QCOMPARE(cut.said, QStringLiteral("已去除插播 2 段，共 4 秒"));
        // The address reported as found is the master playlist that was asked for, not the variant
        // that was cleaned.
        QCOMPARE(cut.found, server.baseUrl() + QStringLiteral("/master.m3u8"));
        QVERIFY(AdFreeStream::isOwnPlaylist(cut.address));
        QCOMPARE(QFileInfo(cut.address).path(), runtime.filePath(QStringLiteral("lumora-playlists")));
        // 0700 and 0600 give access to the owner alone, for the folder and for the file.
        QCOMPARE(TestSupport::fileMode(QFileInfo(cut.address).path()), 0700);
        QCOMPARE(TestSupport::fileMode(cut.address), 0600);
        QFile file(cut.address);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QCOMPARE(written.count("#EXTINF:"), 6);
        // Segments are resolved against the variant's address and not the master's, hence the
        // "/hd/". The first one kept is seg1, as seg0 was an ad.
        QVERIFY(written.contains((server.baseUrl() + QStringLiteral("/hd/seg1.ts\n")).toUtf8()));
        // The list covers the master playlist and the variant, so the headers are shown to go
        // along on the second request too.
        for (const ServedRequest& r : server.requests()) {
            QCOMPARE(r.header("Referer"), QByteArray("http://site.example/play/1.html"));
            QCOMPARE(r.header("User-Agent"), QByteArray("SitePlayer/2.0"));
        }

        // Failures play the address as it was, with the reason.
        for (const auto& [path, reason] :
             {qMakePair(QStringLiteral("/gone.m3u8"),
                        QStringLiteral("未去除插播广告：播放列表返回 HTTP 404")),
              qMakePair(QStringLiteral("/huge.m3u8"), QStringLiteral("未去除插播广告："))}) {
            const AdFreeStream::Outcome kept = prepare(path);
            QCOMPARE(kept.address, server.baseUrl() + path);
            QVERIFY2(kept.said.startsWith(reason), qPrintable(kept.said));
        }
        // An mp4 is no stream: nothing is fetched.
        server.clearRequests();
        const AdFreeStream::Outcome mp4 = prepare(QStringLiteral("/v/1.mp4"));
        QCOMPARE(mp4.address, server.baseUrl() + QStringLiteral("/v/1.mp4"));
        QVERIFY(mp4.said.isEmpty());
        QVERIFY(server.requests().isEmpty());

        // Only our own files pass for a player's address: not a copy elsewhere, not a link placed there.
        QTemporaryDir elsewhere;
        // The copy keeps the file's name and content, so the folder it lies in is what gives it
        // away.
        const QString copy = elsewhere.filePath(QFileInfo(cut.address).fileName());
        QVERIFY(QFile::copy(cut.address, copy));
        QVERIFY(!AdFreeStream::isOwnPlaylist(copy));
        // The link lies in the right folder, but it leads to the copy outside, so being found in
        // that folder is not enough.
        const QString link = QFileInfo(cut.address).path() + QStringLiteral("/episode-AAAAAA.m3u8");
        QVERIFY(QFile::link(copy, link));
        QVERIFY(!AdFreeStream::isOwnPlaylist(link));
        // The folder behind the variable is deleted when this function ends, so the variable must
        // not outlive it.
        qunsetenv("XDG_RUNTIME_DIR");
    }
};

QTEST_GUILESS_MAIN(tst_HlsCleaner)
#include "tst_hlscleaner.moc"
