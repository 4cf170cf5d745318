// The user's Bangumi account in the window, against a database server of the test's own (the demo's
// user API, made to fail on demand): the token checked and kept, 我的在看 at start, episodes watched
// to their end marked by their number in the subject, marks kept over a restart, a refused token
// said once, the pacing, and the token nowhere but its own place.
#include "DemoBangumi.h"
#include "DemoBangumiUser.h"
#include "DemoSites.h"
#include "FileMode.h"
#include "LoopbackServer.h"
#include "StoreProbe.h"
#include "WindowHarness.h"
#include "animedb/BangumiAccountController.h"
#include "base/SecretStore.h"
#include "common/AiringCard.h"
#include "common/AiringGrid.h"
#include "detail/EpisodeButton.h"
#include "detail/SeriesAccount.h"
#include "library/BangumiMarks.h"
#include "library/HistoryStore.h"
#include "net/HttpClient.h"
#include "sources/animedb/BangumiCache.h"
#include "settings/BangumiAccountGroup.h"
#include "settings/SettingForm.h"
#include "welcome/WatchingPanel.h"
#include "welcome/WelcomeWidget.h"

#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <atomic>

namespace {

constexpr int kFlowMs = 30000;
// "少女剣士物語 第2期" on the demo database: its episodes count on from 13 in "sort".
constexpr int kSecondSeason = 302135;
// Collected as 在看 by the demo user from the start.
constexpr int kWatched = 302131;

int episodeId(int subject, int ep) {
    return 1000 + subject * 100 + ep;
}

enum class Mode { Demo, Unavailable, SearchUnavailable, Refused };

QStringList messages;
QMutex messagesMutex;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    QMutexLocker lock(&messagesMutex);
    messages << text;
}

} // namespace

class tst_BangumiAccount : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    std::atomic<Mode> mode{Mode::Demo};
    QMutex timesMutex;
    QVector<qint64> times; // when each request reached the database, ms
    QElapsedTimer clock;

    static bool keyring() { return qEnvironmentVariableIsSet("LUMORA_TEST_KEYRING"); }

    ServedReply answer(const ServedRequest& r) {
        if (r.host == DemoBangumi::apiHost()) {
            {
                QMutexLocker lock(&timesMutex);
                times << clock.elapsed();
            }
            const bool marking = r.method == "PUT" || r.method == "POST" || r.method == "PATCH";
            if (mode == Mode::Unavailable && marking && r.path.startsWith("/v0/users/")) {
                ServedReply reply =
                    ServedReply::text("{\"title\": \"Service Unavailable\"}", "application/json");
                reply.status = 503;
                return reply;
            }
            if (mode == Mode::SearchUnavailable && r.path.startsWith("/v0/search/")) {
                ServedReply reply =
                    ServedReply::text("{\"title\": \"Service Unavailable\"}", "application/json");
                reply.status = 503;
                return reply;
            }
            if (mode == Mode::Refused && !r.header("Authorization").isEmpty()) {
                ServedReply reply = ServedReply::text("{\"title\": \"Unauthorized\"}", "application/json");
                reply.status = 401;
                return reply;
            }
        }
        return DemoSites::handle(r);
    }

    QList<ServedRequest> database(const QByteArray& method = QByteArray(),
                                  const QByteArray& prefix = "/v0/") const {
        QList<ServedRequest> out;
        for (const ServedRequest& r : server->requests())
            if (r.host == DemoBangumi::apiHost() && r.path.startsWith(prefix) &&
                (method.isEmpty() || r.method == method))
                out << r;
        return out;
    }
    int withToken() const {
        int n = 0;
        for (const ServedRequest& r : server->requests())
            n += r.header("Authorization").isEmpty() ? 0 : 1;
        return n;
    }
    void open() {
        h.animeDb = true;
        NetContext net = TestSupport::netVia(*server, 3);
        net.endpoints.BANGUMI_API = QStringLiteral("http://api.bgm.tv");
        h.open(net);
    }
    QString tokenFile() const { return SecretStore::filePath(BangumiAccountController::kSecretKind); }
    // Keeps the demo token as the settings do, through the window.
    void signIn() {
        QTest::mouseClick(h.btnSetting(), Qt::LeftButton);
        SettingForm* form = h.window->settingForm.get();
        QVERIFY(form);
        auto* group = form->findChild<BangumiAccountGroup*>();
        QVERIFY(group);
        QCOMPARE(group->token->echoMode(), QLineEdit::Password);
        group->token->setText(QString::fromLatin1(DemoBangumiUser::token()));
        QTest::mouseClick(group->btnVerify, Qt::LeftButton);
        // The button comes back when this check has answered; a sign-in with a token the keyring
        // already held may show the same line before that.
        QTRY_VERIFY_WITH_TIMEOUT(group->btnVerify->isEnabled(), kFlowMs);
        QCOMPARE(group->status->text(), QStringLiteral("已登录：演示用户"));
        QVERIFY(group->token->text().isEmpty());
        form->close();
    }
    QVector<PendingMark> pending() {
        StoreProbe probe(*h.history());
        return probe.pendingMarks();
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        clock.start();
        server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return answer(r); });
        QVERIFY(server->listen());
        if (!keyring())
            QVERIFY(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(QStringLiteral("missing")));
    }
    void init() {
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(!TestSupport::portableWithDemoRule(*folder).isEmpty());
        DemoBangumiUser::reset();
        server->clearRequests();
        mode = Mode::Demo;
    }
    void cleanup() {
        if (h.mainWindow())
            QVERIFY(h.idle());
        h.close();
        folder.reset();
    }

    // 验证 asks /v0/me and keeps the token (the file here, or the keyring); at the next start it is
    // read back, /v0/me and the 在看 collection are asked with it, and 我的在看 shows them, each
    // with the episodes seen; a start within the hour reads the collection from the cache.
    void tokenKeptAndWatchingAtStart() {
        open();
        signIn();
        if (keyring()) {
            QVERIFY(!QFile::exists(tokenFile()));
        } else {
            QTRY_VERIFY(QFile::exists(tokenFile()));
            QCOMPARE(TestSupport::fileMode(tokenFile()), 0600);
            QTRY_VERIFY(h.console2().join(QLatin1Char('\n')).contains(QStringLiteral("保存在文件")));
        }
        QVERIFY(h.idle());
        h.close();
        // An hour later: the collection kept at sign-in is too old.
        const QString kept = BangumiCache(BangumiCache::defaultFolder())
                                 .watchingPath(QString::fromLatin1(DemoBangumiUser::username()));
        QVERIFY(QFile::remove(kept));

        for (int run = 0; run < 2; ++run) {
            server->clearRequests();
            open();
            WatchingPanel* panel = h.welcomeWidget()->watchingPanel;
            QTRY_VERIFY_WITH_TIMEOUT(panel->btnShow->isVisible(), kFlowMs);
            QTRY_VERIFY(panel->grid->complete());
            QCOMPARE(panel->grid->cards().size(), 3);
            QStringList seen;
            for (AiringCard* card : panel->grid->cards())
                seen << QString::number(card->subject().id) + QLatin1Char(' ') + card->score()->text();
            seen.sort();
            QCOMPARE(seen,
                     (QStringList{QStringLiteral("302131 看过 2 集"), QStringLiteral("302134 看过 0 集"),
                                  QStringLiteral("302142 看过 5 集")}));
            QTest::mouseClick(panel->btnShow, Qt::LeftButton);
            QVERIFY(panel->isVisible());
            QVERIFY(!h.welcomeWidget()->todayPanel->isVisible());
            if (run == 1) {
                // A click searches every source, as a timetable card does.
                AiringCard* card = panel->grid->cards().first();
                const QString name = card->subject().displayName();
                QTest::mouseClick(card, Qt::LeftButton);
                QCOMPARE(h.txtSearchword()->text(), name);
                QVERIFY(h.allSourcesChosen());
            }
            QCOMPARE(database("GET", "/v0/me").size(), 1);
            QCOMPARE(database("GET", "/v0/users/lumora_demo/collections").size(), run == 0 ? 1 : 0);
            if (run == 0) {
                const ServedRequest r = database("GET", "/v0/users/lumora_demo/collections").first();
                QCOMPARE(r.queryValue("subject_type"), QByteArray("2"));
                QCOMPARE(r.queryValue("type"), QByteArray("3"));
                QCOMPARE(r.queryValue("limit"), QByteArray("50"));
            }
            // The token goes to the user API alone: never to the calendar, a picture or a site.
            for (const ServedRequest& r : server->requests()) {
                const bool user = r.host == DemoBangumi::apiHost() && r.path.startsWith("/v0/");
                QCOMPARE(r.header("Authorization").isEmpty(), !user || r.path == "/v0/episodes");
                if (user && r.path != "/v0/episodes")
                    QCOMPARE(r.header("Authorization"), "Bearer " + DemoBangumiUser::token());
            }
            QVERIFY(h.idle());
            h.close();
        }
    }

    // The token is in no file but its own (no settings, no database, no cache), in no log or
    // console line; 退出 forgets it.
    void tokenNowhereElse() {
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        QLoggingCategory::setFilterRules(QStringLiteral("lumora.*=true"));
        open();
        signIn();
        QVERIFY(h.idle());
        h.bangumiAccount()->marks()->markWatched(kWatched, 3);
        QTRY_VERIFY_WITH_TIMEOUT(!database("PUT").isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        const QByteArray token = DemoBangumiUser::token();
        QDirIterator files(folder->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path == tokenFile())
                continue;
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(token), qPrintable(path));
        }
        for (const QString& line : h.console1() + h.console2())
            QVERIFY2(!line.contains(QString::fromLatin1(token)), qPrintable(line));
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        {
            QMutexLocker lock(&messagesMutex);
            for (const QString& m : qAsConst(messages))
                QVERIFY2(!m.contains(QString::fromLatin1(token)), qPrintable(m));
        }

        QTest::mouseClick(h.btnSetting(), Qt::LeftButton);
        auto* group = h.window->settingForm->findChild<BangumiAccountGroup*>();
        QTest::mouseClick(group->btnSignOut, Qt::LeftButton);
        QTRY_COMPARE(group->status->text(), QStringLiteral("已退出，令牌已删除"));
        QVERIFY(!QFile::exists(tokenFile()));
        QVERIFY(!h.welcomeWidget()->watchingPanel->btnShow->isVisible());
        if (keyring()) {
            QProcess lookup;
            lookup.start(QStringLiteral("secret-tool"),
                         {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("lumora"),
                          QStringLiteral("kind"), BangumiAccountController::kSecretKind});
            QVERIFY(lookup.waitForFinished(20000));
            QVERIFY(lookup.readAllStandardOutput().isEmpty());
        }
    }

    // An episode watched to its end is found by its number in this subject: the second season's
    // first episode is ep 1 (sort 13), also when the source counts on from the first season; a subject
    // the user has not collected is collected as 在看 first, one already collected is not.
    void finishedEpisodeMarked_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("subject");
        QTest::addColumn<int>("ep");
        QTest::addColumn<bool>("collectsFirst");
        QTest::newRow("second season by ep") << QStringLiteral("少女剑士物语 第二季")
                                             << QStringLiteral("第01集") << kSecondSeason << 1 << true;
        QTest::newRow("source counts on") << QStringLiteral("少女剑士物语 第二季") << QStringLiteral("第13集")
                                          << kSecondSeason << 1 << true;
        QTest::newRow("collected already")
            << QStringLiteral("星屑少女的旅途") << QStringLiteral("第03集") << kWatched << 3 << false;
    }
    void finishedEpisodeMarked() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QFETCH(int, subject);
        QFETCH(int, ep);
        QFETCH(bool, collectsFirst);
        open();
        signIn();
        QVERIFY(h.idle());
        server->clearRequests();
        h.bangumiAccount()->marks()->markFinished(title, QString(), name, 1);
        QTRY_COMPARE_WITH_TIMEOUT(database("PUT").size(), 1, kFlowMs);
        const ServedRequest put = database("PUT").first();
        QCOMPARE(
            put.path,
            QStringLiteral("/v0/users/-/collections/-/episodes/%1").arg(episodeId(subject, ep)).toLatin1());
        QCOMPARE(put.body, QByteArray("{\"type\":2}"));
        const QList<ServedRequest> posts = database("POST", "/v0/users/");
        QCOMPARE(posts.size(), collectsFirst ? 1 : 0);
        if (collectsFirst) {
            QCOMPARE(posts.first().path,
                     QStringLiteral("/v0/users/-/collections/%1").arg(subject).toLatin1());
            QCOMPARE(posts.first().body, QByteArray("{\"type\":3}"));
        }
        // Taken: nothing waits in the store.
        QTRY_VERIFY(pending().isEmpty());
        // The subject's episodes were read once, and are not again for another episode.
        h.bangumiAccount()->marks()->markFinished(title, QString(), QStringLiteral("第02集"), 2);
        QTRY_COMPARE_WITH_TIMEOUT(database("PUT").size(), 2, kFlowMs);
        QCOMPARE(database("GET", "/v0/episodes").size(), 1);
        // The switch "同步观看进度" off: nothing more is marked.
        h.bangumiAccount()->marks()->setSyncing(false);
        h.bangumiAccount()->marks()->markFinished(title, QString(), QStringLiteral("第04集"), 4);
        QVERIFY(h.idle());
        h.bangumiAccount()->marks()->setSyncing(true);
        // Marks go in order: once the next one is taken and none waits, one made while off would
        // have gone before it.
        h.bangumiAccount()->marks()->markFinished(title, QString(), QStringLiteral("第03集"), 3);
        QTRY_VERIFY_WITH_TIMEOUT(database("PUT").size() >= 3 && pending().isEmpty(), kFlowMs);
        QCOMPARE(database("PUT").size(), 3);
    }

    // A mark the database does not take (503) waits in the store, survives a restart, and goes at the
    // next start, in order; so does an episode watched whose subject could not be looked up then (the
    // search unanswered), which is looked up when it goes.
    void unavailableMarkKeptOverRestart_data() {
        QTest::addColumn<bool>("searchFails");
        QTest::newRow("mark refused") << false;
        QTest::newRow("search unanswered") << true;
    }
    void unavailableMarkKeptOverRestart() {
        QFETCH(bool, searchFails);
        open();
        signIn();
        QVERIFY(h.idle());
        server->clearRequests();
        mode = searchFails ? Mode::SearchUnavailable : Mode::Unavailable;
        BangumiMarks* marks = h.bangumiAccount()->marks();
        if (searchFails)
            marks->markFinished(QStringLiteral("少女剑士物语 第二季"), QString(), QStringLiteral("第13集"),
                                1);
        else
            marks->markWatched(kWatched, 4);
        marks->markWatched(kWatched, 5);
        QTRY_COMPARE(pending().size(), 2);
        if (searchFails)
            QTRY_VERIFY_WITH_TIMEOUT(!database("POST", "/v0/search/").isEmpty(), kFlowMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!database("PUT").isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        // The second waits behind the first.
        for (const ServedRequest& put : database("PUT"))
            QCOMPARE(put.path, QStringLiteral("/v0/users/-/collections/-/episodes/%1")
                                   .arg(episodeId(kWatched, 4))
                                   .toLatin1());
        if (searchFails)
            QVERIFY(database("PUT").isEmpty());
        const QString said = h.console2().join(QLatin1Char('\n'));
        QVERIFY2(!said.contains(QStringLiteral("已放弃")) && !said.contains(QStringLiteral("没有同步")),
                 qPrintable(said));
        h.close();

        mode = Mode::Demo;
        server->clearRequests();
        open();
        QTRY_COMPARE_WITH_TIMEOUT(database("PUT").size(), 2, kFlowMs);
        const int first = searchFails ? episodeId(kSecondSeason, 1) : episodeId(kWatched, 4);
        QCOMPARE(database("PUT").at(0).path,
                 QStringLiteral("/v0/users/-/collections/-/episodes/%1").arg(first).toLatin1());
        QCOMPARE(
            database("PUT").at(1).path,
            QStringLiteral("/v0/users/-/collections/-/episodes/%1").arg(episodeId(kWatched, 5)).toLatin1());
        QTRY_VERIFY(pending().isEmpty());
    }

    // A refused token is said once, and nothing more is asked with it: neither the marks nor a
    // second look; the marks wait.
    void refusedTokenSaidOnce() {
        open();
        signIn();
        QVERIFY(h.idle());
        h.close();
        mode = Mode::Refused;
        server->clearRequests();
        open();
        const QString line = QStringLiteral("Bangumi 令牌无效或已过期，请在设置中重新填写");
        QTRY_VERIFY_WITH_TIMEOUT(h.console2().join(QLatin1Char('\n')).contains(line), kFlowMs);
        QVERIFY(h.idle());
        const int asked = withToken();
        QCOMPARE(asked, 1);
        h.bangumiAccount()->marks()->markWatched(kWatched, 6);
        h.bangumiAccount()->marks()->setCollection(kWatched, 2);
        QTRY_COMPARE(pending().size(), 2);
        QVERIFY(h.idle());
        // Only shows that nothing more is asked: no answer would tell.
        QTest::qWait(300);
        QCOMPARE(withToken(), asked);
        QCOMPARE(h.console2().filter(line).size(), 1);
        QVERIFY(!h.welcomeWidget()->watchingPanel->btnShow->isVisible());
    }

    // The series page, once matched: the state as a selector with 未收藏 only while not collected; a
    // change is sent; episodes marked on the database show on the buttons; the menu marks one.
    void seriesPageState() {
        open();
        signIn();
        QVERIFY(h.idle());
        SeriesAccount* page = h.seriesAccount();
        page->showSubject(kSecondSeason);
        QComboBox* selector = page->selector();
        QTRY_VERIFY_WITH_TIMEOUT(selector->isVisibleTo(selector->parentWidget()), kFlowMs);
        QCOMPARE(selector->currentText(), QStringLiteral("未收藏"));
        QCOMPARE(selector->count(), 6);
        server->clearRequests();
        selector->setCurrentIndex(selector->findText(QStringLiteral("想看")));
        emit selector->activated(selector->currentIndex());
        QTRY_COMPARE_WITH_TIMEOUT(database("POST", "/v0/users/").size(), 1, kFlowMs);
        QCOMPARE(database("POST", "/v0/users/").first().body, QByteArray("{\"type\":1}"));
        QCOMPARE(selector->count(), 5);
        QCOMPARE(selector->currentText(), QStringLiteral("想看"));

        // Marked elsewhere: episodes 1 and 2 of the collected subject.
        h.bangumiAccount()->marks()->markEpisode(kWatched, episodeId(kWatched, 1), 2);
        h.bangumiAccount()->marks()->markEpisode(kWatched, episodeId(kWatched, 2), 2);
        QTRY_COMPARE_WITH_TIMEOUT(database("PUT").size(), 2, kFlowMs);
        QVERIFY(h.idle());
        QVector<QPointer<EpisodeButton>> buttons;
        QWidget list;
        for (int i = 0; i < 3; ++i)
            buttons << new EpisodeButton(QStringLiteral("第0%1集").arg(i + 1), &list);
        page->setButtons(buttons,
                         {QStringLiteral("第01集"), QStringLiteral("第02集"), QStringLiteral("第03集")});
        page->showSubject(kWatched);
        QTRY_COMPARE_WITH_TIMEOUT(buttons[1]->watched(), 1.0, kFlowMs);
        QCOMPARE(buttons[0]->watched(), 1.0);
        QCOMPARE(buttons[2]->watched(), -1.0);
        QCOMPARE(selector->currentText(), QStringLiteral("在看"));
    }

    // The second season watched on another source that numbers on from the first (第13集): once the
    // series page matches the subject, its episode list makes that source's 13 this one's 1.
    void episodeListJoinsNumberings() {
        open();
        signIn();
        QVERIFY(h.idle());
        const QString title = QStringLiteral("少女剑士物语 第二季");
        HistorySeries elsewhere;
        elsewhere.rule = QStringLiteral("乙站");
        elsewhere.item.url = QStringLiteral("http://yi.example/d/7");
        elsewhere.item.title = title;
        elsewhere.firstNumber = 13;
        HistoryEpisode finished;
        finished.name = QStringLiteral("第13集");
        finished.index = 1;
        h.history()->recordPlay(elsewhere, finished);
        h.history()->savePosition({0, elsewhere.item.url, finished.name, elsewhere.rule}, 1400, 1400, true);

        h.choose(QStringLiteral("演示三站"));
        h.search(QStringLiteral("少女剑士物语"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(h.idle());
        const auto it = std::find_if(h.results().begin(), h.results().end(),
                                     [&](const SearchItem& i) { return i.title == title; });
        QVERIFY(it != h.results().end());
        h.openSeries(*it);
        QTRY_VERIFY_WITH_TIMEOUT(h.episodeButtons().size() >= 2, kFlowMs);
        QTRY_COMPARE_WITH_TIMEOUT(h.episodeButtons()[0]->watched(), 1.0, kFlowMs);
        QVERIFY(h.idle());
        QCOMPARE(h.episodeButtons()[1]->watched(), -1.0);
        QCOMPARE(database("GET", "/v0/episodes").size(), 1);
    }

    // Never more than two requests to the database in one second, whatever the account asks.
    void pacingSeenAtServer() {
        {
            QMutexLocker lock(&timesMutex);
            times.clear();
        }
        open();
        signIn();
        for (int n = 1; n <= 4; ++n)
            h.bangumiAccount()->marks()->markWatched(kWatched, n);
        QTRY_COMPARE_WITH_TIMEOUT(database("PUT").size(), 4, kFlowMs);
        QVERIFY(h.idle());
        QMutexLocker lock(&timesMutex);
        QVERIFY(times.size() >= 8);
        // Spaced a second apart as they start, two at once at most: any three span most of a second.
        for (int i = 2; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 2) >= 900,
                     qPrintable(QStringLiteral("%1 ms").arg(times.at(i) - times.at(i - 2))));
    }
};

LUMORA_GUI_TEST_MAIN(tst_BangumiAccount)
#include "tst_bangumiaccount.moc"
