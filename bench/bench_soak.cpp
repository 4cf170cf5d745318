// Long use: 300 cycles of search → series → back against the demo sites, every fifth search over
// "全部接口". Prints how much the heap in use grew per cycle after the first 50 (target: under 2 KB;
// the median slope between samples taken at the same point of the repeating pattern), the resident
// size beside it, and how many lines the consoles hold. Exits non-zero when the target is missed.
#include "BenchFolder.h"
#include "EventWait.h"
#include "Median.h"
#include "DemoSites.h"
#include "base/Endpoints.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "search/SearchBarWidget.h"
#include "base/NetContext.h"
#include "ProcStatus.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace {
bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    return serveUntil(done, ms);
}

constexpr int kCycles = 300;
constexpr int kWarmUp = 50;
constexpr double kTargetKb = 2.0;

// What the program holds on the heap, in KB: unlike the resident size, it does not move with where the
// allocator's arenas happen to stand.
double heapInUseKb() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1024.0;
}

// The median of the slopes between every two samples: a sample caught in a passing swing (a cache
// filled and emptied) moves it little.
double slope(const std::vector<std::pair<double, double>>& samples) {
    std::vector<double> slopes;
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t j = i + 1; j < samples.size(); ++j)
            slopes.push_back((samples[j].second - samples[i].second) / (samples[j].first - samples[i].first));
    return slopes.empty() ? 0.0 : median(slopes);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();
    const int cycles = argc > 1 ? std::max(kWarmUp + 10, std::atoi(argv[1])) : kCycles;
    const BenchFolder folder;
    LoopbackServer server(&DemoSites::handle);
    if (!server.listen()) {
        std::fprintf(stderr, "no loopback port\n");
        return 1;
    }
    Endpoints endpoints = Endpoints::defaults();
    endpoints.proxy = server.baseUrl();
    MainForm window(NetContext::standard(endpoints));
    window.show();
    _MainForm* c = window.mainForm;
    const QStringList words{QStringLiteral("少女"), QStringLiteral("的"), QStringLiteral("之"),
                            QStringLiteral("物语")};
    const int all = c->comboSelectInterface->count() - 1;
    // Words and interfaces repeat together every kPeriod cycles.
    const int kPeriod = int(words.size()) * 5;
    const int first = c->comboSelectInterface->currentIndex();
    const auto idle = [c] { return !c->anyRunning(); };
    if (!waitFor(idle)) {
        std::fprintf(stderr, "the window never became idle\n");
        return 1;
    }

    std::vector<std::pair<double, double>> heap;
    std::vector<std::pair<double, double>> rss;
    int seriesShown = 0;
    for (int i = 0; i < cycles; ++i) {
        // Only at one point of the pattern of words and interfaces: what the window holds swings by
        // megabytes with the results shown.
        if (i >= kWarmUp && (i - kWarmUp) % kPeriod == 0) {
            heap.emplace_back(i, heapInUseKb());
            rss.emplace_back(i, double(statusField("VmRSS")));
            if (qEnvironmentVariableIsSet("BENCH_SAMPLES"))
                std::fprintf(stderr, "cycle %d: heap %.0f KB, resident %.0f KB\n", i, heap.back().second,
                             rss.back().second);
        }
        const bool overAll = i % 5 == 4;
        c->comboSelectInterface->setCurrentIndex(overAll ? all : first);
        c->txtSearchword->setText(words[i % words.size()]);
        c->search();
        if (!waitFor([&] { return idle() && !c->results().isEmpty(); })) {
            std::fprintf(stderr, "cycle %d: the search found nothing\n", i + 1);
            return 1;
        }
        if (!overAll) {
            c->detail(c->results()[(i / 5) % c->results().size()]);
            if (!waitFor([&] { return idle() && !c->episodeButtons().isEmpty(); })) {
                std::fprintf(stderr, "cycle %d: the series page stayed empty\n", i + 1);
                return 1;
            }
            ++seriesShown;
        }
        c->back();
        waitFor(idle);
        // The server keeps every request it saw: its growth is not the program's.
        server.clearRequests();
    }
    const double perCycle = slope(heap);
    std::printf("%d cycles of search → series → back (%d series pages, every fifth over 全部接口)\n", cycles,
                seriesShown);
    std::printf("heap in use: %.1f MB at cycle %d, %.1f MB at cycle %d; resident %.1f MB, then %.1f MB "
                "(%.2f KB a cycle)\n",
                heap.front().second / 1024.0, int(heap.front().first), heap.back().second / 1024.0,
                int(heap.back().first), rss.front().second / 1024.0, rss.back().second / 1024.0, slope(rss));
    std::printf("consoles hold %d and %d lines (each keeps its last %d)\n", c->console1->blockCount(),
                c->console2->blockCount(), _MainForm::kConsoleLines);
    const bool ok = perCycle < kTargetKb;
    std::printf("heap growth per cycle after the first %d: %.2f KB (target < %.0f KB) %s\n", kWarmUp,
                perCycle, kTargetKb, ok ? "ok" : "MISSED");
    Worker::cancelAll();
    Worker::waitForAll(5000);
    return ok ? 0 : 1;
}
