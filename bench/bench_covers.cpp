// Cover loading of a large result: 200 cards whose covers a loopback server answers only after a
// fixed delay each. Prints, each beside its target: when the first 16 covers are set, how soon the
// cards scrolled into view get theirs while most covers are still queued, when all are set (as
// multiples of the single delay), and the process's threads and peak memory. Then a second pass over
// the same covers with a fresh window and loader but the disk cache of the first: when the first 16
// and all covers are set, and how many requests reached the server. Exits non-zero when a target is
// missed.

#include "CoverPainter.h"
#include "common/ImageLoader.h"
#include "LoopbackServer.h"
#include "ProcStatus.h"
#include "search/ItemWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kCovers = 200;
constexpr int kDelayMs = 200;
constexpr int kFirst = 16;
constexpr int kColumns = 4;

// As on the results page: the grid scrolls inside a window-sized view. The cards ask for their
// covers as they are built.
struct ResultGrid {
    QScrollArea view;
    std::vector<ItemWidget*> cards;

    explicit ResultGrid(const QString& baseUrl) {
        view.resize(992, 700);
        view.setWidgetResizable(true);
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        grid->setSpacing(9);
        for (int i = 0; i < kCovers; ++i) {
            SearchItem hit;
            hit.title = QStringLiteral("样片 %1").arg(i + 1);
            hit.latest = QString::number(i % 24 + 1);
            hit.cover = baseUrl + QStringLiteral("/cover/%1.png").arg(i);
            auto* card = new ItemWidget(hit);
            grid->addWidget(card, i / kColumns, i % kColumns);
            cards.push_back(card);
        }
        view.setWidget(page);
        view.show();
    }
};

// Arrived: shown, or kept compressed for when the card comes into view.
bool isSet(ItemWidget* card) {
    return ImageLoader::instance()->hasPicture(card->item.lblCover);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("no_proxy", "127.0.0.1");
    QApplication app(argc, argv);

    QVector<QByteArray> covers;
    for (int i = 0; i < kCovers; ++i)
        covers << CoverPainter::png(i + 1);
    LoopbackServer server([covers](const ServedRequest& req) {
        const QByteArray name = req.path.mid(7); // /cover/<n>.png
        const int n = name.left(name.indexOf('.')).toInt();
        if (!req.path.startsWith("/cover/") || n < 0 || n >= covers.size())
            return ServedReply::notFound();
        ServedReply r = ServedReply::text(covers.at(n), "image/png");
        r.delayMs = kDelayMs;
        return r;
    });
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    const long threadsBefore = statusField("Threads");
    const long hwmBefore = statusField("VmHWM");

    // Kept apart from the user's own covers, and gone after the run.
    QTemporaryDir cacheDir;
    ImageLoader::instance()->setCacheFolder(cacheDir.path());

    QElapsedTimer clock;
    clock.start();
    auto first = std::make_unique<ResultGrid>(server.baseUrl());
    QScrollArea& view = first->view;
    const std::vector<ItemWidget*>& cards = first->cards;
    const qint64 gridMs = clock.elapsed();

    // Once the first covers are in, the user scrolls to the end of the grid while most covers are
    // still queued: the cards that come into view must not wait behind them.
    qint64 firstMs = -1, allMs = -1, scrollAt = -1, scrolledMs = -1;
    int queuedAtScroll = -1;
    std::vector<ItemWidget*> inView;
    long peakThreads = 0;
    auto isShown = [](ItemWidget* card) { return !card->item.lblCover->pixmap(Qt::ReturnByValue).isNull(); };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        int set = 0;
        for (ItemWidget* card : cards)
            if (isSet(card))
                ++set;
        peakThreads = std::max(peakThreads, statusField("Threads"));
        if (set >= kFirst && firstMs < 0) {
            firstMs = clock.elapsed();
            queuedAtScroll = kCovers - server.requests().size();
            view.ensureWidgetVisible(cards.back());
            scrollAt = clock.elapsed();
            const QRect shown(view.widget()->mapFrom(view.viewport(), QPoint(0, 0)), view.viewport()->size());
            for (ItemWidget* card : cards)
                if (shown.intersects(card->geometry()))
                    inView.push_back(card);
        }
        if (scrollAt >= 0 && scrolledMs < 0 && std::all_of(inView.begin(), inView.end(), isShown))
            scrolledMs = clock.elapsed() - scrollAt;
        if (set == kCovers || clock.elapsed() > 60000) {
            allMs = set == kCovers ? clock.elapsed() : -1;
            app.exit(0);
        }
    });
    poll.start(1);
    app.exec();
    poll.stop();
    const long hwmAfter = statusField("VmHWM");

    // The second pass: as after a restart, nothing of the first in memory, only on disk.
    first.reset();
    delete ImageLoader::instance();
    ImageLoader::instance()->setCacheFolder(cacheDir.path());
    server.clearRequests();
    qint64 againFirstMs = -1, againAllMs = -1;
    clock.restart();
    ResultGrid again(server.baseUrl());
    // The covers are measured from here: the grid itself takes as long as in the first pass.
    const qint64 againGridMs = clock.restart();
    QTimer pollAgain;
    QObject::connect(&pollAgain, &QTimer::timeout, [&] {
        const auto set = std::count_if(again.cards.begin(), again.cards.end(), isSet);
        if (set >= kFirst && againFirstMs < 0)
            againFirstMs = clock.elapsed();
        if (set == kCovers || clock.elapsed() > 60000) {
            againAllMs = set == kCovers ? clock.elapsed() : -1;
            app.exit(0);
        }
    });
    pollAgain.start(1);
    app.exec();
    const int requestsAgain = server.requests().size();

    const double d = kDelayMs;
    bool met = true;
    // One line per figure: the figure, its target, and whether it holds.
    auto report = [&met](const char* what, double value, const char* unit, double target,
                         const char* targetText) {
        const bool ok = value >= 0 && value <= target;
        met = met && ok;
        std::printf("%-58s %9.2f%-3s target %-10s %s\n", what, value, unit, targetText, ok ? "ok" : "MISSED");
    };
    std::printf("covers: %d, each delayed %d ms, at most %d transfers per host at once\n", kCovers, kDelayMs,
                ImageLoader::maxTransfers());
    std::printf("grid of %d cards built and shown: %lld ms\n", kCovers, (long long)gridMs);
    report("first 16 covers set (x the delay)", firstMs / d, "x", 1.2, "<= 1.2x");
    std::printf("scrolled to the end with %d covers still queued; %zu cards came into view\n", queuedAtScroll,
                inView.size());
    report("covers queued at the scroll", queuedAtScroll, "", kCovers, ">= 150");
    if (queuedAtScroll < 150)
        met = false;
    report("cards scrolled into view all set (x the delay)", scrolledMs < 0 ? -1 : scrolledMs / d, "x", 1.5,
           "<= 1.5x");
    report("all 200 covers set (x the delay)", allMs < 0 ? -1 : allMs / d, "x", 14, "<= 14x");
    std::printf("threads: %ld before the load\n", threadsBefore);
    report("threads at most during the load", peakThreads, "", 4, "<= 4");
    std::printf("peak memory (VmHWM): %ld kB idle, %ld kB after the load\n", hwmBefore, hwmAfter);
    report("peak memory after the load (x idle)", double(hwmAfter) / hwmBefore, "x", 2, "<= 2x");
    std::printf(
        "second pass: a fresh window and loader, the disk cache of the first pass kept; grid of %d cards "
        "built and shown: %lld ms, covers counted from then\n",
        kCovers, (long long)againGridMs);
    report("second pass: first 16 covers set (x the delay)", againFirstMs < 0 ? -1 : againFirstMs / d, "x",
           0.25, "<= 0.25x");
    report("second pass: all 200 covers set (x the delay)", againAllMs < 0 ? -1 : againAllMs / d, "x", 1,
           "<= 1x");
    report("second pass: requests that reached the server", requestsAgain, "", 0, "0");
    std::printf(met ? "all targets met\n" : "TARGETS MISSED\n");
    return met ? 0 : 1;
}
