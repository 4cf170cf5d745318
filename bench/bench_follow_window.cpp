// The 追番 window with 3,000 followed series: opened, then a series followed and unfollowed as on its
// detail page, each change reaching the open window. Prints the GUI thread's longest step (target
// 16 ms) and how much the process grew meanwhile (target 20 MB). Exits non-zero when a target is missed.
#include "BenchFolder.h"
#include "EventWait.h"
#include "follow/FollowController.h"
#include "follow/FollowForm.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "base/NetContext.h"
#include "ProcStatus.h"
#include "ThreadClock.h"
#include "jobs/Worker.h"
#include "library/HistoryStore.h"
#include "net/HttpClient.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    return serveUntil(done, ms);
}

constexpr int kFollows = 3000;
constexpr double kStepTargetMs = 16.0;
constexpr double kGrowthTargetMb = 20.0;

// Gives -1 while there is no form, item view or model, which no expected count equals, so a
// missing window is never mistaken for an empty list of 0 rows.
int rowsShown(FollowForm* form) {
    auto* view = form ? form->findChild<QAbstractItemView*>() : nullptr;
    return view && view->model() ? view->model()->rowCount() : -1;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();
    const BenchFolder folder;

    MainForm window(NetContext::standard(Endpoints::defaults()));
    window.show();
    _MainForm* c = window.mainForm;
    for (int i = 0; i < kFollows; ++i) {
        SearchItem item;
        item.title = QStringLiteral("追番%1").arg(i);
        // The addresses run from 100000 to 102999, each one distinct; the series followed later
        // uses 99999, so it adds a row instead of matching one already there.
        item.url = QStringLiteral("http://www.anime-site1.com/acg/%1/").arg(100000 + i);
        c->history()->follow(1, item, 12, QStringLiteral("第12集"));
    }
    FollowController* follows = c->follows();
    follows->reload();
    if (!waitFor([&] { return follows->follows().size() == kFollows; })) {
        std::fprintf(stderr, "the store did not list %d follows\n", kFollows);
        return 1;
    }
    settle(1000);

    // The GUI thread's steps: the processor time between two turns of a timer that fires whenever the
    // thread is free.
    double longestMs = 0;
    double last = threadCpuMs();
    QTimer steps;
    steps.setTimerType(Qt::PreciseTimer);
    // Processor time is compared, so a stretch in which the thread merely sleeps adds almost
    // nothing: readings of 500 and then 512 ms make a 12 ms step, however long the wall clock ran
    // between them.
    QObject::connect(&steps, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        longestMs = std::max(longestMs, now - last);
        last = now;
    });
    const long rssBefore = statusField("VmRSS");
    const long hwmBefore = statusField("VmHWM");
    // Taken again right before the timer starts, so that reading the memory figures is not counted
    // in the first step.
    last = threadCpuMs();
    steps.start(0);

    QElapsedTimer took;
    took.start();
    QTest::mouseClick(c->btnFollow, Qt::LeftButton);
    // The form may be a descendant of the main window or a top-level widget of its own, so both
    // are searched. The lookup happens once, right after the click; if it finds nothing, form
    // stays null and the waits below run out their limit.
    FollowForm* form = window.findChild<FollowForm*>();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<FollowForm*>(w))
            form = f;
    const bool opened = waitFor([&] { return rowsShown(form) == kFollows; });
    const double openMs = double(took.elapsed());
    // The step timer keeps running here, so work that trails the last row still counts towards the
    // longest step, while openMs has already been read.
    settle(300);

    // The toggle on a series page: followed, then no longer.
    SearchItem extra;
    extra.title = QStringLiteral("新追番");
    extra.url = QStringLiteral("http://www.anime-site1.com/acg/99999/");
    EpisodeTable table;
    table.insert(1, {QStringLiteral("第1集"), QStringLiteral("/v/1")});
    // Has to come before setFollowed, which is given only a flag and no series.
    follows->showSeries(1, extra, table);
    settle(300);
    took.restart();
    follows->setFollowed(true);
    const bool added = waitFor([&] { return rowsShown(form) == kFollows + 1; });
    const double addMs = double(took.elapsed());
    settle(300);
    took.restart();
    follows->setFollowed(false);
    const bool removed = waitFor([&] { return rowsShown(form) == kFollows; });
    const double removeMs = double(took.elapsed());
    settle(300);
    steps.stop();

    // The larger of two differences, because the peak alone can hide growth: with a peak of 200 MB
    // and 180 MB resident before, rising to 195 MB leaves the peak unchanged, yet the resident
    // size shows 15 MB.
    const double grownMb =
        double(std::max(statusField("VmHWM") - hwmBefore, statusField("VmRSS") - rssBefore)) / 1024.0;
    const bool shown = opened && added && removed;
    std::printf(
        "追番 window with %d follows: opened in %.0f ms, a follow shown in %.0f ms, removed in %.0f ms%s\n",
        kFollows, openMs, addMs, removeMs, shown ? "" : " (NOT all shown)");
    const bool stepOk = longestMs < kStepTargetMs;
    const bool growthOk = grownMb < kGrowthTargetMb;
    std::printf("longest GUI thread step: %.1f ms (target < %.0f ms) %s\n", longestMs, kStepTargetMs,
                stepOk ? "ok" : "MISSED");
    std::printf("memory growth:           %.1f MB (target < %.0f MB) %s\n", grownMb, kGrowthTargetMb,
                growthOk ? "ok" : "MISSED");
    Worker::cancelAll();
    Worker::waitForAll(5000);
    // A wait that timed out fails the run even when both figures are within their targets.
    return shown && stepOk && growthOk ? 0 : 1;
}
