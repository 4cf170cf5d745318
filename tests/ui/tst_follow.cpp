#include "base/Configuration.h"
#include "follow/FollowController.h"
#include "FullDisk.h"
#include "follow/FollowForm.h"
#include "Site1Fixture.h"
#include "StoreProbe.h"
#include "base/UserPaths.h"
#include "PortableFolder.h"
#include "WindowHarness.h"
#include "follow/FollowListModel.h"
#include "welcome/WelcomeWidget.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QScopeGuard>
#include <QtTest>

namespace {
// What the user sees in row of the 追番 window.
QString shown(FollowForm* form, int row, int role) {
    return form->model()->index(row).data(role).toString();
}
int rows(FollowForm* form) {
    return form->model()->rowCount();
}

QStringList names(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("第%1集").arg(i);
    return out;
}
} // namespace

// Entered before main, while the process has one thread.
static TestSupport::FullDisk fullDisk;

// Following as the user meets it: the detail page's toggle, the 追番 window with its badges, the
// welcome page's count, the check on demand and at start, and a window closed during a check.
class tst_Follow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<Site1Fixture> site;
    TestSupport::WindowHarness h;

    QString dbPath() const { return folder->path() + QStringLiteral("/user data/lumora.db"); }

    void openWindow(long stallSeconds = 5) { h.open(site->server(), stallSeconds); }
    void openSeries(int id, int episodes) {
        h.openSeries(*site, id, names(episodes), QStringLiteral("追番测试%1").arg(id));
        QTRY_COMPARE(h.episodeButtons().size(), episodes);
        QTRY_VERIFY(h.btnFollowSeries()->isEnabled());
    }
    void follow(int id, int episodes) {
        openSeries(id, episodes);
        QTRY_COMPARE(h.btnFollowSeries()->text(), QStringLiteral("追番"));
        QTest::mouseClick(h.btnFollowSeries(), Qt::LeftButton);
        QVERIFY(h.btnFollowSeries()->isChecked());
        QCOMPARE(h.btnFollowSeries()->text(), QStringLiteral("已追番"));
    }
    FollowForm* openFollowWindow() {
        QTest::mouseClick(h.btnFollow(), Qt::LeftButton);
        auto* form = h.window->findChild<FollowForm*>();
        if (!form) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<FollowForm*>(w))
                    form = f;
        }
        return form && form->isVisible() ? form : nullptr;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(TestSupport::makePortable(*folder));
    }
    void init() {
        site = std::make_unique<Site1Fixture>();
        h.checkFollows = false;
    }
    void cleanup() {
        if (h.window) {
            QTRY_VERIFY_WITH_TIMEOUT(!h.follows()->isChecking(), 30000);
            QVERIFY(h.idle());
            h.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
        site.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));
    }

    // Follow → the window lists it → new episodes found on demand → badge, count and welcome line →
    // opening it clears the badge → unfollow from the window.
    void followCheckOpenUnfollow() {
        openWindow();
        QVERIFY(!h.btnFollowSeries()->isEnabled()); // nothing to follow before a series is shown
        follow(9, 3);
        FollowForm* form = openFollowWindow();
        QVERIFY(form);
        QTRY_COMPARE(rows(form), 1);
        QVERIFY(shown(form, 0, FollowListModel::CountRole).startsWith(QStringLiteral("更新至 第3集")));
        QCOMPARE(shown(form, 0, FollowListModel::BadgeRole), QString());

        site->setSeries(9, {names(5), 0, false});
        QTest::mouseClick(form->btnCheck, Qt::LeftButton);
        QTRY_VERIFY(!form->btnCheck->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(form->btnCheck->isEnabled(), 30000);
        QCOMPARE(form->lblStatus->text(), QStringLiteral("检查完毕：1部有新集数，0部检查失败"));
        QTRY_VERIFY(h.console2().contains(QStringLiteral("追番更新：1部有新集数，0部检查失败")));
        QTRY_COMPARE(rows(form), 1);
        QTRY_COMPARE(shown(form, 0, FollowListModel::BadgeRole), QStringLiteral("+2"));
        QVERIFY(shown(form, 0, FollowListModel::CountRole).startsWith(QStringLiteral("更新至 第5集")));
        QCOMPARE(h.welcomeWidget()->followNews->text(), QStringLiteral("追番：1部有新集数"));
        QVERIFY(!h.welcomeWidget()->followNews->isHidden());
        // The current page was left alone by the check.
        QCOMPARE(h.episodeButtons().size(), 3);

        // A click opens it through its own interface; seen now, the badge goes.
        QTest::mouseClick(form->list->viewport(), Qt::LeftButton, {},
                          form->list->visualRect(form->model()->index(0)).center());
        QTRY_COMPARE(h.episodeButtons().size(), 5);
        QTRY_VERIFY(h.btnFollowSeries()->isChecked());
        QTRY_COMPARE(shown(form, 0, FollowListModel::BadgeRole), QString());
        QTRY_VERIFY(h.welcomeWidget()->followNews->isHidden());

        QTest::mouseClick(form->list->viewport(), Qt::LeftButton, {}, form->unfollowRect(0).center());
        QTRY_COMPARE(rows(form), 0);
        QVERIFY(!h.btnFollowSeries()->isChecked());
        QCOMPARE(h.btnFollowSeries()->text(), QStringLiteral("追番"));
        StoreProbe probe(*h.history());
        QVERIFY(probe.follows().isEmpty());
    }

    // On a full disk the toggle does not claim a follow that was not stored; with room again the next
    // click is stored, in the same run.
    void followOnAFullDisk() {
        if (!fullDisk.available())
            QSKIP(qPrintable(fullDisk.whyNot()));
        QVERIFY(fullDisk.mount(folder->path() + QStringLiteral("/user data"), 4 * 1024 * 1024));
        const auto unmount = qScopeGuard([] { fullDisk.unmount(); });
        openWindow();
        openSeries(9, 3);
        QTRY_COMPARE(h.btnFollowSeries()->text(), QStringLiteral("追番"));
        StoreProbe probe(*h.history());
        QVERIFY(probe.follows().isEmpty()); // the database is made while there is room

        QVERIFY(fullDisk.fill());
        QTest::mouseClick(h.btnFollowSeries(), Qt::LeftButton);
        QTRY_COMPARE(h.btnFollowSeries()->text(), QStringLiteral("追番"));
        QVERIFY(!h.btnFollowSeries()->isChecked());
        QTRY_VERIFY(h.console2().contains(QStringLiteral("磁盘空间不足，本次观看记录未能保存。")));
        QVERIFY(h.history()->isAvailable());

        fullDisk.release();
        QTest::mouseClick(h.btnFollowSeries(), Qt::LeftButton);
        QCOMPARE(probe.follows().size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(h.btnFollowSeries()->text(), QStringLiteral("已追番"));
        QCOMPARE(h.console2().filter(QStringLiteral("本次观看记录未能保存")).size(), 1);
        QVERIFY(h.idle());
        h.close();
    }

    // With the window open, a follow toggled on a series' page adds or removes its one row; the other
    // rows stay as they are (a reset would rebuild all of them).
    void aToggleChangesOneRow() {
        openWindow();
        follow(9, 3);
        follow(10, 2);
        FollowForm* form = openFollowWindow();
        QVERIFY(form);
        QTRY_COMPARE(rows(form), 2);
        QSignalSpy resets(form->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(form->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(form->model(), &QAbstractItemModel::rowsRemoved);
        follow(11, 4);
        QTRY_COMPARE(rows(form), 3);
        QCOMPARE(inserted.size(), 1);
        QTest::mouseClick(h.btnFollowSeries(), Qt::LeftButton);
        QTRY_COMPARE(rows(form), 2);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(resets.size(), 0);
        QStringList titles;
        for (int row = 0; row < rows(form); ++row)
            titles << shown(form, row, Qt::DisplayRole);
        titles.sort();
        QCOMPARE(titles, QStringList({QStringLiteral("追番测试10"), QStringLiteral("追番测试9")}));
    }

    // One failing series: the others still end, the summary counts it, the row says why on hover,
    // and the count the user knew stays.
    void aFailureStopsNothing() {
        openWindow();
        follow(9, 3);
        follow(10, 2);
        follow(11, 4);
        site->setSeries(9, {names(4), 0, false});
        site->removeSeries(10);
        FollowForm* form = openFollowWindow();
        QVERIFY(form);
        QTRY_COMPARE(rows(form), 3);
        QTest::mouseClick(form->btnCheck, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h.console2().contains(QStringLiteral("追番更新：1部有新集数，1部检查失败")),
                                 60000);
        QTRY_VERIFY(form->btnCheck->isEnabled());
        QTRY_COMPARE(rows(form), 3);
        StoreProbe probe(*h.history());
        const QVector<FollowEntry> stored = probe.follows();
        QCOMPARE(stored.size(), 3);
        for (int row = 0; row < stored.size(); ++row) {
            const FollowEntry& e = stored[row];
            if (e.item.url == Site1Fixture::seriesUrl(10)) {
                QCOMPARE(e.count, 2);
                QVERIFY(!e.failure.isEmpty());
                QTRY_VERIFY(shown(form, row, Qt::ToolTipRole).startsWith(QStringLiteral("检查失败：")));
                QVERIFY(shown(form, row, FollowListModel::CountRole).endsWith(QStringLiteral("　检查失败")));
            } else {
                QVERIFY(e.failure.isEmpty());
                QCOMPARE(e.count, e.item.url == Site1Fixture::seriesUrl(9) ? 4 : 4);
            }
        }
        // The series with new episodes comes first.
        QCOMPARE(stored[0].item.url, Site1Fixture::seriesUrl(9));
    }

    // With the switch on, the check runs by itself after start and the welcome page counts the result;
    // with it off, nothing is asked.
    void checkAtStart() {
        openWindow();
        follow(9, 3);
        QCOMPARE(StoreProbe(*h.history()).follows().size(), 1);
        QVERIFY(h.idle());
        h.close();
        site->setSeries(9, {names(6), 0, false});
        site->server().clearRequests();

        h.checkFollows = false;
        openWindow();
        QTRY_VERIFY(h.welcomeWidget()->followNews->isHidden());
        QTest::qWait(_MainForm::kFollowCheckDelayMs + 500); // only shows that nothing more happens
        QCOMPARE(site->server().requests().size(), 0);
        h.close();

        h.checkFollows = true;
        openWindow();
        QTRY_VERIFY2_WITH_TIMEOUT(h.console2().contains(QStringLiteral("追番更新：1部有新集数，0部检查失败")),
                                  qPrintable(h.console2().join(QLatin1Char('|'))), 30000);
        QTRY_COMPARE(h.welcomeWidget()->followNews->text(), QStringLiteral("追番：1部有新集数"));
        QVERIFY(!h.welcomeWidget()->followNews->isHidden());
        QCOMPARE(h.page(), TestSupport::Page::Welcome); // the welcome page stayed
    }

    // Closing during a check cancels it and waits for nothing.
    void closingCancelsTheCheck() {
        // No limit ends a series page in the waits below: only the cancel does.
        openWindow(120);
        for (int id = 20; id < 26; ++id)
            follow(id, 2);
        for (int id = 20; id < 26; ++id)
            site->setSeries(id, {names(2), 60000, false}); // series pages that take a minute
        QVERIFY(h.idle());
        site->server().clearRequests();
        QVERIFY(h.follows()->check());
        QTRY_VERIFY(h.follows()->isChecking());
        const auto checkSent = [this] {
            for (const ServedRequest& r : site->server().requests())
                if (r.path.startsWith("/acg/2"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(checkSent(), 30000);
        QElapsedTimer closing;
        closing.start();
        h.close();
        // Far below the minute the series pages take to answer.
        QVERIFY2(closing.elapsed() < 20000, qPrintable(QString::number(closing.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
    }
};

LUMORA_GUI_TEST_MAIN(tst_Follow)
#include "tst_follow.moc"
