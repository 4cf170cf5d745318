#include "FakeMpv.h"
#include "LoopbackServer.h"
#include "StoreProbe.h"
#include "PortableFolder.h"
#include "WindowHarness.h"
#include "base/UserPaths.h"
#include "detail/EpisodeButton.h"
#include "history/HistoryForm.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "search/SearchBarWidget.h"
#include "welcome/ContinueCard.h"
#include "welcome/WelcomeWidget.h"

#include <QDir>
#include <QListWidget>
#include <QtTest>

namespace {

// Every page of a rule goes through the extraction helper, slow under the sanitizers.
constexpr int kFlowMs = 60000;

// Two sites of the test's own that carry one series under two spellings of its title, each numbering
// its episodes its own way.
struct Site {
    QByteArray name;
    QByteArray host;
    QByteArray title;
    QList<QByteArray> episodes;
};

const Site& siteA() {
    static const Site s{
        "甲站", "www.jia-anime.example", "【完结】星之旅人 第二季", {"第01集", "第02集", "第03集", "SP"}};
    return s;
}
const Site& siteB() {
    static const Site s{
        "乙站", "www.yi-anime.example", "星之旅人 Season 2 [1080P]", {"01", "02", "03", "SP"}};
    return s;
}

QByteArray ruleOf(const Site& s) {
    return "{\"api\": \"1\", \"type\": \"anime\", \"name\": \"" + s.name +
           "\", \"version\": \"1.0\", \"baseURL\": \"http://" + s.host + "/\", \"searchURL\": \"http://" +
           s.host +
           "/search?wd=@keyword\", \"usePost\": false, \"userAgent\": \"\", \"referer\": \"\", "
           "\"searchList\": \"//ul[@class='hits']/li\", \"searchName\": \"//a\", \"searchResult\": \"//a\", "
           "\"chapterRoads\": \"//ul[@class='eps']\", \"chapterResult\": \"//a\"}";
}

QByteArray html(const QByteArray& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

ServedReply serve(const ServedRequest& req) {
    for (const Site* s : {&siteA(), &siteB()}) {
        if (req.host != s->host)
            continue;
        if (req.path == "/search")
            return ServedReply::text(
                html("<ul class=\"hits\"><li><a href=\"/detail/1.html\">" + s->title + "</a></li></ul>"),
                "text/html; charset=utf-8");
        if (req.path == "/detail/1.html") {
            QByteArray list;
            int n = 0;
            // Links that are the video itself: played without a page between.
            for (const QByteArray& e : s->episodes)
                list += "<li><a href=\"http://cdn." + s->host + "/v/" + QByteArray::number(++n) + ".mp4\">" +
                        e + "</a></li>";
            return ServedReply::text(html("<ul class=\"eps\">" + list + "</ul>"), "text/html; charset=utf-8");
        }
    }
    return ServedReply::notFound();
}

} // namespace

// One series watched on two sources, as a new user meets it: the place where an episode stopped on
// one resumes on the other, finished marks show on both, "继续观看" has one card for the series, and
// the history window one row naming both sources.
class tst_OneSeries : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;

    QVector<QStringList> playerLogs() const { return TestSupport::FakeMpv::logs(folder->path()); }
    // Where the last player was told to start, in seconds; 0 from the beginning.
    double lastStart() const {
        const QVector<QStringList> logs = playerLogs();
        if (logs.isEmpty())
            return -1;
        for (const QString& arg : TestSupport::FakeMpv::argv(logs.last()))
            if (arg.startsWith(QLatin1String("--start=")))
                return arg.mid(8).toDouble();
        return 0;
    }
    void openOn(const Site& site) {
        h.choose(QString::fromUtf8(site.name));
        h.search(QStringLiteral("星之旅人"));
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 1, kFlowMs);
        QVERIFY(h.idle());
        h.openSeries(h.results().first());
        QTRY_COMPARE_WITH_TIMEOUT(h.episodeButtons().size(), site.episodes.size(), kFlowMs);
        QVERIFY(h.idle());
    }
    // Plays episode i of the page shown to the player's end ("play") or to 30 of its 100 s ("early").
    void play(int i, const char* mode) {
        qputenv("FAKE_PLAYER_MODE", mode);
        const int before = playerLogs().size();
        QTest::mouseClick(h.episodeButtons()[i].data(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(playerLogs().size(), before + 1, kFlowMs);
        // The session has saved once its worker ends.
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kFlowMs);
        QVERIFY(h.idle());
    }
    QVector<double> marks() const {
        QVector<double> out;
        for (const auto& b : h.episodeButtons())
            out << (b ? b->watched() : -2);
        return out;
    }
    ContinueCard* onlyCard() {
        h.showPage(TestSupport::Page::Welcome);
        // Refreshed on the way back; one card, never one per source.
        if (!QTest::qWaitFor([this] { return h.idle() && h.welcomeWidget()->continueCards().size() == 1; }))
            return nullptr;
        return h.welcomeWidget()->continueCards().size() == 1 ? h.welcomeWidget()->continueCards().first()
                                                              : nullptr;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(TestSupport::makePortable(*folder));
        folder->writeFile(QStringLiteral("user data/rules/jia.json"), ruleOf(siteA()));
        folder->writeFile(QStringLiteral("user data/rules/yi.json"), ruleOf(siteB()));
        QVERIFY(TestSupport::FakeMpv::install(*folder));
        Configuration::getInstance()->player_vlc_path = std::nullopt;
        Configuration::getInstance()->record_history = true;
        Configuration::getInstance()->play_on = false;
        server = std::make_unique<LoopbackServer>(&serve);
        QVERIFY(server->listen());
        h.open(*server, 5);
    }
    void cleanupTestCase() {
        if (h.window) {
            QVERIFY(h.idle());
            QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, kFlowMs);
        }
        h.close();
    }

    void progressFollowsTheSeries() {
        openOn(siteA());
        play(0, "play");
        play(3, "play");
        play(1, "early");
        QCOMPARE(lastStart(), 0.0);
        ContinueCard* card = onlyCard();
        QVERIFY(card);
        QVERIFY2(card->progress()->text().startsWith(QStringLiteral("看到 第02集")),
                 qPrintable(card->progress()->text()));

        // The other source: what was finished shows finished, where it stopped shows begun; the
        // special by its name.
        openOn(siteB());
        QTRY_VERIFY2(marks().at(0) == 1.0 && marks().at(3) == 1.0 && marks().at(1) > 0.25 &&
                         marks().at(1) < 1,
                     qPrintable(QStringLiteral("%1 %2 %3 %4")
                                    .arg(marks().at(0))
                                    .arg(marks().at(1))
                                    .arg(marks().at(2))
                                    .arg(marks().at(3))));
        QCOMPARE(marks().at(2), -1.0);
        // And "02" starts where "第02集" stopped, a little earlier.
        play(1, "play");
        QVERIFY2(lastStart() > 15 && lastStart() < 30, qPrintable(QString::number(lastStart())));

        // One card, opening the source watched last.
        card = onlyCard();
        QVERIFY(card);
        QTRY_COMPARE(card->progress()->text(), QStringLiteral("下一集 第03集"));
        QCOMPARE(h.welcomeWidget()->continueCards().size(), 1);
        QTest::mouseClick(card, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h.episodeButtons().size(), siteB().episodes.size(), kFlowMs);
        QCOMPARE(h.comboSelectInterface()->currentText(), QStringLiteral("乙站"));
        QVERIFY(h.episodeButtons()[2]->isContinueHere());
        QVERIFY(h.idle());

        // Finished on the second source, marked on the first.
        openOn(siteA());
        QTRY_COMPARE(marks(), (QVector<double>{1.0, 1.0, -1.0, 1.0}));

        // The history window: one series, both sources named.
        QTest::mouseClick(h.btnHistory(), Qt::LeftButton);
        HistoryForm* form = h.window->historyForm.get();
        QVERIFY(form);
        QTRY_COMPARE(form->list->count(), 1);
        const QString row = form->list->item(0)->text();
        QVERIFY2(row.contains(QStringLiteral("乙站、甲站")), qPrintable(row));
        QCOMPARE(form->shown().first().sources.size(), 2);
        form->close();
    }
};

LUMORA_GUI_TEST_MAIN(tst_OneSeries)
#include "tst_oneseries.moc"
