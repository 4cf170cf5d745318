// "继续观看" on a large history: 10,000 series and 100,000 episodes in the database. Measures, over
// several runs (7, or the number given as the argument), the time from a fresh main window's show()
// until its six cards are on the welcome page (target 50 ms), and the GUI thread's own running time
// for one refresh of the cards on a shown window (target 5 ms). Prints the medians beside the targets
// and exits non-zero when one is missed. Build it in Release.
#include "BenchFolder.h"
#include "Median.h"
#include "base/Configuration.h"
#include "ThreadClock.h"
#include "base/Endpoints.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/_MainForm.h"
#include "base/NetContext.h"
#include "base/UserPaths.h"
#include "welcome/WelcomeWidget.h"
#include "welcome/ContinueCard.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "library/HistoryStore.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSeries = 10000;
constexpr int kEpisodesEach = 10;
constexpr int kRuns = 7;
constexpr double kFilledTargetMs = 50.0;
constexpr double kGuiTargetMs = 5.0;

// Lets the store make its schema, then fills it directly in one transaction: through the store, one
// job a row, filling would take longer than everything measured.
bool fill(const QString& path) {
    {
        HistoryStore store(path, [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
        HistorySeries s;
        s.interfaceIndex = 1;
        s.item.url = QStringLiteral("http://www.anime-site1.com/acg/0/");
        s.item.title = QStringLiteral("初始化");
        HistoryEpisode e;
        e.name = QStringLiteral("第01集");
        store.recordPlay(s, e);
        QObject receiver;
        bool done = false;
        store.list({}, HandBack::to(&receiver), [&done](const QVector<HistorySeries>&) { done = true; });
        QElapsedTimer wait;
        wait.start();
        while (!done && wait.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done || !store.isAvailable())
            return false;
    }
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(path);
        ok = db.open() && db.transaction();
        QSqlQuery series(db);
        QSqlQuery episode(db);
        ok = ok &&
             series.prepare(QStringLiteral("INSERT INTO series(iface, url, title, cover, item, last_episode, "
                                           "last_index, played_at) VALUES (?, ?, ?, '', '{}', ?, ?, ?)")) &&
             episode.prepare(QStringLiteral("INSERT INTO episodes(iface, url, name, idx, position, duration, "
                                            "finished, updated_at) VALUES (?, ?, ?, ?, ?, 1440, ?, ?)"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 1; ok && i <= kSeries; ++i) {
            const QString url = QStringLiteral("http://www.anime-site1.com/acg/%1/").arg(i);
            const QString last = QStringLiteral("第%1集").arg(kEpisodesEach, 2, 10, QLatin1Char('0'));
            series.addBindValue(1 + i % 2);
            series.addBindValue(url);
            series.addBindValue(QStringLiteral("示例番剧 %1").arg(i));
            series.addBindValue(last);
            series.addBindValue(kEpisodesEach);
            series.addBindValue(now - qint64(i) * 60000);
            ok = series.exec();
            for (int n = 1; ok && n <= kEpisodesEach; ++n) {
                episode.addBindValue(1 + i % 2);
                episode.addBindValue(url);
                episode.addBindValue(QStringLiteral("第%1集").arg(n, 2, 10, QLatin1Char('0')));
                episode.addBindValue(n);
                episode.addBindValue(n == kEpisodesEach ? 754.0 : 1440.0);
                episode.addBindValue(n == kEpisodesEach ? 0 : 1);
                episode.addBindValue(now - qint64(i) * 60000);
                ok = episode.exec();
            }
        }
        if (!ok)
            std::fprintf(stderr, "filling failed: %s %s\n", qPrintable(series.lastError().text()),
                         qPrintable(episode.lastError().text()));
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    return ok;
}

bool filled(_MainForm* c) {
    return c->welcomeWidget->continueCards().size() == WelcomeWidget::kContinueCards;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::globalInit();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;

    const BenchFolder folder;

    QElapsedTimer fillClock;
    fillClock.start();
    if (!fill(UserPaths::current().dataDir() + QStringLiteral("/lumora.db"))) {
        std::fprintf(stderr, "could not fill the database\n");
        return 1;
    }
    std::printf("database filled with %d series and %d episodes in %.1f s\n", kSeries,
                kSeries * kEpisodesEach, double(fillClock.elapsed()) / 1e3);

    Endpoints endpoints = Endpoints::defaults();
    std::vector<double> filledMs;
    std::vector<double> guiMs;
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        MainForm window(NetContext::standard(endpoints));
        _MainForm* c = window.mainForm;
        QElapsedTimer clock;
        clock.start();
        window.show();
        while (!filled(c) && clock.elapsed() < 10000)
            QCoreApplication::processEvents();
        filledMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!filled(c)) {
            std::fprintf(stderr, "run %d: the cards did not come\n", run + 1);
            ok = false;
            break;
        }
        // Once shown: what one refresh costs the GUI thread, from the request to the cards in place.
        // The window's first paints and start-up work are done before the measured refresh.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The window's own refresh, with a mark when its cards are in place: they are refilled in
        // place, so no card changes to wait for.
        bool refreshed = false;
        const std::shared_ptr<HandBack> back = HandBack::to(c);
        const double cpuStart = threadCpuMs();
        c->history()->recent(WelcomeWidget::kContinueCards, back,
                             [c, &refreshed](const QVector<ContinueEntry>& entries) {
                                 c->welcomeWidget->showContinue(entries);
                                 refreshed = true;
                             });
        QElapsedTimer wait;
        wait.start();
        while (!refreshed && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
        guiMs.push_back(threadCpuMs() - cpuStart);
        std::printf("run %d: cards filled %.1f ms after show; one refresh: GUI thread %.2f ms\n", run + 1,
                    filledMs.back(), guiMs.back());
    }
    Worker::cancelAll();
    Worker::waitForAll(1000);
    if (filledMs.empty() || guiMs.empty())
        return 1;

    const double filledMedian = median(filledMs);
    const double guiMedian = median(guiMs);
    std::printf("继续观看 filled after show: median %.1f ms, target under %.0f ms: %s\n", filledMedian,
                kFilledTargetMs, filledMedian < kFilledTargetMs ? "met" : "MISSED");
    std::printf("继续观看 on the GUI thread: median %.2f ms, target under %.0f ms: %s\n", guiMedian,
                kGuiTargetMs, guiMedian < kGuiTargetMs ? "met" : "MISSED");
    return ok && filledMedian < kFilledTargetMs && guiMedian < kGuiTargetMs ? 0 : 1;
}
