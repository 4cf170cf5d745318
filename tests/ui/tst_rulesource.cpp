#include "base/Configuration.h"
#include "DemoSites.h"
#include "LoopbackServer.h"
#include "ShownText.h"
#include "StoreProbe.h"
#include "WindowHarness.h"
#include "search/SearchBarWidget.h"
#include "mainwindow/SourceSelector.h"
#include "detail/EpisodeButton.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "rules/RuleFile.h"
#include "library/HistoryStore.h"
#include "player/AdFreeStream.h"

#include <QtTest>
#include <nlohmann/json.hpp>

namespace {
// A search, a series page or a play through a rule: every page read starts the extraction helper,
// slow under the sanitizers.
constexpr int kFlowMs = 30000;
} // namespace

// A rule file in the user's rules folder is a source like the built-in interfaces: it is listed in
// the selector, searched alone or with the others, and its series open, play and go to the history.
class tst_RuleSource : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<TestSupport::RecordingPlayer> player;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        // As in the program: rule pages are read by the helper beside it.
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(!TestSupport::portableWithDemoRule(*folder).isEmpty());
        folder->writeFile(QStringLiteral("user data/rules/broken.json"),
                          "{\"name\": \"坏规则\", \"searchURL\": ");
        player = std::make_unique<TestSupport::RecordingPlayer>(*folder);
        server = std::make_unique<LoopbackServer>(&DemoSites::handle);
        QVERIFY(server->listen());
        h.open(*server, 5);
    }
    void cleanupTestCase() {
        if (h.window)
            QVERIFY(h.idle());
        h.close();
    }

    void listedAfterTheInterfaces() {
        QCOMPARE(h.selector(), (QStringList{QStringLiteral("接口1"), QStringLiteral("接口2"),
                                            QStringLiteral("演示三站"), QStringLiteral("全部接口")}));
        // The broken file is reported once and the others load.
        QTRY_VERIFY(h.console2().join(QString()).contains(QStringLiteral("broken.json")));
        int told = 0;
        for (const QString& line : h.console2())
            told += line.contains(QStringLiteral("broken.json")) ? 1 : 0;
        QVERIFY2(told == 1, qPrintable(h.console2().join(QLatin1Char('|'))));
    }

    void searchOpenPlayRecord() {
        h.comboSelectInterface()->setCurrentIndex(2);
        h.search(QStringLiteral("少女"));
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 11, kFlowMs);
        QVERIFY(h.idle());
        // A series whose episodes sit in an iframe'd player page.
        const auto it = std::find_if(h.results().begin(), h.results().end(), [](const SearchItem& i) {
            return !i.url.contains(QLatin1String("2133"));
        });
        QVERIFY(it != h.results().end());
        QVERIFY(it->url.startsWith(QLatin1String("http://www.dm3-anime.net/detail/")));
        QVERIFY(it->cover.startsWith(QLatin1String("http://www.dm3-anime.net/cover/")));
        const SearchItem item = *it;
        h.openSeries(item);
        // A rule knows none of the facts: each says so, none shows the layout's placeholder.
        for (QLabel* fact : {h.lblTime(), h.lblArea(), h.lblStars(), h.lblType()})
            QCOMPARE(fact->text(), QStringLiteral("暂无"));
        // Each beside its label, not across the page.
        for (const auto& [caption, fact] :
             {std::pair{h.lblTimeCaption(), h.lblTime()}, std::pair{h.lblAreaCaption(), h.lblArea()},
              std::pair{h.lblStarsCaption(), h.lblStars()}, std::pair{h.lblTypeCaption(), h.lblType()}}) {
            const int captionEnds = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
            QTRY_VERIFY2(fact->x() - captionEnds < 24,
                         qPrintable(QStringLiteral("%1 at %2, its label ends at %3")
                                        .arg(caption->text())
                                        .arg(fact->x())
                                        .arg(captionEnds) +
                                    QStringLiteral(" %1 %2 %3 %4")
                                        .arg(caption->x())
                                        .arg(caption->width())
                                        .arg(fact->width())
                                        .arg(h.widgetDesc()->width()) +
                                    QStringLiteral(" cols %1 cell0 %2-%3 cell1 %4-%5 align %6")
                                        .arg(h.gridFacts()->columnCount())
                                        .arg(h.gridFacts()->cellRect(2, 0).x())
                                        .arg(h.gridFacts()->cellRect(2, 0).right())
                                        .arg(h.gridFacts()->cellRect(2, 1).x())
                                        .arg(h.gridFacts()->cellRect(2, 1).right())
                                        .arg(int(h.gridFacts()->itemAtPosition(2, 0)->alignment()))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(
            player->played().size() == 1,
            qPrintable(h.console2().join(QLatin1Char('|')) + h.console1().join(QLatin1Char('|'))), kFlowMs);
        QVERIFY2(player->played()[0].contains(QLatin1String("http://www.dm3-anime.net/video/sample-")),
                 qPrintable(player->played()[0]));
        QVERIFY(h.idle());

        // The second play source: its own episode list, its own video.
        QVERIFY(h.comboRoads()->isVisible());
        QCOMPARE(h.comboRoads()->count(), 2);
        h.comboRoads()->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.episodeButton(0), kFlowMs);
        // A stream goes to the second player; the stand-in records both.
        Configuration::getInstance()->player_vlc_path = Configuration::getInstance()->player_pot_path;
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(
            player->played().size() == 2,
            qPrintable(h.console2().mid(h.console2().size() - 6).join(QLatin1Char('|'))), kFlowMs);
        // The demo's rule asks for the ads spliced into its streams to be cut: the player gets a playlist
        // of our own without them, and the console says what went.
        QVERIFY2(AdFreeStream::isOwnPlaylist(player->played()[1].section(QLatin1Char('|'), 1)),
                 qPrintable(player->played()[1]));
        QTRY_VERIFY(h.console2().contains(QStringLiteral("已去除插播 2 段，共 4 秒")));
        QVERIFY(h.idle());
        // Switched off, the stream plays as the site sends it.
        Configuration::getInstance()->cut_ads = false;
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(player->played().size() == 3, kFlowMs);
        Configuration::getInstance()->cut_ads = true;
        QCOMPARE(player->played()[2], QStringLiteral("1|http://www.dm3-anime.net/video/hls-ads/index.m3u8"));
        QVERIFY(h.idle());
        StoreProbe probe(*h.history());
        const QVector<HistorySeries> watched = probe.list();
        QCOMPARE(watched.size(), 1);
        // Recorded by name, not by the place the rule has in today's selector.
        QCOMPARE(watched[0].interfaceIndex, 0);
        QCOMPARE(watched[0].rule, QStringLiteral("演示三站"));
        QCOMPARE(watched[0].item.url, item.url);
    }

    // A series of the built-in interfaces has one list and no choice.
    void oneListNoChoice() {
        h.comboSelectInterface()->setCurrentIndex(0);
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        h.openSeries(h.results()[0]);
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(h.comboRoads()->isHidden());
    }

    void searchedWithEveryOtherSource() {
        h.comboSelectInterface()->setCurrentIndex(3);
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(h.console1().contains(QStringLiteral("演示三站：11项")), kFlowMs);
        QVERIFY(h.idle());
    }

    // A deprecated rule is left out of "全部接口", and the search says so; chosen alone it is asked.
    void deprecatedRuleLeftOutOfAll() {
        QFile shipped(folder->path() + QStringLiteral("/user data/rules/dm3-anime.json"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        Rule rule;
        QString reason;
        QVERIFY2(RuleFile::parse(shipped.readAll(), &rule, &reason), qPrintable(reason));
        rule.name = QStringLiteral("停用的站");
        rule.deprecated = true;
        h.addRule(rule);
        h.chooseAll();
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(
            h.console1().join(QLatin1Char('|')).contains(QStringLiteral("（略过 1 个已停用的规则）")),
            kFlowMs);
        QVERIFY(h.idle());
        QVERIFY(h.console1().contains(QStringLiteral("演示三站：11项")));
        for (const QString& line : h.console1())
            QVERIFY2(!line.startsWith(rule.name), qPrintable(line));
        h.choose(RuleFile::displayName(rule));
        h.search(QStringLiteral("少女"));
        QTRY_COMPARE_WITH_TIMEOUT(h.results().size(), 11, kFlowMs);
        QVERIFY(h.idle());
        h.removeRule(rule.name);
        h.comboSelectInterface()->setCurrentIndex(0);
    }

    // The next start lists another rule before the recorded one: the continue card still opens the
    // rule it was watched with. A card whose rule is gone says so and opens nothing else.
    void continuesWithItsOwnRule() {
        QVERIFY(h.idle());
        QFile shipped(folder->path() + QStringLiteral("/user data/rules/dm3-anime.json"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        nlohmann::json other = nlohmann::json::parse(shipped.readAll().toStdString());
        other["name"] = "前置规则";
        folder->writeFile(QStringLiteral("user data/rules/a-first.json"),
                          QByteArray::fromStdString(other.dump()));
        h.close();
        h.open(*server, 5);
        QCOMPARE(h.comboSelectInterface()->itemText(2), QStringLiteral("前置规则"));
        QCOMPARE(h.comboSelectInterface()->itemText(3), QStringLiteral("演示三站"));
        StoreProbe probe(*h.history());
        const QVector<ContinueEntry> recent = probe.recent(6);
        const auto it = std::find_if(recent.begin(), recent.end(),
                                     [](const ContinueEntry& e) { return !e.series.rule.isEmpty(); });
        QVERIFY(it != recent.end());
        h.comboSelectInterface()->setCurrentIndex(0);
        h.continueWith(*it);
        QCOMPARE(h.comboSelectInterface()->currentIndex(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QVERIFY(h.idle());

        ContinueEntry gone = *it;
        gone.series.rule = QStringLiteral("已删除的规则");
        h.comboSelectInterface()->setCurrentIndex(0);
        h.showPage(TestSupport::Page::Welcome);
        h.continueWith(gone);
        QTRY_VERIFY(h.console2().join(QString()).contains(QStringLiteral("规则「已删除的规则」未加载")));
        QCOMPARE(h.comboSelectInterface()->currentIndex(), 0);
        QCOMPARE(h.page(), TestSupport::Page::Welcome);
        QVERIFY(!h.anyRunning());
    }

    // A rule's name is shown as text where the window names it: the verify button's tooltip of a
    // rule whose site asks for a verification.
    void verifyTipShowsTheName() {
        QFile shipped(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                          .filePath(QStringLiteral("tools/demo-sites/rules/dm4-verify.json")));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        Rule rule;
        QString reason;
        QVERIFY2(RuleFile::parse(shipped.readAll(), &rule, &reason), qPrintable(reason));
        rule.name = QStringLiteral("<b>验证站");
        h.addRule(rule);
        h.choose(rule.name);
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(h.btnVerify()->isVisible(), kFlowMs);
        QVERIFY(h.idle());
        const QString tip = TestSupport::shownText(h.btnVerify()->toolTip());
        QVERIFY2(tip.contains(QStringLiteral("「%1」需要先通过网站的验证").arg(rule.name)), qPrintable(tip));
        h.comboSelectInterface()->setCurrentIndex(0);
    }

    // The selector grows to show a rule's name whole, up to a limit; beyond it the name is elided in
    // the box and whole in its tooltip. Last: the rules it adds stay listed.
    void selectorFitsRuleNames() {
        SourceSelector* selector = h.comboSelectInterface();
        const QString layoutTip = selector->toolTip();
        QVERIFY(layoutTip.contains(QStringLiteral("接口1")));
        const QString longName = QStringLiteral("一个名字很长很长很长很长很长很长很长的规则");
        for (const QString& name : {QStringLiteral("隐藏规则"), QStringLiteral("规则名八个字长"), longName}) {
            Rule rule;
            rule.name = name;
            h.addRule(rule);
            selector->setCurrentIndex(selector->findText(name));
            QCOMPARE(selector->currentText(), name);
            if (name == longName) {
                QCOMPARE(selector->width(), int(SourceSelector::kMaxWidth));
                QVERIFY2(selector->shownText().endsWith(QChar(0x2026)), qPrintable(selector->shownText()));
                QVERIFY(name.startsWith(selector->shownText().chopped(1)));
                QCOMPARE(selector->toolTip(), name);
            } else {
                QCOMPARE(selector->shownText(), name);
                QCOMPARE(selector->toolTip(), layoutTip);
            }
            QVERIFY(!selector->grab().isNull());
        }
        // Every built-in entry still shows whole.
        for (int i = 0; i < selector->count(); ++i) {
            selector->setCurrentIndex(i);
            if (selector->currentText() != longName)
                QCOMPARE(selector->shownText(), selector->currentText());
        }
        selector->setCurrentIndex(0);
        QCOMPARE(selector->toolTip(), layoutTip);
    }
};

LUMORA_GUI_TEST_MAIN(tst_RuleSource)
#include "tst_rulesource.moc"
