// Our ASS writer with 20,000 comments of an episode (bursts, every kind, texts of every length, some
// hostile): the time from the comments in memory to the file's bytes (target: under 100 ms), and the
// service's reply of those comments read beside it. Prints the medians of several runs (7, or the
// number given) and exits non-zero when the target is missed. Build it in Release.
#include "Median.h"
#include "player/DanmakuReply.h"
#include "player/DanmakuWriter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kComments = 20000;
constexpr int kRuns = 7;
constexpr double kTargetMs = 100;

QByteArray reply() {
    QRandomGenerator random(43);
    const QString samples[] = {QStringLiteral("前方高能"), QStringLiteral("哈哈哈哈哈哈哈哈"),
                               QStringLiteral("{\\pos(1,1)}不是标签"), QStringLiteral("OP 太好听了 www"),
                               QString(120, QChar(0x957F))};
    QJsonArray list;
    for (int i = 0; i < kComments; ++i) {
        // A tenth of them in bursts of a moment, the rest over 24 minutes.
        const double time = i % 10 == 0 ? 300 + (i % 7) : random.bounded(1440.0);
        const int kind = random.bounded(10);
        const int mode = kind == 0 ? 5 : kind == 1 ? 4 : 1;
        list.append(QJsonObject{{QStringLiteral("cid"), i},
                                {QStringLiteral("p"), QStringLiteral("%1,%2,%3,u%4")
                                                          .arg(time, 0, 'f', 2)
                                                          .arg(mode)
                                                          .arg(random.bounded(0x1000000))
                                                          .arg(i)},
                                {QStringLiteral("m"), samples[random.bounded(5)] + QString::number(i)}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("comments"), list}}).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
    const QByteArray body = reply();
    std::vector<double> readMs, writeMs;
    int drawn = 0;
    qint64 bytes = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const DanmakuComments comments = DanmakuReply::comments(body);
        readMs.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        const DanmakuWriter::Written w = DanmakuWriter::write(comments, DanmakuStyle());
        writeMs.push_back(clock.nsecsElapsed() / 1e6);
        drawn = w.drawn;
        bytes = w.ass.size();
    }
    const double write = median(writeMs);
    std::printf("comments %d, drawn %d, file %lld bytes\n", kComments, drawn, static_cast<long long>(bytes));
    std::printf("reply read  %8.1f ms (%.1f MB)\n", median(readMs), body.size() / 1048576.0);
    std::printf("file written %7.1f ms (target %.0f ms)\n", write, kTargetMs);
    return write < kTargetMs ? 0 : 1;
}
