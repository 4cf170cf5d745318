// The welcome page's "今日放送" with a calendar of 200 series airing today. A fresh offscreen main
// window asks the database (a loopback server answering after 300 ms); measured from the moment the
// reply leaves the server until every card is in the panel (target: 300 ms), and the longest step the
// GUI thread took meanwhile, in its own processor time (target: under 16 ms, a frame). Prints the
// medians of several runs (5, or the number given) and the longest step of all, and exits non-zero
// when a target is missed. Build it in Release.
#include "animedb/AnimeDbController.h"
#include "BenchFolder.h"
#include "Median.h"
#include "base/Configuration.h"
#include "base/Endpoints.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "LoopbackServer.h"
#include "base/NetContext.h"
#include "ThreadClock.h"
#include "common/AiringGrid.h"
#include "welcome/WelcomeWidget.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "sources/animedb/BangumiCache.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kItems = 200;
constexpr int kDelayMs = 300;
constexpr int kRuns = 5;
constexpr double kShownTarget = 300;
constexpr double kStepTarget = 16;

QElapsedTimer g_clock;
std::atomic<qint64> g_replyNs{-1};

QByteArray calendar() {
    QJsonArray items;
    for (int i = 0; i < kItems; ++i)
        items.append(QJsonObject{
            {QStringLiteral("id"), 1000 + i},
            {QStringLiteral("name"), QStringLiteral("ベンチ作品 %1").arg(i)},
            {QStringLiteral("name_cn"), QStringLiteral("测试番剧第%1部").arg(i)},
            {QStringLiteral("air_date"), QStringLiteral("2026-10-05")},
            {QStringLiteral("rating"), QJsonObject{{QStringLiteral("score"), 6 + (i % 40) / 10.0}}},
            {QStringLiteral("images"),
             QJsonObject{{QStringLiteral("common"),
                          QStringLiteral("http://lain.bgm.tv/pic/cover/c/%1.png").arg(i)}}}});
    QJsonArray days;
    const int today = QDate::currentDate().dayOfWeek();
    for (int d = 1; d <= 7; ++d)
        days.append(QJsonObject{{QStringLiteral("weekday"), QJsonObject{{QStringLiteral("id"), d}}},
                                {QStringLiteral("items"), d == today ? items : QJsonArray()}});
    return QJsonDocument(days).toJson(QJsonDocument::Compact);
}

ServedReply serve(const ServedRequest& r) {
    // Covers are not what is measured.
    if (r.path != "/calendar")
        return ServedReply::notFound();
    static const QByteArray body = calendar();
    ServedReply reply = ServedReply::text(body, "application/json");
    reply.delayMs = kDelayMs;
    g_replyNs = g_clock.nsecsElapsed() + qint64(kDelayMs) * 1000000;
    return reply;
}

struct Run {
    double shownMs = -1;
    double longestStepMs = 0;
    int steps = 0;
};

Run once(const NetContext& net) {
    QDir(BangumiCache::defaultFolder()).removeRecursively();
    g_replyNs = -1;
    Run run;
    MainForm window(net);
    _MainForm* c = window.mainForm;
    window.show();
    AiringGrid* grid = c->welcomeWidget->todayGrid;
    // The GUI thread's steps: the processor time between two turns of a timer that fires whenever
    // the thread is free.
    double last = threadCpuMs();
    QTimer steps;
    steps.setTimerType(Qt::PreciseTimer);
    QObject::connect(&steps, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        // From just before the reply: the window's own first paint is not the calendar's.
        if (g_replyNs >= 0 && g_clock.nsecsElapsed() >= g_replyNs - 20000000) {
            run.longestStepMs = std::max(run.longestStepMs, now - last);
            if (now - last > 10 && qEnvironmentVariableIsSet("BENCH_STEPS"))
                std::fprintf(stderr, "step %.1f ms at %.0f ms after the reply, %d cards\n", now - last,
                             double(g_clock.nsecsElapsed() - g_replyNs) / 1e6, int(grid->cards().size()));
            ++run.steps;
        }
        last = now;
    });
    steps.start(0);
    QEventLoop loop;
    QObject::connect(grid, &AiringGrid::completed, &loop, [&] {
        if (grid->cards().size() == kItems) {
            run.shownMs = double(g_clock.nsecsElapsed() - g_replyNs) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    steps.stop();
    return run;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
    const BenchFolder folder;
    Configuration::getInstance()->use_anime_db = true;
    LoopbackServer server(&serve);
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    Endpoints endpoints = Endpoints::defaults();
    endpoints.proxy = server.baseUrl();
    endpoints.BANGUMI_API = QStringLiteral("http://api.bgm.tv");
    const NetContext net{endpoints, HttpProfiles::quick(endpoints.proxy, 5, 10)};
    g_clock.start();
    std::vector<double> shown;
    double longest = 0;
    for (int i = 0; i < runs; ++i) {
        const Run r = once(net);
        if (r.shownMs < 0) {
            std::fprintf(stderr, "run %d: the calendar was not shown\n", i + 1);
            return 1;
        }
        shown.push_back(r.shownMs);
        longest = std::max(longest, r.longestStepMs);
        Worker::waitForAll(5000);
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadavg = load.open(QIODevice::ReadOnly) ? load.readLine().trimmed() : QByteArray("?");
    std::printf("calendar of %d series today, answered after %d ms, %d runs; load %s\n", kItems, kDelayMs,
                runs, loadavg.constData());
    std::printf("every card in after the reply: %.0f ms (median)   (target <= %.0f ms)\n", median(shown),
                kShownTarget);
    std::printf("longest GUI thread step:       %.1f ms (of all runs) (target < %.0f ms)\n", longest,
                kStepTarget);
    const bool ok = median(shown) <= kShownTarget && longest < kStepTarget;
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
