// The check of 50 followed series, 25 on each of the two demo sites, every reply delayed 200 ms. Prints
// per site the most requests seen at once (target 2) and the shortest pause between two starts
// (target 1 s, measured at the server), how long the check took, and the longest the GUI thread went
// without serving its events (target 16 ms). Exits non-zero when a target is missed.
#include "BenchFolder.h"
#include "base/Configuration.h"
#include "DemoCatalogue.h"
#include "DemoSites.h"
#include "base/Endpoints.h"
#include "follow/FollowController.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "base/NetContext.h"
#include "base/UserPaths.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "library/HistoryStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {
constexpr int kPerSite = 25;
constexpr int kDelayMs = 200;
constexpr int kGapTargetMs = 1000;
// The server sees the starts up to this much closer than the client made them (connection set-up).
constexpr int kGapSlackMs = 50;
constexpr double kGuiTargetMs = 16.0;

struct Arrival {
    QByteArray host;
    qint64 at;
    qint64 done;
};
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();

    const BenchFolder folder;

    QMutex mutex;
    QList<Arrival> arrivals;
    QElapsedTimer clock;
    clock.start();
    LoopbackServer server([&](const ServedRequest& r) {
        ServedReply reply = DemoSites::handle(r);
        reply.delayMs = kDelayMs;
        QMutexLocker lock(&mutex);
        const qint64 now = clock.elapsed();
        arrivals << Arrival{r.host, now, now + kDelayMs};
        return reply;
    });
    if (!server.listen()) {
        std::fprintf(stderr, "no loopback port\n");
        return 1;
    }

    Endpoints endpoints = Endpoints::defaults();
    endpoints.proxy = server.baseUrl();
    MainForm window(NetContext::standard(endpoints));
    window.show();
    _MainForm* c = window.mainForm;
    const QList<DemoSeries>& catalogue = DemoCatalogue::all();
    for (int i = 0; i < kPerSite; ++i) {
        const DemoSeries& s = catalogue[i % catalogue.size()];
        // Both sites carry the catalogue; a series beyond it gets the site's "not found" page.
        const int id = i < catalogue.size() ? s.id : 1000 + i;
        SearchItem one;
        one.title = s.title;
        one.url = QStringLiteral("http://www.anime-site1.com/acg/%1/").arg(id);
        c->history()->follow(1, one, 0, QString());
        SearchItem two = one;
        two.url = QStringLiteral("http://www.anime-site2.net/vod/%1.html").arg(id);
        c->history()->follow(2, two, 0, QString());
    }

    // The window's first layout and paint and the store's answers are not what is measured.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // The GUI thread's longest pause between two turns of its event loop.
    QElapsedTimer beat;
    double longestMs = 0;
    QTimer heart;
    heart.setInterval(1);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        longestMs = std::max(longestMs, double(beat.nsecsElapsed()) / 1e6);
        beat.restart();
    });

    bool finished = false;
    int updated = 0;
    int failed = 0;
    QObject::connect(c->follows(), &FollowController::checkFinished, [&](int u, int f) {
        finished = true;
        updated = u;
        failed = f;
    });
    QElapsedTimer took;
    took.start();
    beat.start();
    heart.start();
    c->follows()->check();
    while (!finished && took.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    heart.stop();
    const double seconds = double(took.elapsed()) / 1e3;

    QMap<QByteArray, QList<Arrival>> bySite;
    {
        QMutexLocker lock(&mutex);
        for (const Arrival& a : arrivals)
            bySite[a.host] << a;
    }
    bool ok = finished;
    std::printf("check of %d followed series: %s in %.1f s, %d with new episodes, %d failed\n", 2 * kPerSite,
                finished ? "ended" : "did NOT end", seconds, updated, failed);
    for (auto it = bySite.cbegin(); it != bySite.cend(); ++it) {
        const QList<Arrival>& site = *it;
        int most = 0;
        qint64 shortest = -1;
        for (int i = 0; i < site.size(); ++i) {
            int atOnce = 1;
            for (int j = 0; j < i; ++j)
                atOnce += site[j].done > site[i].at ? 1 : 0;
            most = std::max(most, atOnce);
            if (i > 0)
                shortest = shortest < 0 ? site[i].at - site[i - 1].at
                                        : std::min(shortest, site[i].at - site[i - 1].at);
        }
        const bool good = most <= 2 && (shortest < 0 || shortest >= kGapTargetMs - kGapSlackMs);
        ok = ok && good;
        std::printf(
            "  %-22s %3d requests, at most %d at once (target 2), shortest gap %lld ms (target %d) %s\n",
            it.key().constData(), int(site.size()), most, static_cast<long long>(shortest), kGapTargetMs,
            good ? "ok" : "MISSED");
    }
    const bool gui = longestMs <= kGuiTargetMs;
    ok = ok && gui;
    std::printf("  GUI thread: longest pause %.1f ms (target %.0f ms) %s\n", longestMs, kGuiTargetMs,
                gui ? "ok" : "MISSED");
    Worker::cancelAll();
    return ok ? 0 : 1;
}
