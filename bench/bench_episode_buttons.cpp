// Episode list of a long series: the time from the detail notification until 2,000 episode buttons
// are laid out in the detail page's grid, on a real main window. Prints the median of several runs
// beside the target and exits non-zero when it is missed.
#include "Configuration.h"
#include "Endpoints.h"
#include "Forms/MainForm.h"
#include "Forms/_Forms/_MainForm.h"
#include "Utils/Worker.h"
#include "net/NetContext.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayoutItem>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEpisodes = 2000;
constexpr int kRuns = 7;
constexpr double kTargetMs = 100.0;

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

// The last button sits at its grid cell once the grid has been laid out.
bool laidOut(_MainForm* c) {
    const int last = kEpisodes - 1;
    QLayoutItem* item = c->gridBtns->itemAtPosition(last / 7, last % 7);
    QWidget* w = item ? item->widget() : nullptr;
    if (!w || c->gridBtns->count() != kEpisodes)
        return false;
    QWidget* first = c->gridBtns->itemAtPosition(0, 0)->widget();
    return w->geometry().top() > first->geometry().top() && w->geometry().left() > first->geometry().left() &&
           w->size() == QSize(120, 35);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Settings and resources are read from the working folder: a fresh one, left as it was found.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    // Past the first start, and no update request.
    Configuration::getInstance()->first_open = false;
    Configuration::getInstance()->checkUpdate = false;

    std::vector<double> ms;
    bool ok = true;
    {
        MainForm window(NetContext::standard(Endpoints::current()));
        window.show();
        _MainForm* c = window.mainForm;
        c->stackedWidget->setCurrentIndex(2);
        c->currentEName = QStringLiteral("示例长篇");
        QCoreApplication::processEvents();
        const EpisodeTable table = makeTable();

        for (int run = 0; run < kRuns; ++run) {
            emptyGrid(c);
            c->detailResult = std::make_shared<EpisodeTable>(table);
            QElapsedTimer clock;
            clock.start();
            emit c->detailFinish->signal();
            const double finishMs = double(clock.nsecsElapsed()) / 1e6;
            do
                QCoreApplication::processEvents();
            while (!laidOut(c) && clock.elapsed() < 10000);
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!laidOut(c)) {
                std::fprintf(stderr, "run %d: the buttons were not laid out\n", run + 1);
                ok = false;
            }
            std::printf("run %d: %.1f ms (building the list %.1f ms, events after it %.1f ms)\n", run + 1,
                        ms.back(), finishMs, ms.back() - finishMs);
        }
        emptyGrid(c);
    }
    Worker::cancelAll();
    Worker::waitForAll(1000);
    QDir::setCurrent(previous);

    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("%d episode buttons laid out: median %.1f ms (best %.1f, worst %.1f) over %d runs; target "
                "under %.0f ms: %s\n",
                kEpisodes, median, sorted.front(), sorted.back(), kRuns, kTargetMs,
                median < kTargetMs ? "met" : "MISSED");
    return ok && median < kTargetMs ? 0 : 1;
}
