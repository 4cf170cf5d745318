#include "base/Configuration.h"
#include "history/HistoryForm.h"
#include "FakeMpv.h"
#include "ModalAnswer.h"
#include "ShownText.h"
#include "Site1Fixture.h"
#include "StoreProbe.h"
#include "base/UserPaths.h"
#include "PortableFolder.h"
#include "WindowHarness.h"
#include "PlayersOnPath.h"
#include "welcome/WelcomeWidget.h"
#include "welcome/ContinueCard.h"
#include "detail/EpisodeButton.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScopeGuard>
#include <QtTest>
#include <csignal>

// The history as the user meets it: an episode click through a stand-in mpv, the welcome page's
// "继续观看" card, the marks on the detail page, play on and the history window.
class tst_History : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<Site1Fixture> site;
    TestSupport::WindowHarness h;

    // Right only while the user data lies in the working folder, which is why initTestCase()
    // insists on portable paths.
    QString dbPath() const { return folder->path() + QStringLiteral("/user data/lumora.db"); }

    // Every record of the stand-in players started so far: their arguments, then the commands they got.
    QVector<QStringList> playerLogs() const { return TestSupport::FakeMpv::logs(folder->path()); }
    static QStringList argv(const QStringList& log) { return TestSupport::FakeMpv::argv(log); }
    void openSeries(int id, const QStringList& names, const QString& title, const QList<int>& streams = {}) {
        site->setStreams(id, streams);
        h.openSeries(*site, id, names, title);
        QTRY_COMPARE(h.episodeButtons().size(), names.size());
        QVERIFY(h.idle());
    }
    void openWindow() {
        site = std::make_unique<Site1Fixture>();
        h.open(site->server());
    }
    // Episode 1 of an Interface 1 series played, straight into the store.
    void recordFirstEpisode(int id, const QString& title) {
        HistorySeries s;
        s.interfaceIndex = 1;
        s.item.url = Site1Fixture::seriesUrl(id);
        s.item.title = title;
        HistoryEpisode e;
        e.name = QStringLiteral("第1集");
        e.index = 1;
        h.history()->recordPlay(s, e);
    }
    // The player ends by itself; its session has saved by then.
    void waitForPlayers() { QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000); }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(TestSupport::makePortable(*folder));
        QVERIFY(TestSupport::FakeMpv::install(*folder));
        Configuration::getInstance()->player_vlc_path = std::nullopt;
    }
    void init() {
        Configuration::getInstance()->record_history = true;
        Configuration::getInstance()->play_on = false;
        qputenv("FAKE_PLAYER_MODE", "play");
    }
    void cleanup() {
        if (h.window) {
            QVERIFY(h.idle());
            waitForPlayers();
            h.close();
        }
        site.reset();
        for (const QString& name : QDir(folder->path()).entryList({QStringLiteral("*.log")}, QDir::Files))
            QFile::remove(folder->path() + QLatin1Char('/') + name);
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));
        QDir(dbPath()).removeRecursively();
        // A day's backup would bring the last test's history back into the next one.
        QDir data = QFileInfo(dbPath()).absoluteDir();
        for (const QString& name : data.entryList({QStringLiteral("lumora.db.*")}, QDir::Files))
            data.remove(name);
    }

    // Click → recorded → card "看到 …" → click → detail page marked → click resumes a little earlier.
    void playRecordsContinuesAndResumes() {
        qputenv("FAKE_PLAYER_MODE", "early"); // ends with "eof" at 30 of 100 s: not finished
        openWindow();
        openSeries(9, {QStringLiteral("第1集"), QStringLiteral("第2集"), QStringLiteral("第3集")},
                   QStringLiteral("历史测试"));
        QTest::mouseClick(h.episodeButton(1), Qt::LeftButton);
        QTRY_COMPARE(playerLogs().size(), 1);
        waitForPlayers();
        QVERIFY(!argv(playerLogs()[0]).isEmpty());
        QVERIFY(!argv(playerLogs()[0]).join(QLatin1Char(' ')).contains(QLatin1String("--start=")));
        StoreProbe probe(*h.history());
        const auto saved = probe.episode(1, Site1Fixture::seriesUrl(9), QStringLiteral("第2集"));
        QVERIFY(saved);
        QVERIFY(!saved->finished);
        QVERIFY2(saved->position >= 29 && saved->position <= 31,
                 qPrintable(QString::number(saved->position)));

        h.showPage(TestSupport::Page::Welcome);
        QTRY_COMPARE(h.welcomeWidget()->continueCards().size(), 1);
        ContinueCard* card = h.welcomeWidget()->continueCards().first();
        QVERIFY(h.welcomeWidget()->continuePanel->isVisible());
        QCOMPARE(card->title()->text(), QStringLiteral("历史测试"));
        QVERIFY2(card->progress()->text().startsWith(QStringLiteral("看到 第2集 00:")),
                 qPrintable(card->progress()->text()));

        QTest::mouseClick(card, Qt::LeftButton);
        QCOMPARE(h.page(), TestSupport::Page::Detail);
        QTRY_COMPARE(h.episodeButtons().size(), 3);
        QVERIFY(h.episodeButton(1)->isContinueHere());
        QVERIFY(!h.episodeButton(0)->isContinueHere());
        QTRY_VERIFY(h.episodeButton(1)->watched() > 0.25);
        QCOMPARE(h.episodeButton(0)->watched(), -1.0);

        QTest::mouseClick(h.episodeButton(1), Qt::LeftButton);
        // The second player's arguments, once it has written them.
        const auto resumedAt = [this] {
            const QVector<QStringList> logs = playerLogs();
            for (const QStringList& log : logs)
                for (const QString& a : argv(log))
                    if (a.startsWith(QLatin1String("--start=")))
                        return a.mid(8);
            return QString();
        };
        QTRY_VERIFY(!resumedAt().isEmpty());
        QCOMPARE(playerLogs().size(), 2);
        const QString start = resumedAt();
        QVERIFY2(start.toDouble() > 15 && start.toDouble() < 30, qPrintable(start));
    }

    // A finished episode's card offers the next one; its mark is a full line.
    void finishedEpisodeOffersTheNext() {
        openWindow();
        openSeries(9, {QStringLiteral("第1集"), QStringLiteral("第2集")}, QStringLiteral("看完"));
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        waitForPlayers();
        QTRY_VERIFY(StoreProbe(*h.history())
                        .episode(1, Site1Fixture::seriesUrl(9), QStringLiteral("第1集"))
                        .value_or(HistoryEpisode())
                        .finished);
        h.showPage(TestSupport::Page::Welcome);
        QTRY_COMPARE(h.welcomeWidget()->continueCards().size(), 1);
        QCOMPARE(h.welcomeWidget()->continueCards().first()->progress()->text(),
                 QStringLiteral("下一集 第02集"));
        QTest::mouseClick(h.welcomeWidget()->continueCards().first(), Qt::LeftButton);
        QTRY_COMPARE(h.episodeButtons().size(), 2);
        QVERIFY(h.episodeButton(1)->isContinueHere());
        QTRY_COMPARE(h.episodeButton(0)->watched(), 1.0);
    }

    // The last episode the source lists, finished: the card says the series is watched to its end,
    // and a followed series offers the next episode once a check finds the source lists it.
    void lastEpisodeFinishedIsTheEnd() {
        openWindow();
        openSeries(9, {QStringLiteral("第1集"), QStringLiteral("第2集")}, QStringLiteral("看完"));
        QTest::mouseClick(h.episodeButton(1), Qt::LeftButton);
        waitForPlayers();
        QTRY_VERIFY(StoreProbe(*h.history())
                        .episode(1, Site1Fixture::seriesUrl(9), QStringLiteral("第2集"))
                        .value_or(HistoryEpisode())
                        .finished);
        const auto cardSays = [this] {
            h.showPage(TestSupport::Page::Results);
            h.showPage(TestSupport::Page::Welcome);
            return h.welcomeWidget()->continueCards().isEmpty()
                       ? QString()
                       : h.welcomeWidget()->continueCards().first()->progress()->text();
        };
        QTRY_COMPARE(cardSays(), QStringLiteral("已看完 · 共2集"));
        // Opened from the card: nothing is marked to continue.
        QTest::mouseClick(h.welcomeWidget()->continueCards().first(), Qt::LeftButton);
        QTRY_COMPARE(h.episodeButtons().size(), 2);
        QVERIFY(h.idle());
        QVERIFY(!h.episodeButton(0)->isContinueHere() && !h.episodeButton(1)->isContinueHere());
        // Back goes where the card was, not to an empty result page.
        QTest::mouseClick(h.btnBack(), Qt::LeftButton);
        QCOMPARE(h.page(), TestSupport::Page::Welcome);
        SearchItem item;
        item.url = Site1Fixture::seriesUrl(9);
        item.title = QStringLiteral("看完");
        h.history()->follow({1, QString()}, item, 2, QStringLiteral("第2集"));
        QTRY_COMPARE(cardSays(), QStringLiteral("已看完 · 共2集"));
        h.history()->saveCheck({1, QString()}, item.url, 3, QStringLiteral("第3集"), QString());
        QTRY_COMPARE(cardSays(), QStringLiteral("下一集 第03集"));
    }

    // No player set: the mpv installed plays, and console 2 says which; the settings stay unset.
    void unsetPlayerUsesTheOneFound() {
        const TestSupport::PlayersOnPath found({QStringLiteral("mpv")},
                                               *Configuration::getInstance()->player_pot_path);
        const std::optional<QString> set = Configuration::getInstance()->player_pot_path;
        Configuration::getInstance()->player_pot_path = std::nullopt;
        openWindow();
        openSeries(12, {QStringLiteral("第1集")}, QStringLiteral("找到的"));
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        const QString line =
            QStringLiteral("未设置主播放器，使用找到的 ") + found.folder(QStringLiteral("mpv"));
        QTRY_VERIFY2(h.console2().contains(line), qPrintable(h.console2().join(QLatin1Char('|'))));
        QTRY_VERIFY(
            StoreProbe(*h.history()).episode(1, Site1Fixture::seriesUrl(12), QStringLiteral("第1集")));
        QVERIFY(!Configuration::getInstance()->player_pot_path);
        waitForPlayers();
        Configuration::getInstance()->player_pot_path = set;
    }

    // Play on: the next episode goes on mpv's playlist, the read-out follows mpv to it.
    void playOnQueuesTheNext() {
        Configuration::getInstance()->play_on = true;
        // The stand-in's episode lasts a second: on a busy machine it would end before the next
        // episode's address is found.
        qputenv("FAKE_PLAYER_WAIT_NEXT", "1");
        auto waitNext = qScopeGuard([] { qunsetenv("FAKE_PLAYER_WAIT_NEXT"); });
        openWindow();
        openSeries(9, {QStringLiteral("第1集"), QStringLiteral("第2集")}, QStringLiteral("连播"));
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("第2集"), 30000);
        waitForPlayers();
        QVERIFY(playerLogs().size() == 1);
        const QString commands = playerLogs()[0].join(QLatin1Char('\n'));
        QVERIFY(commands.contains(Site1Fixture::videoFor(QStringLiteral("s9e2.mp4"))));
        QVERIFY(commands.contains(QLatin1String("\"append\"")));
        QTRY_VERIFY(StoreProbe(*h.history())
                        .episode(1, Site1Fixture::seriesUrl(9), QStringLiteral("第2集"))
                        .has_value());
    }

    // The next episode is a stream, which the other player plays: play on stops there and says so.
    void playOnStopsAtAnotherPlayer() {
        Configuration::getInstance()->play_on = true;
        qputenv("FAKE_PLAYER_MODE", "hold"); // plays on while the next is looked up
        openWindow();
        openSeries(9, {QStringLiteral("第1集"), QStringLiteral("第2集")}, QStringLiteral("换播放器"), {2});
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h.console2().contains(QStringLiteral(
                                     "「第2集」要用另一个播放器播放，自动连播到此为止，请点击该集播放。")),
                                 30000);
        QVERIFY(!playerLogs().value(0).join(QLatin1Char('\n')).contains(QLatin1String("\"append\"")));
        // Closing ends the watching; the held stand-in is ended here.
        h.close();
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
        for (const QString& name : QDir(folder->path()).entryList({QStringLiteral("*.log")}, QDir::Files))
            ::kill(pid_t(name.chopped(4).toLongLong()), SIGKILL);
    }

    // A refresh fills the cards already there: the same widgets show the newest series first, and a
    // click opens what its card shows now.
    void cardsRefreshInPlace() {
        openWindow();
        const auto record = [this](int id, const QString& title) {
            site->setSeries(id, {{QStringLiteral("第1集")}, 0, false});
            recordFirstEpisode(id, title);
        };
        record(1, QStringLiteral("旧番一"));
        record(2, QStringLiteral("旧番二"));
        h.refreshContinue();
        QTRY_COMPARE(h.welcomeWidget()->continueCards().size(), 2);
        const QVector<ContinueCard*> before = h.welcomeWidget()->continueCards();
        QCOMPARE(before[0]->title()->text(), QStringLiteral("旧番二"));
        const QPointer<ContinueCard> first = before[0];
        const QPointer<ContinueCard> second = before[1];

        record(3, QStringLiteral("新番三"));
        h.refreshContinue();
        QTRY_COMPARE(h.welcomeWidget()->continueCards().size(), 3);
        const QVector<ContinueCard*> after = h.welcomeWidget()->continueCards();
        QCOMPARE(after[0], first.data());
        QCOMPARE(after[1], second.data());
        QCOMPARE(after[0]->title()->text(), QStringLiteral("新番三"));
        QCOMPARE(after[1]->title()->text(), QStringLiteral("旧番二"));
        QCOMPARE(after[2]->title()->text(), QStringLiteral("旧番一"));
        QTest::mouseClick(after[0], Qt::LeftButton);
        QCOMPARE(h.page(), TestSupport::Page::Detail);
        QCOMPARE(h.lblTitle()->text(), QStringLiteral("新番三"));
        QTRY_COMPARE(h.episodeButtons().size(), 1);
    }

    // Both switches off: the player plays, nothing is written, nothing is queued.
    void switchesOff() {
        Configuration::getInstance()->record_history = false;
        openWindow();
        openSeries(9, {QStringLiteral("第1集"), QStringLiteral("第2集")}, QStringLiteral("不记录"));
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_COMPARE(playerLogs().size(), 1);
        waitForPlayers();
        QVERIFY(!playerLogs()[0].join(QLatin1Char('\n')).contains(QLatin1String("loadfile")));
        QVERIFY(StoreProbe(*h.history()).list().isEmpty());
        QCOMPARE(h.lblLastPlayEpisodeNum()->text(), QStringLiteral("第1集"));
    }

    // Switched in the settings while the window is open: the next play follows the saved setting.
    void recordingFollowsTheSettings() {
        Configuration* config = Configuration::getInstance();
        openWindow();
        openSeries(10, {QStringLiteral("第1集")}, QStringLiteral("中途切换"));
        config->record_history = false;
        QVERIFY(config->save());
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_COMPARE(playerLogs().size(), 1);
        waitForPlayers();
        QVERIFY(StoreProbe(*h.history()).list().isEmpty());

        config->record_history = true;
        QVERIFY(config->save());
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_COMPARE(playerLogs().size(), 2);
        waitForPlayers();
        QTRY_COMPARE(StoreProbe(*h.history()).list().size(), 1);
    }

    void historyWindow() {
        openWindow();
        recordFirstEpisode(1, QStringLiteral("葬送的芙莉莲"));
        recordFirstEpisode(2, QStringLiteral("孤独摇滚"));
        recordFirstEpisode(3, QStringLiteral("芙莉莲 特别篇"));
        QTest::mouseClick(h.btnHistory(), Qt::LeftButton);
        HistoryForm* form = h.window->historyForm.get();
        QVERIFY(form);
        QTRY_COMPARE(form->list->count(), 3);
        QVERIFY(form->list->item(0)->text().startsWith(QStringLiteral("芙莉莲 特别篇")));

        form->filter->setText(QStringLiteral("芙莉莲"));
        QTRY_COMPARE(form->list->count(), 2);
        form->list->setCurrentRow(0);
        QTest::mouseClick(form->btnDelete, Qt::LeftButton);
        QTRY_COMPARE(form->list->count(), 1);
        QCOMPARE(form->shown().first().latest().item.title, QStringLiteral("葬送的芙莉莲"));
        form->filter->clear();
        QTRY_COMPARE(form->list->count(), 2);

        const QString exported = folder->path() + QStringLiteral("/history.json");
        form->exportTo(exported);
        QTRY_VERIFY(QFileInfo(exported).size() > 0);

        TestSupport::whenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
        QTest::mouseClick(form->btnClear, Qt::LeftButton);
        QVERIFY(h.idle());
        QCOMPARE(form->list->count(), 2);
        TestSupport::whenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        QTest::mouseClick(form->btnClear, Qt::LeftButton);
        QTRY_COMPARE(form->list->count(), 0);

        // Not ours: refused in a message box, nothing changes. Its name is shown as it is.
        const QString other = QStringLiteral("<b>other<img src=resource/imgs/logo.png>.json");
        folder->writeFile(other, "{\"bookmarks\": [1, 2, 3]}");
        QString warned;
        TestSupport::whenShown<QMessageBox>([&warned](QMessageBox* box) {
            warned = TestSupport::shownText(box->text(), box->textFormat());
            box->accept();
        });
        form->importFrom(folder->path() + QLatin1Char('/') + other);
        QTRY_VERIFY(!warned.isEmpty());
        QVERIFY2(warned.contains(other), qPrintable(warned));
        QVERIFY(
            TestSupport::shownText(form->lblStatus->text(), form->lblStatus->textFormat()).contains(other));
        QCOMPARE(form->list->count(), 0);

        form->importFrom(exported);
        QTRY_COMPARE(form->list->count(), 2);
        // The welcome page follows the window.
        QTRY_COMPARE(h.welcomeWidget()->continueCards().size(), 2);
    }

    // A folder where the database should be: history is off, said once, and the window still plays.
    void databaseIsAFolder() {
        QVERIFY(QDir().mkpath(dbPath() + QStringLiteral("/x")));
        openWindow();
        openSeries(9, {QStringLiteral("第1集")}, QStringLiteral("无库"));
        QTest::mouseClick(h.episodeButton(0), Qt::LeftButton);
        QTRY_COMPARE(playerLogs().size(), 1);
        waitForPlayers();
        QVERIFY(h.idle());
        int lines = 0;
        for (const QString& line : h.console2())
            lines += line.contains(QLatin1String("lumora.db"));
        QCOMPARE(lines, 1);
        QVERIFY(!h.history()->isAvailable());
        h.showPage(TestSupport::Page::Welcome);
        QVERIFY(h.idle());
        QVERIFY(!h.welcomeWidget()->continuePanel->isVisible());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code is included at the
// end, after the full declaration.
QTEST_MAIN(tst_History)
#include "tst_history.moc"
