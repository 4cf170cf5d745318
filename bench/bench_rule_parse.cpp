// Reading a 500 KB search page the way a rule reads it: the HTML5 tree (gumbo, copied into libxml2)
// and the rule's expressions, beside libxml2's own HTML parser on the same page. Prints the medians
// over the runs (20, or the number given as the argument). Build it in Release.
#include "rules/Html5Tree.h"
#include "rules/HtmlPage.h"
#include "rules/Rule.h"
#include "rules/RuleReader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libxml/HTMLparser.h>
#include <vector>

namespace {

constexpr int kPageBytes = 500 * 1024;
constexpr int kRuns = 20;

// Cards as the common site engine lays out its search results, with the usual head and scripts.
QByteArray searchPage() {
    QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>搜索</title>"
                      "<script>var a = 1;</script></head><body><div class=\"module-items\">";
    for (int i = 0; page.size() < kPageBytes; ++i) {
        const QByteArray n = QByteArray::number(i);
        page += "<div class=\"module-card-item module-item\"><div class=\"module-card-item-class\">TV</div>"
                "<a href=\"/detail/" +
                n +
                ".html\" class=\"module-card-item-poster\"><div class=\"module-item-cover\"><img "
                "class=\"lazy\" data-original=\"/cover/" +
                n + ".jpg\" alt=\"番剧" + n +
                "\"></div></a><div class=\"module-card-item-info\"><div class=\"module-card-item-title\">"
                "<a href=\"/detail/" +
                n + ".html\"><strong>番剧" + n +
                "</strong></a></div><div class=\"module-info-item\"><div class=\"module-info-item-content\">"
                "2024 / 日本 / 动画</div></div></div></div>\n";
    }
    return page + "</div></body></html>";
}

Rule cardsRule() {
    Rule rule;
    rule.baseURL = QStringLiteral("https://bench.example/");
    rule.searchList = QStringLiteral("//div[@class='module-card-item module-item']");
    rule.searchName = QStringLiteral(".//div[@class='module-card-item-title']/a/strong/text()");
    rule.searchResult = QStringLiteral(".//div[@class='module-card-item-title']/a/@href");
    return rule;
}

double medianMs(int runs, const std::function<void()>& step) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        step();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
    HtmlPage::globalInit();
    const QByteArray page = searchPage();
    const Rule rule = cardsRule();
    int hits = 0;
    const double read =
        medianMs(runs, [&] { hits = int(RuleReader::searchPage(rule, page, "text/html").hits.size()); });
    const double html5 = medianMs(runs, [&] { xmlFreeDoc(Html5Tree::parse(page)); });
    const double html4 = medianMs(runs, [&] {
        xmlFreeDoc(htmlReadMemory(page.constData(), page.size(), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                      HTML_PARSE_NONET | HTML_PARSE_COMPACT));
    });
    std::printf("a %d KB search page, %d results, median of %d runs\n", int(page.size() / 1024), hits, runs);
    std::printf("HTML5 tree and the rule's expressions: %.1f ms\n", read);
    std::printf("HTML5 tree alone:                      %.1f ms\n", html5);
    std::printf("libxml2's HTML parser alone:           %.1f ms (the HTML5 tree takes %.2fx)\n", html4,
                html4 > 0 ? html5 / html4 : 0.0);
    return hits > 0 ? 0 : 1;
}
