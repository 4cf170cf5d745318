// "全部接口" against sources of different speed: the two interfaces and 18 rule sources, every
// answering source's search reply 200 ms late, and one rule source that never answers, so its request
// runs into the request limit. Rule sources read their pages in the program's warm helpers. Over several
// runs (5, or the number given as the argument) of a fresh offscreen main window, measures from the
// search until the first source's cards are all in the grid (target: 1.2 times the delay), until
// every answering source's line is in (target: 1.5 times the delay; its cards follow a slice at a
// time, and when the last is in is printed too), and until the search ends (target: the
// request limit plus one delay, less than the sources' times one after another). Prints the medians
// beside their targets, with what one source's cards cost by themselves, and exits non-zero when a
// target is missed. Build it in Release. To bench more sources, add rows to kSources.
#include "BenchFolder.h"
#include "Median.h"
#include "base/Configuration.h"
#include "DemoCatalogue.h"
#include "DemoSite3.h"
#include "DemoSites.h"
#include "base/Endpoints.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "LoopbackServer.h"
#include "base/NetContext.h"
#include "base/UserPaths.h"
#include "search/ItemWidget.h"
#include "search/SearchBarWidget.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/RuleFile.h"

#include <QApplication>
#include <QChildEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

constexpr int kDelayMs = 200;
constexpr int kLimitMs = 2000;
constexpr int kRuns = 5;
constexpr double kFirstTarget = 1.2;
constexpr double kAllInTarget = 1.5;
const QString kWord = QStringLiteral("少女");
// A source's line once it answered.
const QRegularExpression kAnswered(QStringLiteral("：(\\d+项|无结果)$"));

// A source of the bench: the window's own interfaces are there already; rule sources are added in
// front of "全部接口" with their own search host, read with the demo rule's expressions (a host of the
// bench's own serves the demo rule's site). silent: the search is accepted and never answered.
struct BenchSource {
    const char* name;
    const char* searchHost; // null: one of the window's own interfaces
    bool silent;
};
const BenchSource kSources[] = {
    {"接口1", nullptr, false},
    {"接口2", nullptr, false},
    {"演示三站", "www.dm3-anime.net", false},
    {"规则04", "www.rule04.bench.net", false},
    {"规则05", "www.rule05.bench.net", false},
    {"规则06", "www.rule06.bench.net", false},
    {"规则07", "www.rule07.bench.net", false},
    {"规则08", "www.rule08.bench.net", false},
    {"规则09", "www.rule09.bench.net", false},
    {"规则10", "www.rule10.bench.net", false},
    {"规则11", "www.rule11.bench.net", false},
    {"规则12", "www.rule12.bench.net", false},
    {"规则13", "www.rule13.bench.net", false},
    {"规则14", "www.rule14.bench.net", false},
    {"规则15", "www.rule15.bench.net", false},
    {"规则16", "www.rule16.bench.net", false},
    {"规则17", "www.rule17.bench.net", false},
    {"规则18", "www.rule18.bench.net", false},
    {"规则19", "www.rule19.bench.net", false},
    {"不回答的规则", "www.silent-rules.net", true},
};

// Since the search was started: when the first search request reached the server (ms, -1 before).
QElapsedTimer g_clock;
std::atomic<qint64> g_firstRequestNs{-1};

bool isSearch(const ServedRequest& r) {
    return r.path == "/ssszz.php" || r.path == "/search.asp" || r.path == "/search";
}

// The shipped demo rule under name, searching at host; false when it cannot be read.
bool benchRule(const QString& name, const QString& host, Rule* rule) {
    QFile file(QStringLiteral(LUMORA_DEMO_RULE));
    QString reason;
    if (!file.open(QIODevice::ReadOnly) || !RuleFile::parse(file.readAll(), rule, &reason)) {
        std::fprintf(stderr, "cannot read the demo rule %s: %s\n", LUMORA_DEMO_RULE, qPrintable(reason));
        return false;
    }
    const QString shipped = QString::fromLatin1(DemoSite3::host());
    rule->name = name;
    rule->baseURL.replace(shipped, host);
    rule->searchURL.replace(shipped, host);
    return true;
}

ServedReply serve(const ServedRequest& r) {
    for (const BenchSource& s : kSources)
        if (s.silent && s.searchHost && r.host == s.searchHost) {
            ServedReply silent;
            silent.stall = true;
            return silent;
        }
    // Covers are not what is measured: painting them would hold up the server's one thread.
    if (r.host == DemoSites::coverHost() || r.path.startsWith("/cover/"))
        return ServedReply::notFound();
    ServedRequest asked = r;
    if (asked.host.endsWith(".bench.net"))
        asked.host = DemoSite3::host();
    ServedReply reply = DemoSites::handle(asked);
    if (isSearch(r)) {
        qint64 none = -1;
        g_firstRequestNs.compare_exchange_strong(none, g_clock.nsecsElapsed());
        reply.delayMs = kDelayMs;
    }
    return reply;
}

int answering() {
    int n = 0;
    for (const BenchSource& s : kSources)
        n += !s.silent;
    return n;
}

// Times when cards are put into the result grid: when the cards of the first source to answer are all
// in (the next card of another source, or the end of the search, closes that batch).
class CardWatch : public QObject {
public:
    explicit CardWatch(QElapsedTimer& clock) : m_clock(clock) {}
    double firstBatchMs() const { return m_firstBatchMs >= 0 ? m_firstBatchMs : m_lastMs; }
    double lastCardMs() const { return m_lastCardMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            auto* card = qobject_cast<ItemWidget*>(static_cast<QChildEvent*>(event)->child());
            if (card && card->lblSource) {
                m_lastCardMs = double(m_clock.nsecsElapsed()) / 1e6;
                const QString source = card->lblSource->text();
                if (m_firstSource.isNull())
                    m_firstSource = source;
                else if (source != m_firstSource && m_firstBatchMs < 0)
                    m_firstBatchMs = m_lastMs;
                if (m_firstBatchMs < 0)
                    m_lastMs = double(m_clock.nsecsElapsed()) / 1e6;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer& m_clock;
    QString m_firstSource;
    double m_lastMs = -1;
    double m_firstBatchMs = -1;
    double m_lastCardMs = -1;
};

struct Run {
    double firstMs = -1;
    double allInMs = -1;
    double endMs = -1;
    double requestMs = -1;
    double cardsMs = -1;
};

Run once(const NetContext& net) {
    MainForm window(net);
    _MainForm* c = window.mainForm;
    for (const BenchSource& s : kSources) {
        Rule rule;
        if (s.searchHost && benchRule(QString::fromUtf8(s.name), QString::fromLatin1(s.searchHost), &rule))
            c->addRule(rule);
    }
    window.show();
    c->comboSelectInterface->setCurrentIndex(c->comboSelectInterface->count() - 1);
    c->txtSearchword->setText(kWord);
    QCoreApplication::processEvents();

    Run run;
    QElapsedTimer& clock = g_clock;
    CardWatch watch(clock);
    c->grid->parentWidget()->installEventFilter(&watch);
    g_firstRequestNs = -1;
    clock.start();
    // The console is read as lines arrive rather than polled: reading it all over and over would
    // take the time that is measured.
    QEventLoop loop;
    int answers = 0;
    // Each entry is a block of its own; the last block before the search is an older line.
    int next = c->console1->document()->blockCount() - 1;
    const QMetaObject::Connection onLine = QObject::connect(c->console1, &QPlainTextEdit::textChanged, [&] {
        const QTextDocument* console = c->console1->document();
        for (; next < console->blockCount(); ++next) {
            const QString line = console->findBlockByNumber(next).text();
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (line.contains(kAnswered) && ++answers == answering())
                run.allInMs = now;
            if (line.contains(QStringLiteral("搜索完成"))) {
                run.endMs = now;
                run.firstMs = watch.firstBatchMs();
                loop.quit();
            }
        }
    });
    QTimer::singleShot(kLimitMs * 5, &loop, &QEventLoop::quit);
    c->search();
    loop.exec();
    QObject::disconnect(onLine);
    // The last slices of cards.
    QTimer::singleShot(kDelayMs, &loop, &QEventLoop::quit);
    loop.exec();
    run.requestMs = double(g_firstRequestNs) / 1e6;
    run.cardsMs = watch.lastCardMs();
    return run;
}

// What building one source's cards costs by itself on this machine, for reading the figures above.
double cardsAlone() {
    QWidget page;
    auto* grid = new QGridLayout(&page);
    page.show();
    SearchItem hit;
    hit.title = kWord;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < DemoCatalogue::search(kWord).size(); ++i)
        grid->addWidget(new ItemWidget(hit), i / 4, i % 4);
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();
    // Rule pages are read as the program reads them, in the helper beside it.
    ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;

    const BenchFolder folder;

    LoopbackServer server(&serve);
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    Endpoints endpoints = Endpoints::defaults();
    endpoints.proxy = server.baseUrl();
    // The silent source ends at the whole-request limit; the stall limit lies beyond it.
    const NetContext net{endpoints, HttpProfiles::quick(endpoints.proxy, 30, kLimitMs / 1000)};

    const double cardsMs = cardsAlone();
    std::vector<double> first, allIn, end, request, cards;
    for (int i = 0; i < runs; ++i) {
        const Run r = once(net);
        if (r.firstMs < 0 || r.allInMs < 0 || r.endMs < 0) {
            std::fprintf(stderr, "run %d: the search did not end (first %.0f ms, all in %.0f ms)\n", i + 1,
                         r.firstMs, r.allInMs);
            return 1;
        }
        first.push_back(r.firstMs);
        allIn.push_back(r.allInMs);
        end.push_back(r.endMs);
        request.push_back(r.requestMs);
        cards.push_back(r.cardsMs);
        Worker::waitForAll(kLimitMs * 2);
    }

    const int sources = int(std::size(kSources));
    const double sum = double(kLimitMs) + double(answering()) * kDelayMs;
    const double endTarget = double(kLimitMs) + kDelayMs;
    const double f = median(first) / kDelayMs;
    const double a = median(allIn) / kDelayMs;
    const double e = median(end);
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadavg = load.open(QIODevice::ReadOnly) ? load.readLine().trimmed() : QByteArray("?");
    std::printf("%d sources (%d answer after %d ms, the rest never), request limit %d ms, %d runs; load %s\n",
                sources, answering(), kDelayMs, kLimitMs, runs, loadavg.constData());
    std::printf("first source's cards: %.2fx the delay   (target <= %.1fx)\n", f, kFirstTarget);
    std::printf("all answers in:       %.2fx the delay   (target <= %.1fx)\n", a, kAllInTarget);
    std::printf("all cards in:         %.2fx the delay   (no target: built a slice at a time after the "
                "answers are told)\n",
                median(cards) / kDelayMs);
    std::printf("search ended:         %.0f ms           (target <= %.0f ms: the limit and one delay; "
                "one after another: %.0f ms)\n",
                e, endTarget, sum);
    std::printf("(first request at the server after %.0f ms; one source's %d cards alone take %.0f ms)\n",
                median(request), int(DemoCatalogue::search(kWord).size()), cardsMs);
    const bool ok = f <= kFirstTarget && a <= kAllInTarget && e <= endTarget;
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
