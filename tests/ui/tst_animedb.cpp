// The anime database in the window, against the demo sites: today's series on the welcome page, the
// timetable, a click that searches every source, the facts of a series page, the switch, and a
// database that answers badly.
#include "animedb/AnimeDbController.h"
#include "base/Configuration.h"
#include "DemoBangumi.h"
#include "DemoCatalogue.h"
#include "DemoSites.h"
#include "animedb/TimetableForm.h"
#include "common/ImageLoader.h"
#include "LoopbackServer.h"
#include "WindowHarness.h"
#include "common/AiringGrid.h"
#include "search/SearchBarWidget.h"
#include "welcome/WelcomeWidget.h"
#include "common/AiringCard.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "sources/animedb/BangumiReply.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>
#include <atomic>

namespace {
constexpr int kFlowMs = 30000;

// What the demo's calendar holds for today.
QVector<AnimeSubject> demoToday() {
    return AnimeDbController::itemsOf(BangumiReply::calendar(DemoBangumi::calendar()),
                                      AnimeDbController::today());
}

enum class Mode { Demo, NotJson, TooMany, Hang, Huge, NoPictures };
} // namespace

class tst_AnimeDb : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    std::atomic<Mode> mode{Mode::Demo};
    // 10,000 series today, two with names of 1 MB, every score text: made once, before the server runs.
    QByteArray huge;

    ServedReply answer(const ServedRequest& r) {
        const bool database = r.host == DemoBangumi::apiHost();
        switch (mode.load()) {
        case Mode::Demo:
            break;
        case Mode::NotJson:
            if (database)
                return ServedReply::text("<html>维护中</html>", "text/html");
            break;
        case Mode::TooMany:
            if (database) {
                ServedReply reply;
                reply.status = 429;
                reply.addHeader("Retry-After", "1");
                return reply;
            }
            break;
        case Mode::Hang:
            if (database) {
                ServedReply reply;
                reply.stall = true;
                return reply;
            }
            break;
        case Mode::Huge:
            if (database && r.path == "/calendar")
                return ServedReply::text(huge, "application/json");
            break;
        case Mode::NoPictures:
            if (r.host == DemoBangumi::pictureHost())
                return ServedReply::notFound();
            break;
        }
        return DemoSites::handle(r);
    }

    int databaseRequests(const QByteArray& path = QByteArray()) const {
        int n = 0;
        for (const ServedRequest& r : server->requests())
            if (r.host == DemoBangumi::apiHost() && (path.isEmpty() || r.path == path))
                ++n;
        return n;
    }
    void open(bool on = true) {
        Configuration::getInstance()->use_anime_db = on;
        h.animeDb = on;
        NetContext net = TestSupport::netVia(*server, 3);
        net.endpoints.BANGUMI_API = QStringLiteral("http://api.bgm.tv");
        h.open(net);
    }
    int databaseLines() const {
        int n = 0;
        for (const QString& line : h.console2())
            n += line.contains(QStringLiteral("番剧数据库")) ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        QByteArray items;
        for (int i = 0; i < 10000; ++i)
            items += (i ? "," : "") +
                     QStringLiteral("{\"id\": %1, \"name\": \"%2\", \"rating\": {\"score\": \"不是数字\"}}")
                         .arg(i + 1)
                         .arg(QString(i < 2 ? 1024 * 1024 : 8, QLatin1Char('x')))
                         .toUtf8();
        huge = "[";
        for (int d = 1; d <= 7; ++d)
            huge += (d > 1 ? "," : "") +
                    QStringLiteral("{\"weekday\": {\"id\": %1}, \"items\": [").arg(d).toUtf8() +
                    (d == AnimeDbController::today() ? items : QByteArray()) + "]}";
        huge += "]";
        server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return answer(r); });
        QVERIFY(server->listen());
        QVERIFY(!demoToday().isEmpty());
    }
    void init() {
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(!TestSupport::portableWithDemoRule(*folder).isEmpty());
        server->clearRequests();
        mode = Mode::Demo;
    }
    void cleanup() {
        if (h.window)
            QVERIFY(h.idle());
        h.close();
        folder.reset();
    }

    void todayAtStartThenFromTheCache() {
        const QVector<AnimeSubject> today = demoToday();
        for (int run = 0; run < 2; ++run) {
            open();
            WelcomeWidget* w = h.welcomeWidget();
            QTRY_VERIFY_WITH_TIMEOUT(w->todayPanel->isVisible(), kFlowMs);
            QTRY_COMPARE(w->todayGrid->cards().size(), today.size());
            QVERIFY(w->todayGrid->complete());
            const AiringCard* first = w->todayGrid->cards().first();
            QCOMPARE(first->subject().id, today.first().id);
            QCOMPARE(first->name()->text(), today.first().displayName());
            QCOMPARE(first->score()->text(), AiringCard::scoreText(today.first().score));
            QTRY_VERIFY(ImageLoader::instance()->hasPicture(w->todayGrid->cards().first()->cover()));
            QVERIFY(h.idle());
            // Asked once on the first start; the second start of the day reads the cache.
            QCOMPARE(databaseRequests("/calendar"), 1);
            h.close();
        }
    }

    void timetableAndAClickThatSearchesEverySource() {
        open();
        WelcomeWidget* w = h.welcomeWidget();
        QTRY_VERIFY_WITH_TIMEOUT(w->todayPanel->isVisible(), kFlowMs);
        QTest::mouseClick(w->btnTimetable, Qt::LeftButton);
        QTRY_VERIFY(h.animeDbController()->timetable && h.animeDbController()->timetable->isVisible());
        TimetableForm* t = h.animeDbController()->timetable;
        const int today = AnimeDbController::today();
        QCOMPARE(t->tabs->currentIndex(), today - 1);
        QVERIFY(t->tabs->tabText(today - 1).contains(QStringLiteral("今天")));
        QTRY_COMPARE(t->gridOf(today)->cards().size(), demoToday().size());
        // Another day is filled when it is shown.
        const int other = today % 7 + 1;
        QVERIFY(t->gridOf(other)->cards().isEmpty());
        t->tabs->setCurrentIndex(other - 1);
        QTRY_VERIFY(!t->gridOf(other)->cards().isEmpty());

        // The series the demo sites find by its Chinese name.
        AiringCard* findable = nullptr;
        for (AiringCard* card : t->gridOf(today)->cards())
            if (!card->subject().nameCn.isEmpty() && !DemoCatalogue::search(card->subject().nameCn).isEmpty())
                findable = card;
        QVERIFY(findable);
        const QString nameCn = findable->subject().nameCn;
        QTest::mouseClick(findable, Qt::LeftButton);
        QVERIFY(h.allSourcesChosen());
        QCOMPARE(h.txtSearchword()->text(), nameCn);
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        QCOMPARE(h.txtSearchword()->text(), nameCn);
        t->close();
    }

    void theOriginalNameWhenTheChineseFindsNothing() {
        open();
        WelcomeWidget* w = h.welcomeWidget();
        QTRY_VERIFY_WITH_TIMEOUT(w->todayGrid->complete() && !w->todayGrid->cards().isEmpty(), kFlowMs);
        AiringCard* fallback = nullptr;
        for (AiringCard* card : w->todayGrid->cards()) {
            const AnimeSubject& s = card->subject();
            if (!s.nameCn.isEmpty() && DemoCatalogue::search(s.nameCn).isEmpty() &&
                !DemoCatalogue::search(s.name).isEmpty())
                fallback = card;
        }
        QVERIFY(fallback);
        const AnimeSubject s = fallback->subject();
        QTest::mouseClick(fallback, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h.txtSearchword()->text(), s.name, kFlowMs);
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        const QString said = h.console1().join(QLatin1Char('|'));
        QVERIFY2(said.contains(QStringLiteral("「%1」搜索完成！共0项结果.").arg(s.nameCn)), qPrintable(said));
    }

    void factsOnTheSeriesPage_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("year");
        QTest::newRow("接口1") << 1 << QStringLiteral("辉夜") << QStringLiteral("辉夜大小姐 演示篇")
                               << QStringLiteral("2019");
        QTest::newRow("接口2") << 2 << QStringLiteral("时光邮差") << QStringLiteral("时光邮差") << QString();
        QTest::newRow("a rule") << 3 << QStringLiteral("缺页") << QStringLiteral("缺页的画册") << QString();
    }
    void factsOnTheSeriesPage() {
        QFETCH(int, source);
        QFETCH(QString, word);
        QFETCH(QString, title);
        QFETCH(QString, year);
        open();
        h.comboSelectInterface()->setCurrentIndex(source - 1);
        h.search(word);
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        const auto it = std::find_if(h.results().begin(), h.results().end(),
                                     [&](const SearchItem& i) { return i.title.trimmed() == title; });
        QVERIFY2(it != h.results().end(), qPrintable(h.results().first().title));
        const SearchItem item = *it;
        h.openSeries(item);
        QVERIFY(h.lblScore()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(h.lblScore()->isVisible(), kFlowMs);
        QVERIFY(h.idle());
        QVERIFY2(h.lblScore()->text().contains(QStringLiteral("共")), qPrintable(h.lblScore()->text()));
        QVERIFY(h.lblSummary()->isVisible());
        QVERIFY(!h.lblSummary()->toolTip().isEmpty());
        QVERIFY(h.lblBangumiLink()->text().contains(QStringLiteral("https://bgm.tv/subject/")));
        QVERIFY(h.lblBangumiLink()->text().contains(QStringLiteral("在 Bangumi 查看")));
        QVERIFY(h.lblType()->text() != QStringLiteral("暂无"));
        // The source's own year stays; where it gives none the database's air date fills it.
        if (!year.isEmpty())
            QCOMPARE(h.lblTime()->text(), item.time);
        else
            QVERIFY2(
                h.lblTime()->text().contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"))),
                qPrintable(h.lblTime()->text()));
        // The decoy (a film of another year) is never taken for the series.
        QVERIFY(!h.lblBangumiLink()->text().contains(QStringLiteral("/312130")));
    }

    void switchedOffNothingIsAskedNorShown() {
        open(false);
        h.search(QStringLiteral("辉夜"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().first());
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(h.welcomeWidget()->todayPanel->isHidden());
        QVERIFY(h.lblScore()->isHidden() && h.lblSummary()->isHidden());
        QCOMPARE(databaseRequests(), 0);

        // Turned on in the settings: shown at once; off again: hidden.
        Configuration::getInstance()->use_anime_db = true;
        h.animeDbController()->applySetting();
        QTRY_VERIFY_WITH_TIMEOUT(!h.welcomeWidget()->todayPanel->isHidden(), kFlowMs);
        QVERIFY(h.idle());
        Configuration::getInstance()->use_anime_db = false;
        h.animeDbController()->applySetting();
        QVERIFY(h.welcomeWidget()->todayPanel->isHidden());
    }

    void badDatabase_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("panel");
        QTest::newRow("not JSON") << int(Mode::NotJson) << false;
        QTest::newRow("429 twice") << int(Mode::TooMany) << false;
        QTest::newRow("10,000 items, names of 1 MB, text scores") << int(Mode::Huge) << true;
        QTest::newRow("pictures that fail") << int(Mode::NoPictures) << true;
    }
    void badDatabase() {
        QFETCH(int, kind);
        QFETCH(bool, panel);
        mode = Mode(kind);
        open();
        WelcomeWidget* w = h.welcomeWidget();
        if (panel) {
            QTRY_VERIFY_WITH_TIMEOUT(w->todayPanel->isVisible(), kFlowMs);
            QTRY_VERIFY_WITH_TIMEOUT(w->todayGrid->complete(), kFlowMs);
            QVERIFY(!w->todayGrid->cards().isEmpty());
            QVERIFY(w->todayGrid->cards().size() <= WelcomeWidget::kTodayCards);
        }
        // A series page asks too: it ends as quietly.
        h.search(QStringLiteral("辉夜"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().first());
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QVERIFY(h.idle(60000));
        QCOMPARE(!w->todayPanel->isHidden(), panel);
        QVERIFY2(databaseLines() <= 1, qPrintable(h.console2().join(QLatin1Char('|'))));
        if (!panel)
            QCOMPARE(databaseLines(), 1);
        if (Mode(kind) == Mode::TooMany)
            // Waited out once, then given up for the run: the series page asked nothing more.
            QCOMPARE(databaseRequests(), 2);
    }

    void hangingDatabaseHoldsNothing() {
        mode = Mode::Hang;
        open();
        QTRY_COMPARE_WITH_TIMEOUT(databaseRequests(), 1, kFlowMs);
        // The series page comes while the database hangs.
        h.search(QStringLiteral("辉夜"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        h.openSeries(h.results().first());
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QVERIFY(h.animeDbController()->isRunning());
        // Closing waits for nothing.
        QElapsedTimer closing;
        closing.start();
        h.close();
        QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
    }
};

QTEST_MAIN(tst_AnimeDb)
#include "tst_animedb.moc"
