#include "Site1Fixture.h"
#include "common/Styles.h"
#include "WindowHarness.h"
#include "search/ItemWidget.h"
#include "search/SearchBarWidget.h"
#include "detail/EpisodeButton.h"
#include "net/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
QStringList names(int n, const QString& prefix = QStringLiteral("第%1集")) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << prefix.arg(i);
    return out;
}
// One hit of the search API for series id.
QJsonObject hitFor(int id, const QString& title, const QString& time = QString(),
                   const QString& area = QString()) {
    return {{QStringLiteral("url"), QStringLiteral("/acg/%1/").arg(id)},
            {QStringLiteral("thumb"), QStringLiteral("http://img.anime-site1.com/cover/%1.png").arg(id)},
            {QStringLiteral("title"), title},
            {QStringLiteral("lianzaijs"), QString()},
            {QStringLiteral("area"), area},
            {QStringLiteral("time"), time},
            {QStringLiteral("star"), QString()}};
}
SearchItem itemFor(int id, const QString& title) {
    SearchItem item;
    item.url = Site1Fixture::seriesUrl(id);
    item.cover = QStringLiteral("http://img.anime-site1.com/cover/%1.png").arg(id);
    item.title = title;
    return item;
}
} // namespace

class tst_DetailPage : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<Site1Fixture> site;
    TestSupport::WindowHarness h;

    QList<EpisodeButton*> buttons() const { return h.scrollBtns()->findChildren<EpisodeButton*>(); }
    void waitDetailDone() { QVERIFY(h.idle()); }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
    }
    void init() {
        site = std::make_unique<Site1Fixture>();
        h.open(site->server());
    }
    void cleanup() {
        waitDetailDone();
        h.close();
        site.reset();
    }

    void cardClickOpensSeries() {
        site->setSeries(7, {names(15), 0, false});
        site->setSearchReply(
            QJsonDocument(QJsonArray{hitFor(1, QStringLiteral("一")), hitFor(2, QStringLiteral("二")),
                                     hitFor(3, QStringLiteral("三")), hitFor(4, QStringLiteral("四")),
                                     hitFor(7, QStringLiteral("示例番剧"), QStringLiteral(" 2020 "),
                                            QStringLiteral("   "))})
                .toJson());
        h.txtSearchword()->setText(QStringLiteral("示例"));
        h.search();
        QTRY_COMPARE(h.grid()->count(), 5);
        auto* card = qobject_cast<ItemWidget*>(h.grid()->itemAtPosition(1, 0)->widget());
        QVERIFY(card);
        QTest::mouseClick(card, Qt::RightButton);

        QCOMPARE(h.page(), TestSupport::Page::Detail);
        QCOMPARE(h.lblTitle()->text(), QStringLiteral("示例番剧"));
        QCOMPARE(h.lblTime()->text(), QStringLiteral(" 2020 "));
        QCOMPARE(h.lblArea()->text(), QStringLiteral("暂无"));
        QCOMPARE(h.lblStars()->text(), QStringLiteral("暂无"));
        QCOMPARE(h.lblType()->text(), QStringLiteral("暂无"));
        QVERIFY(!h.btnGetAllLinks()->isEnabled());

        QTRY_COMPARE(buttons().size(), 15);
        QVERIFY(h.btnGetAllLinks()->isEnabled());
        const QStringList log = TestSupport::consoleBodies(h.consoleView(2));
        const int open = log.indexOf(QStringLiteral("正在访问「示例番剧」"));
        QVERIFY(open >= 0);
        QCOMPARE(log.mid(open + 1, 2),
                 (QStringList{QStringLiteral("正在获取详情信息"), QStringLiteral("...")}));
        QVERIFY(log.contains(QStringLiteral("正在获取总集数（含备用链接，结果可能比正片集数多）")));
        QCOMPARE(log.mid(log.size() - 2),
                 (QStringList{QStringLiteral("番剧获取完毕!"), QStringLiteral("「示例番剧」 总集数：15")}));
        QCOMPARE(h.episodes().size(), 15);
        QVERIFY(h.episodes().value(15).second.contains(QStringLiteral("&url=s7e15.mp4")));
    }

    void buttonsSevenToARow_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("one row") << 7;
        QTest::newRow("one over") << 8;
        QTest::newRow("three rows") << 15;
    }
    void buttonsSevenToARow() {
        QFETCH(int, count);
        site->setSeries(3, {names(count), 0, false});
        h.openSeries(itemFor(3, QStringLiteral("S")));
        QTRY_COMPARE(buttons().size(), count);
        for (int n = 1; n <= count; ++n) {
            auto* b = qobject_cast<EpisodeButton*>(
                h.gridBtns()->itemAtPosition((n - 1) / 7, (n - 1) % 7)->widget());
            QVERIFY(b);
            QCOMPARE(b->text(), QStringLiteral("第%1集").arg(n));
            QCOMPARE(b->size(), QSize(120, 35));
        }
    }

    // The list's buttons take their look from the list; it must be the look a button gets from its own
    // tool-button style sheet, in each state.
    void listButtonsLookLikeToolButtons() {
        site->setSeries(3, {names(2), 0, false});
        h.openSeries(itemFor(3, QStringLiteral("S")));
        QTRY_COMPARE(buttons().size(), 2);
        auto* listed = qobject_cast<EpisodeButton*>(h.gridBtns()->itemAtPosition(0, 0)->widget());
        QVERIFY(listed);
        QVERIFY(listed->styleSheet().isEmpty());

        auto* own = new EpisodeButton(QStringLiteral("第1集"), h.pageDetail());
        QCOMPARE(own->styleSheet(), TOOL_BUTTON_STYLE);
        own->setFixedSize(120, 35);
        own->show();
        QCOMPARE(listed->size(), own->size());
        QCOMPARE(listed->font(), own->font());
        // Normal, pressed, and under the mouse.
        auto look = [](EpisodeButton* b, int state) {
            b->setDown(state == 1);
            if (state == 2)
                QTest::mouseMove(b);
            return b->grab().toImage();
        };
        QList<QImage> looks;
        for (int state = 0; state < 3; ++state) {
            looks << look(listed, state);
            QCOMPARE(looks.last(), look(own, state));
        }
        // Each state shows (the mouse really hovered).
        QVERIFY(looks[0] != looks[1] && looks[0] != looks[2] && looks[1] != looks[2]);
        delete own;
    }

    void emptyOrFailedListShowsNothing_data() {
        QTest::addColumn<bool>("noScript");
        QTest::addColumn<int>("episodes");
        QTest::newRow("no episodes") << false << 0;
        QTest::newRow("no script reference") << true << 5;
    }
    void emptyOrFailedListShowsNothing() {
        QFETCH(bool, noScript);
        QFETCH(int, episodes);
        site->setSeries(4, {names(episodes), 0, noScript});
        h.openSeries(itemFor(4, QStringLiteral("空")));
        waitDetailDone();
        QVERIFY(buttons().isEmpty());
        QVERIFY(!h.btnGetAllLinks()->isEnabled());
        QVERIFY(!TestSupport::consoleBodies(h.consoleView(2)).contains(QStringLiteral("番剧获取完毕!")));
        QCOMPARE(h.lblTitle()->text(), QStringLiteral("空"));
        QCOMPARE(h.page(), TestSupport::Page::Detail);
    }

    void newestRequestWins() {
        site->setSeries(1, {names(9, QStringLiteral("慢%1")), 800, false});
        site->setSeries(2, {names(3, QStringLiteral("快%1")), 0, false});
        h.openSeries(itemFor(1, QStringLiteral("慢的")));
        h.showPage(TestSupport::Page::Results);
        h.openSeries(itemFor(2, QStringLiteral("快的")));
        QTRY_COMPARE(buttons().size(), 3);
        // The superseded request is cancelled: once nothing runs, nothing of it has been shown.
        QVERIFY(h.idle());
        QCOMPARE(buttons().size(), 3);
        QCOMPARE(buttons().first()->text(), QStringLiteral("快1"));
        QCOMPARE(h.episodes().size(), 3);
        const QStringList log = h.console2();
        QCOMPARE(log.count(QStringLiteral("番剧获取完毕!")), 1);
        // The count line of the newer series is the last thing written.
        QCOMPARE(log.last(), QStringLiteral("「快的」 总集数：3"));
        QCOMPARE(log.count(QStringLiteral("正在获取总集数（含备用链接，结果可能比正片集数多）")), 1);
        // The slow series got no further than its first page, if that.
        QStringList paths;
        for (const ServedRequest& r : site->server().requests())
            if (!r.path.startsWith("/cover"))
                paths << QString::fromLatin1(r.path);
        paths.removeAll(QStringLiteral("/acg/1/"));
        QCOMPARE(paths, (QStringList{QStringLiteral("/acg/2/"), QStringLiteral("/acg/2/1.html"),
                                     QStringLiteral("/js/2.js")}));
    }

    void secondSeriesClearsButtonsAtOnce() {
        site->setSeries(5, {names(4), 0, false});
        site->setSeries(6, {names(2), 500, false});
        h.openSeries(itemFor(5, QStringLiteral("甲")));
        QTRY_COMPARE(buttons().size(), 4);
        h.play(QStringLiteral("第1集"), QStringLiteral("x.html"));
        QVERIFY(h.btnNext()->isEnabled());
        // Opened from the welcome page, back returns there.
        QTest::mouseClick(h.btnBack(), Qt::LeftButton);
        QCOMPARE(h.page(), TestSupport::Page::Welcome);
        QCOMPARE(buttons().size(), 4); // going back keeps them; only the next series removes them
        h.openSeries(itemFor(6, QStringLiteral("乙")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(buttons().isEmpty());
        QVERIFY(!h.btnGetAllLinks()->isEnabled());
        QVERIFY(!h.btnNext()->isEnabled());
        QCOMPARE(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("第0集"));
        QCOMPARE(h.lblLastPlayEpisodeName()->text(), QStringLiteral("无"));
        // A search waits for the running detail request.
        h.search();
        QCOMPARE(TestSupport::consoleBodies(h.consoleView(1)).last(),
                 QStringLiteral("正在获取详情中！请稍后再试！"));
        QTRY_COMPARE(buttons().size(), 2);
    }

    void backButton_data() {
        using namespace TestSupport;
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("welcome stays") << Page::Welcome << Page::Welcome;
        QTest::newRow("results to welcome") << Page::Results << Page::Welcome;
        QTest::newRow("detail to results") << Page::Detail << Page::Results;
        QTest::newRow("no result to welcome") << Page::NoResult << Page::Welcome;
    }
    void backButton() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        h.showPage(from);
        QTest::mouseClick(h.btnBack(), Qt::LeftButton);
        QCOMPARE(h.page(), to);
    }
};

LUMORA_GUI_TEST_MAIN(tst_DetailPage)
#include "tst_detailpage.moc"
