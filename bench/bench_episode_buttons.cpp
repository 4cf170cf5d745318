// Episode list of a long series: the time from the detail notification until 2,000 episode buttons
// are laid out in the detail page's grid, on a real main window. Prints the median of several runs
// (7, or the number given as the argument) beside the target and exits non-zero when it is missed.
// The verdict uses the GUI thread's own running time, which other processes on the machine do not
// inflate; the wall clock is printed beside it.
#include "Configuration.h"
#include "Endpoints.h"
#include "Forms/MainForm.h"
#include "Forms/_Forms/_MainForm.h"
#include "jobs/Worker.h"
#include "NetContext.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayoutItem>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEpisodes = 2000;
constexpr int kRuns = 7;
constexpr double kTargetMs = 100.0;

// Time the GUI thread itself has run: on a shared machine the wall clock also counts other processes.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

EpisodeTable makeTable() {
    EpisodeTable table;
    for (int n = 1; n <= kEpisodes; ++n)
        table.insert(n, {QStringLiteral("第%1集").arg(n, 4, 10, QLatin1Char('0')),
                         QStringLiteral("https://example.invalid/play/%1.html").arg(n)});
    return table;
}

void emptyGrid(_MainForm* c) {
    while (QLayoutItem* first = c->gridBtns->takeAt(0)) {
        delete first->widget();
        delete first;
    }
    QCoreApplication::processEvents();
}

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
    // Optional argument: the number of runs (fewer under a profiler).
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;

    // Settings and resources are read from the working folder: a fresh one, left as it was found.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    // Past the first start, and no update request.
    Configuration::getInstance()->first_open = false;
    Configuration::getInstance()->checkUpdate = false;

    std::vector<double> ms;
    std::vector<double> wallMs;
    bool ok = true;
    {
        MainForm window(NetContext::standard(Endpoints::current()));
        window.show();
        _MainForm* c = window.mainForm;
        c->stackedWidget->setCurrentIndex(2);
        c->currentEName = QStringLiteral("示例长篇");
        QCoreApplication::processEvents();
        const EpisodeTable table = makeTable();

        for (int run = 0; run < runs; ++run) {
            emptyGrid(c);
            c->detailResult = std::make_shared<EpisodeTable>(table);
            QElapsedTimer clock;
            const double cpuStart = threadCpuMs();
            clock.start();
            emit c->detailFinish->signal();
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
        emptyGrid(c);
    }
    Worker::cancelAll();
    Worker::waitForAll(1000);
    QDir::setCurrent(previous);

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
