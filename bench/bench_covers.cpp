// Cover loading of a large result: 200 cards whose covers a loopback server answers only after a
// fixed delay each. Prints how long the grid takes to appear, when the first 16 and when all covers
// are set (also as multiples of the single delay), and the process's threads and peak memory.

#include "CoverPainter.h"
#include "ImageLoader.h"
#include "LoopbackServer.h"
#include "Widgets/ItemWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVector>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCovers = 200;
constexpr int kDelayMs = 200;
constexpr int kFirst = 16;
constexpr int kColumns = 4;

// A field of /proc/self/status, e.g. "Threads" or "VmHWM" (kB), or -1.
long statusField(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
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

    // As on the results page: the grid scrolls inside a window-sized view.
    QScrollArea view;
    view.resize(992, 700);
    view.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setSpacing(9);
    std::vector<ItemWidget*> cards;

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kCovers; ++i) {
        SearchItem hit;
        hit.title = QStringLiteral("样片 %1").arg(i + 1);
        hit.latest = QString::number(i % 24 + 1);
        hit.cover = server.baseUrl() + QStringLiteral("/cover/%1.png").arg(i);
        auto* card = new ItemWidget(hit);
        grid->addWidget(card, i / kColumns, i % kColumns);
        cards.push_back(card);
    }
    view.setWidget(page);
    view.show();
    const qint64 gridMs = clock.elapsed();

    qint64 firstMs = -1, allMs = -1;
    long peakThreads = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        int set = 0;
        for (ItemWidget* card : cards)
            if (!card->item.lblCover->pixmap(Qt::ReturnByValue).isNull())
                ++set;
        peakThreads = std::max(peakThreads, statusField("Threads"));
        if (set >= kFirst && firstMs < 0)
            firstMs = clock.elapsed();
        if (set == kCovers || clock.elapsed() > 60000) {
            allMs = set == kCovers ? clock.elapsed() : -1;
            app.quit();
        }
    });
    poll.start(1);
    app.exec();

    const double d = kDelayMs;
    std::printf("covers: %d, each delayed %d ms, at most %d transfers at once\n", kCovers, kDelayMs,
                ImageLoader::maxTransfers());
    std::printf("grid of %d cards built and shown: %lld ms (%.2fx the delay)\n", kCovers, (long long)gridMs,
                gridMs / d);
    std::printf("first %d covers set: %lld ms (%.2fx the delay; aim <= 2x)\n", kFirst, (long long)firstMs,
                firstMs / d);
    if (allMs < 0)
        std::printf("all covers set: NOT within 60 s\n");
    else
        std::printf("all %d covers set: %lld ms (%.2fx the delay; %d waves of %d would be %dx)\n", kCovers,
                    (long long)allMs, allMs / d,
                    (kCovers + ImageLoader::maxTransfers() - 1) / ImageLoader::maxTransfers(),
                    ImageLoader::maxTransfers(),
                    (kCovers + ImageLoader::maxTransfers() - 1) / ImageLoader::maxTransfers());
    std::printf("threads: %ld before the load, %ld at most during it\n", threadsBefore, peakThreads);
    std::printf("peak memory (VmHWM): %ld kB before the load, %ld kB after it\n", hwmBefore,
                statusField("VmHWM"));
    return firstMs >= 0 && allMs >= 0 ? 0 : 1;
}
