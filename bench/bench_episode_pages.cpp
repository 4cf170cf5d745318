// Hostile episode pages at the body cap, looked through the program's way: fetched here, read by
// lumora-extract. Prints, beside their targets, the program's own memory growth and the helper's
// peak for each page, and the media scan's time on a 64 MB page of ".mp4". Each page is looked
// through by a fresh copy of this program, so that its figures are its own; the pages are served
// from this one. Exits non-zero when a target is missed.
#include "LoopbackServer.h"
#include "ProcStatus.h"
#include "jobs/Failure.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "rules/EpisodePage.h"
#include "rules/MediaFinder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kBodyCap = 64 * 1024 * 1024;
constexpr double kGrowthTargetMB = 100;
constexpr double kScanTargetMs = 1000;

// The bomb with a frame at its end makes the helper stream through all of its tags.
const char* const kPages[] = {"ordinary", "extensions", "bomb", "bomb-frame"};

// An ordinary page of dense markup at the cap, its player frame at the end: everything is read.
QByteArray ordinaryPage() {
    QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>第1集</title></head><body>";
    for (int i = 0; page.size() < kBodyCap - 4096; ++i)
        page += "<div class=\"item\"><a href=\"/acg/" + QByteArray::number(i) +
                "/\" title=\"示例动画\"><img src=\"/c/" + QByteArray::number(i) +
                ".png\" alt=\"示例\"></a><p class=\"desc\">一段用来占位的简介文字。</p></div>\n";
    return page + "<iframe src=\"/player/1\"></iframe></body></html>";
}

QByteArray extensionsPage() {
    return QByteArray(".mp4").repeated(kBodyCap / 4);
}

double megabytes(long kib) {
    return double(kib) / 1024.0;
}

// One page looked through by this process: prints its line, returns whether the target was met.
int lookThrough(const QString& page, const QString& proxy) {
    HttpClient::globalInit();
    HtmlPage::globalInit();
    ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
    const NetContext net{Endpoints::defaults(), HttpProfiles::standard(proxy)};
    const MediaFinder finder(net, QByteArray(), QByteArray(), QString());
    const long before = statusField("VmRSS");
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    try {
        outcome = finder.find(QStringLiteral("http://www.hostile-anime.example/ep/%1.html").arg(page));
    } catch (const Failure& f) {
        outcome = f.message();
    }
    const double seconds = double(timer.elapsed()) / 1000.0;
    const double grown = megabytes(statusField("VmHWM") - before);
    rusage helper{};
    getrusage(RUSAGE_CHILDREN, &helper);
    std::printf("%-11s %6.1f s   program grew %6.1f MB (target < %.0f)   lumora-extract peak %6.1f MB "
                "(limit %d)\n            %s\n",
                qPrintable(page), seconds, grown, kGrowthTargetMB, megabytes(helper.ru_maxrss),
                ExtractProcess::kMemoryLimitMiB, qPrintable(outcome.left(100)));
    return grown < kGrowthTargetMB ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3)
        return lookThrough(args.at(1), args.at(2));

    const QByteArray ordinary = ordinaryPage();
    const QByteArray extensions = extensionsPage();
    const QByteArray tags = QByteArray("<p>").repeated(kBodyCap / 3 - 20);
    const QByteArray bomb = gzipCompress(tags);
    const QByteArray bombFrame = gzipCompress(tags + "<iframe src=\"/player/1\">");
    LoopbackServer server([&](const ServedRequest& req) {
        if (req.path == "/ep/ordinary.html")
            return ServedReply::text(ordinary, "text/html; charset=utf-8");
        if (req.path == "/ep/extensions.html")
            return ServedReply::text(extensions, "text/html");
        if (req.path == "/ep/bomb.html" || req.path == "/ep/bomb-frame.html") {
            ServedReply r = ServedReply::text(req.path == "/ep/bomb.html" ? bomb : bombFrame, "text/html");
            r.bodyIsGzip = true;
            return r;
        }
        return ServedReply::notFound();
    });
    if (!server.listen())
        return 2;
    std::printf("pages of %d MB; the bomb is %d KB of gzip\n", kBodyCap >> 20, int(bomb.size() >> 10));
    std::fflush(stdout);
    int missed = 0;
    for (const char* page : kPages) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(app.applicationFilePath(), {QString::fromLatin1(page), server.baseUrl()});
        run.waitForFinished(-1);
        missed += run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
    }

    const QString text = QString::fromLatin1(extensions);
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        if (!EpisodePage::mediaIn(text).isEmpty())
            return 2;
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("media scan of 64 MB of \".mp4\": %8.1f ms (best of 3; target < %.0f)\n", best,
                kScanTargetMs);
    missed += best < kScanTargetMs ? 0 : 1;
    return missed == 0 ? 0 : 1;
}
