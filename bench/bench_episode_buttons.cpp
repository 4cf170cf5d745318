// Episode list of a long series: the time from the detail notification until 2,000 episode buttons
// are laid out in the detail page's grid, on a real main window that fetched the list from a
// loopback server. Prints the median of several runs
// (7, or the number given as the argument) beside the target and exits non-zero when it is missed.
// The verdict uses the GUI thread's own running time, which other processes on the machine do not
// inflate; the wall clock is printed beside it.
#include "base/Configuration.h"
#include "ThreadClock.h"
#include "base/Endpoints.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "LoopbackServer.h"
#include "base/NetContext.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLayoutItem>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEpisodes = 2000;
constexpr int kRuns = 7;
constexpr double kTargetMs = 100.0;

// Interface 1's pages of one series: the list, episode 1's page naming the script, and the script
// with every episode's link.
struct SeriesPages {
    QByteArray list;
    QByteArray script;
    SeriesPages() {
        list = "<html><body><ul>\n";
        for (int n = 1; n <= kEpisodes; ++n) {
            list += QStringLiteral("<li><a href=\"/acg/1/%1.html\">第%2集</a></li>\n")
                        .arg(n)
                        .arg(n, 4, 10, QLatin1Char('0'))
                        .toUtf8();
            script += "urls[" + QByteArray::number(n) + "]=\"e" + QByteArray::number(n) + ".mp4,x\";\n";
        }
        list += "</ul></body></html>";
    }
    ServedReply reply(const ServedRequest& req) const {
        if (req.path == "/acg/1/")
            return ServedReply::text(list, "text/html; charset=utf-8");
        if (req.path == "/acg/1/1.html")
            return ServedReply::text("<html><head></head><script type=\"text/javascript\" "
                                     "src=\"http://www.anime-site1.com/js/1.js\"></script></html>",
                                     "text/html; charset=utf-8");
        if (req.path == "/js/1.js")
            return ServedReply::text(script, "application/javascript");
        return ServedReply::notFound();
    }
};

// The last button sits at its grid cell, inside the list and below every row before it, once the grid
// has been laid out in the list's final size (laid out in a list still too small, the rows overlap).
bool laidOut(_MainForm* c) {
    const int last = kEpisodes - 1;
    QLayoutItem* item = c->gridBtns->itemAtPosition(last / 7, last % 7);
    QWidget* w = item ? item->widget() : nullptr;
    if (!w || c->gridBtns->count() != kEpisodes)
        return false;
    QWidget* first = c->gridBtns->itemAtPosition(0, 0)->widget();
    return w->geometry().top() >= first->geometry().top() + (last / 7) * 35 &&
           w->geometry().left() > first->geometry().left() && w->size() == QSize(120, 35) &&
           c->scrollBtns->rect().contains(w->geometry());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();
    // Optional argument: the number of runs (fewer under a profiler).
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;

    // Settings and resources are read from the working folder: a fresh one, left as it was found.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    // Past the first start, and no update request.
    Configuration::getInstance()->first_open = false;
    Configuration::getInstance()->checkUpdate = false;

    const SeriesPages pages;
    LoopbackServer server([&pages](const ServedRequest& req) { return pages.reply(req); });
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    Endpoints endpoints = Endpoints::defaults();
    endpoints.proxy = server.baseUrl();

    std::vector<double> ms;
    std::vector<double> wallMs;
    bool ok = true;
    {
        MainForm window(NetContext::standard(endpoints));
        window.show();
        _MainForm* c = window.mainForm;
        QCoreApplication::processEvents();
        SearchItem item;
        item.url = endpoints.SITE1_ORIGIN + QStringLiteral("/acg/1/");
        item.title = QStringLiteral("示例长篇");

        QElapsedTimer clock;
        double cpuStart = 0;
        bool arrived = false;
        // Emitted as the list reaches the window, right before the buttons are made.
        QObject::connect(c->detailFinish, &DetailFinish::signal, [&] {
            arrived = true;
            cpuStart = threadCpuMs();
            clock.start();
        });
        for (int run = 0; run < runs; ++run) {
            arrived = false;
            // Removes the previous run's buttons before the fetch, outside the measured span.
            c->detail(item);
            QEventLoop wait;
            QObject::connect(c->detailFinish, &DetailFinish::signal, &wait, &QEventLoop::quit);
            QTimer::singleShot(30000, &wait, &QEventLoop::quit);
            wait.exec();
            if (!arrived) {
                std::fprintf(stderr, "run %d: the episode list did not arrive\n", run + 1);
                ok = false;
                break;
            }
            // The loop ends once the step that makes the buttons has returned.
            const double finishMs = threadCpuMs() - cpuStart;
            do
                QCoreApplication::processEvents();
            while (!laidOut(c) && clock.elapsed() < 10000);
            ms.push_back(threadCpuMs() - cpuStart);
            wallMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!laidOut(c)) {
                std::fprintf(stderr, "run %d: the buttons were not laid out\n", run + 1);
                ok = false;
            }
            std::printf("run %d: GUI thread %.1f ms (building the list %.1f ms, events after it %.1f ms), "
                        "wall clock %.1f ms\n",
                        run + 1, ms.back(), finishMs, ms.back() - finishMs, wallMs.back());
        }
    }
    Worker::cancelAll();
    Worker::waitForAll(1000);
    QDir::setCurrent(previous);

    if (ms.empty())
        return 1;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::sort(wallMs.begin(), wallMs.end());
    const double median = sorted[sorted.size() / 2];
    // The first run also pays for the process's first touch of the memory the buttons take.
    std::printf("%d episode buttons laid out: GUI thread median %.1f ms (best %.1f, worst %.1f, first %.1f), "
                "wall clock median %.1f ms, over %d runs; target under %.0f ms on the GUI thread: %s\n",
                kEpisodes, median, sorted.front(), sorted.back(), ms.front(), wallMs[wallMs.size() / 2], runs,
                kTargetMs, median < kTargetMs ? "met" : "MISSED");
    return ok && median < kTargetMs ? 0 : 1;
}
