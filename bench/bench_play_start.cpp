// From a click on an episode button to the player's start, every request of the sites answered
// 200 ms late, for each kind of episode: an interface 1 episode, a rule episode whose page names the
// video, one whose iframe does, one that needs the page loader, and one whose own source fails so
// that another source plays it. Each is printed as a multiple of the delays its path needs (the
// requests in a row, counted at the server as waves 200 ms apart, times the delay) beside its target:
// at most 1.15x plus 50 ms for the first three, plus 400 ms more for the page loader, and 1.3x for
// the fallback. Medians over several fresh windows (5, or the number given as the argument). Exits
// non-zero when a target is missed. Build it in Release.
#include "BenchFolder.h"
#include "Median.h"
#include "DemoSite3.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "base/Configuration.h"
#include "base/Endpoints.h"
#include "base/NetContext.h"
#include "detail/EpisodeButton.h"
#include "jobs/Worker.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/MediaFinder.h"
#include "rules/RuleFile.h"
#include "search/SearchBarWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPlainTextEdit>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kDelayMs = 200;
constexpr int kRuns = 5;
constexpr int kWaitMs = 30000;
constexpr double kShare = 1.15;
constexpr double kSlackMs = 50;
constexpr double kLoaderMs = 400;
constexpr double kFallbackShare = 1.3;

const QByteArray kDirectHost = "www.direct.bench.net";
const QByteArray kFrameHost = "www.frame.bench.net";
const QByteArray kBrokenHost = "www.broken.bench.net";
const QString kTitle = QStringLiteral("示例番剧");

qint64 wallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// When each request reached the server, on the wall clock.
QMutex g_mutex;
std::vector<qint64> g_arrivals;

QByteArray page(const QByteArray& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

// The bench's own sites: one series of three episodes, its pages naming the video, an iframe that
// does, or nothing at all (the broken one).
ServedReply ownSite(const ServedRequest& r) {
    const auto html = [](const QByteArray& body) {
        return ServedReply::text(page(body), "text/html; charset=utf-8");
    };
    const QByteArray origin = "http://" + r.host;
    if (r.path == "/search")
        return html("<ul class=\"search-list\"><li><h4><a href=\"/detail/1\">" + kTitle.toUtf8() +
                    "</a></h4></li></ul>");
    if (r.path == "/detail/1") {
        QByteArray list = "<div class=\"play-list\"><ul>";
        for (int n = 1; n <= 3; ++n)
            list += "<li><a href=\"/play/1-" + QByteArray::number(n) + ".html\">第" + QByteArray::number(n) +
                    "集</a></li>";
        return html(list + "</ul></div>");
    }
    if (r.path.startsWith("/play/")) {
        if (r.host == kBrokenHost)
            return ServedReply::notFound();
        // The frame's address says nothing of the video: only its page does.
        if (r.host == kFrameHost)
            return html("<iframe src=\"/frame" + r.path.mid(5).replace(".html", "") + "\"></iframe>");
        return html("<video src=\"" + origin + "/video" + r.path.mid(5).replace(".html", ".mp4") +
                    "\" controls></video>");
    }
    if (r.path.startsWith("/frame/"))
        return html("<video src=\"" + origin + "/video" + r.path.mid(6) + ".mp4\" controls></video>");
    return ServedReply::notFound();
}

ServedReply serve(const ServedRequest& r) {
    // Covers are not on the path measured.
    if (r.host == DemoSites::coverHost() || r.path.startsWith("/cover/"))
        return ServedReply::notFound();
    {
        QMutexLocker lock(&g_mutex);
        g_arrivals.push_back(wallNs());
    }
    ServedReply reply = r.host.endsWith(".bench.net") ? ownSite(r) : DemoSites::handle(r);
    reply.delayMs = kDelayMs;
    return reply;
}

QByteArray ruleFor(const QByteArray& host, const QString& name) {
    const QString origin = QStringLiteral("http://%1/").arg(QString::fromLatin1(host));
    return QStringLiteral(
               "{\"api\":\"1\",\"type\":\"anime\",\"name\":\"%1\",\"version\":\"1.0\",\"baseURL\":\"%2\","
               "\"searchURL\":\"%2search?wd=@keyword\",\"searchList\":\"//ul[@class='search-list']/li\","
               "\"searchName\":\"//h4/a\",\"searchResult\":\"//h4/a\","
               "\"chapterRoads\":\"//div[@class='play-list']/ul\",\"chapterResult\":\"//li/a\"}")
        .arg(name, origin)
        .toUtf8();
}

// The stand-in player: it notes the wall clock at its start.
QString g_record;

qint64 playerStart() {
    QFile f(g_record);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().trimmed().toLongLong();
}

struct Kind {
    const char* label;
    const char* source;
    // The result to open: its address contains this.
    const char* pick;
    double slackMs;
    double share;
};
const Kind kKinds[] = {
    {"interface 1 episode", "接口1", "anime-site1.com/", kSlackMs, kShare},
    {"rule, page names the video", "直链站", "www.direct.bench.net/", kSlackMs, kShare},
    {"rule, iframe names the video", "框架站", "www.frame.bench.net/", kSlackMs, kShare},
    {"rule, page loader", "演示三站", "dm3-anime.net/detail/2133", kSlackMs + kLoaderMs, kShare},
    {"fallback to a second source", "坏站", "www.broken.bench.net/", 0, kFallbackShare},
};

struct Measure {
    double ms = -1;
    int waves = 0;
};

// Opens the kind's series (not measured) and clicks its first episode.
Measure once(_MainForm* c, const Kind& kind) {
    c->comboSelectInterface->setCurrentIndex(c->sources().numberOf(QString::fromUtf8(kind.source)) - 1);
    c->txtSearchword->setText(QString::fromUtf8(kind.source) == QStringLiteral("接口1") ||
                                      QString::fromUtf8(kind.source) == QStringLiteral("演示三站")
                                  ? QStringLiteral("少女")
                                  : kTitle);
    c->search();
    const auto picked = [&] {
        return std::find_if(c->results().begin(), c->results().end(), [&](const SearchItem& item) {
            return item.url.contains(QString::fromUtf8(kind.pick));
        });
    };
    if (!QTest::qWaitFor([&] { return picked() != c->results().end() && !c->anyRunning(); }, kWaitMs))
        return {};
    const auto it = picked();
    if (it == c->results().end())
        return {};
    if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
        std::fprintf(stderr, "%s: opening %s (%s) of %d\n", kind.label, qPrintable(it->title),
                     qPrintable(it->url), int(c->results().size()));
    c->detail(*it);
    if (!QTest::qWaitFor(
            [&] { return !c->episodeButtons().isEmpty() && c->episodeButtons()[0] && !c->anyRunning(); },
            kWaitMs))
        return {};
    QTest::qWait(kDelayMs);
    QFile::remove(g_record);
    {
        QMutexLocker lock(&g_mutex);
        g_arrivals.clear();
    }
    const qint64 clicked = wallNs();
    QTest::mouseClick(c->episodeButtons()[0].data(), Qt::LeftButton);
    if (!QTest::qWaitFor([] { return playerStart() > 0; }, kWaitMs))
        return {};
    const qint64 started = playerStart();
    Measure m;
    m.ms = double(started - clicked) / 1e6;
    QMutexLocker lock(&g_mutex);
    qint64 waveStart = -1;
    for (const qint64 at : g_arrivals) {
        if (at > started)
            break;
        // A request that follows an answer comes a delay after the one before it.
        if (waveStart < 0 || at - waveStart > qint64(kDelayMs) * 1000000 / 2) {
            ++m.waves;
            waveStart = at;
        }
    }
    return m;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();
    ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
    MediaFinder::setDefaultResolverPath(QStringLiteral(LUMORA_RESOLVE));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;

    const BenchFolder folder;
    QDir().mkpath(QStringLiteral("user data/rules"));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QFile demoRule(QStringLiteral(LUMORA_DEMO_RULE));
    if (!demoRule.open(QIODevice::ReadOnly) ||
        !write(QStringLiteral("user data/rules/dm3-anime.json"), demoRule.readAll()) ||
        !write(QStringLiteral("user data/rules/direct.json"),
               ruleFor(kDirectHost, QStringLiteral("直链站"))) ||
        !write(QStringLiteral("user data/rules/frame.json"), ruleFor(kFrameHost, QStringLiteral("框架站"))) ||
        !write(QStringLiteral("user data/rules/broken.json"), ruleFor(kBrokenHost, QStringLiteral("坏站")))) {
        std::fprintf(stderr, "cannot write the rules\n");
        return 1;
    }
    g_record = QDir::current().absoluteFilePath(QStringLiteral("started.txt"));
    const QString player = QDir::current().absoluteFilePath(QStringLiteral("player.sh"));
    if (!write(player, QStringLiteral("#!/bin/sh\ndate +%s%N > '%1'\n").arg(g_record).toUtf8())) {
        std::fprintf(stderr, "cannot write the player\n");
        return 1;
    }
    QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Configuration* config = Configuration::getInstance();
    config->player_pot_path = player;
    config->player_vlc_path = player;
    config->auto_switch_source = true;

    LoopbackServer server(&serve);
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    Endpoints endpoints = Endpoints::defaults();
    endpoints.proxy = server.baseUrl();
    const NetContext net{endpoints, HttpProfiles::quick(endpoints.proxy, 10, 20)};

    const int kinds = int(std::size(kKinds));
    std::vector<std::vector<double>> times(kinds), waves(kinds);
    for (int i = 0; i < runs; ++i) {
        // A fresh window each run: the fallback finds the other sources anew.
        MainForm window(net);
        window.show();
        for (int k = 0; k < kinds; ++k) {
            const Measure m = once(window.mainForm, kKinds[k]);
            if (m.ms < 0) {
                std::fprintf(stderr, "run %d: %s did not start a player; the consoles said:\n%s\n%s\n", i + 1,
                             kKinds[k].label, qPrintable(window.mainForm->console1->toPlainText().right(800)),
                             qPrintable(window.mainForm->console2->toPlainText().right(1500)));
                return 1;
            }
            times[k].push_back(m.ms);
            waves[k].push_back(m.waves);
        }
        if (!QTest::qWaitFor([&] { return !window.mainForm->anyRunning(); }, kWaitMs) ||
            !Worker::waitForAll(kWaitMs))
            std::fprintf(stderr, "run %d: work still running at its end\n", i + 1);
    }

    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadavg = load.open(QIODevice::ReadOnly) ? load.readLine().trimmed() : QByteArray("?");
    std::printf("click to player start, every request answered after %d ms, %d runs; load %s\n", kDelayMs,
                runs, loadavg.constData());
    bool ok = true;
    for (int k = 0; k < kinds; ++k) {
        const Kind& kind = kKinds[k];
        const double ms = median(times[k]);
        const int n = int(median(waves[k]));
        const double path = double(n) * kDelayMs;
        const double target = kind.share * path + kind.slackMs;
        const bool met = ms <= target;
        ok = ok && met;
        std::printf(
            "%-30s %6.0f ms = %.2fx its %d requests in a row   (target <= %.2fx + %.0f ms = %.0f ms)%s\n",
            kind.label, ms, ms / path, n, kind.share, kind.slackMs, target, met ? "" : "  MISSED");
    }
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
