// Episode scan on a large series page: the one-pass reader against the per-number search it
// replaces, both with QRegularExpression and the same pattern and match options. Exits non-zero when
// the results differ or the one-pass reader is less than 100 times faster.
#include "sources/CrawlInterfaces/EpisodeScan.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

namespace {

const QString kPath = QStringLiteral("/acg/2136/");
constexpr int kEpisodes = 2000;

QString filler(int index) {
    return QStringLiteral(
               "<div class=\"item\"><a href=\"/acg/%1/\" title=\"示例动画 %1\"><img src=\"/cover/%1.png\" "
               "alt=\"示例动画 %1\"></a><p class=\"name\"><a href=\"/acg/%1/\">示例动画 %1</a></p>"
               "<p class=\"desc\">一段用来占位的简介文字，描述这部示例动画的故事梗概与人物关系。</p></div>\n")
        .arg(3000 + index);
}

// Head, navigation and recommendations before the episode list, more recommendations and the footer
// after it: about 1 MB in all, with the list some way in as on a real page.
QString makePage() {
    QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                                  "<title>钢铁少女联盟 - 在线观看</title>\n");
    for (int i = 0; i < 300; ++i)
        page += QStringLiteral(
                    "<script type=\"text/javascript\">var cfg%1={a:%1,b:\"<span>%1</span>\"};</script>\n")
                    .arg(i);
    page += QStringLiteral("</head>\n<body>\n<div class=\"nav\">\n");
    for (int i = 0; i < 1400; ++i)
        page += filler(i);
    page += QStringLiteral("</div>\n");
    page += QStringLiteral("<div class=\"playlist\"><h2>播放列表</h2>\n<ul>\n");
    for (int n = 1; n <= kEpisodes; ++n)
        page += QStringLiteral("<li><a href=\"%1%2.html\">第%3集</a></li>\n")
                    .arg(kPath)
                    .arg(n)
                    .arg(n, 4, 10, QLatin1Char('0'));
    page += QStringLiteral("</ul></div>\n");
    for (int i = 1400; i < 2900; ++i)
        page += filler(i);
    page += QStringLiteral("<div class=\"footer\">演示站点</div>\n</body>\n</html>\n");
    return page;
}

template <typename F> double bestMs(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main() {
    const QString page = makePage();
    std::printf("page: %.2f MB of UTF-8, %d episodes\n", double(page.toUtf8().size()) / (1024.0 * 1024.0),
                kEpisodes);

    QStringList fast, byNumber;
    const double fastMs = bestMs(20, [&] { fast = EpisodeScan::names(page, kPath); });
    const double byNumberMs = bestMs(5, [&] { byNumber = EpisodeScan::namesByNumber(page, kPath); });
    const double ratio = byNumberMs / fastMs;

    std::printf("per-number search: %9.2f ms (best of 5)\n", byNumberMs);
    std::printf("one-pass scan:     %9.2f ms (best of 20)\n", fastMs);
    std::printf("ratio:             %9.1fx (required: at least 100x)\n", ratio);

    if (fast != byNumber || fast.size() != kEpisodes) {
        std::printf("FAIL: the scans differ (%d vs %d names)\n", int(fast.size()), int(byNumber.size()));
        return 2;
    }
    if (ratio < 100.0) {
        std::printf("FAIL: the one-pass scan is less than 100 times faster\n");
        return 1;
    }
    return 0;
}
