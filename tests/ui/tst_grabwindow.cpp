#include "Site1Fixture.h"
#include "sources/DownloadList.h"
#include "jobs/Worker.h"
#include "WindowHarness.h"

#include <QtTest>

// The link grab from the window: one at a time, the refusal on console 1, play-next against the
// new names, and a window that closes during a grab.
class tst_GrabWindow : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<TestSupport::RecordingPlayer> player;
    std::unique_ptr<Site1Fixture> site;
    TestSupport::WindowHarness h;

    // The names the system knows this process's threads by.
    static QStringList threadNames() {
        QStringList names;
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (comm.open(QIODevice::ReadOnly))
                names << QString::fromUtf8(comm.readAll()).trimmed();
        }
        return names;
    }
    QString listPath() const { return DownloadList::pathIn(home.path() + QStringLiteral("/Desktop")); }
    void openSeries(const QStringList& names) {
        h.openSeries(*site, 9, names, QStringLiteral("抓取测试"));
        QTRY_COMPARE(h.episodes().size(), names.size());
        QVERIFY(h.idle());
        QTRY_VERIFY(h.btnGetAllLinks()->isEnabled());
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        QVERIFY(!TestSupport::useTemporaryHome(home.path()).isEmpty());
        folder = std::make_unique<TestSupport::WorkingFolder>();
        player = std::make_unique<TestSupport::RecordingPlayer>(*folder);
    }
    void init() {
        player->clear();
        site = std::make_unique<Site1Fixture>();
        h.open(site->server());
    }
    void cleanup() {
        QVERIFY(h.idle());
        // Launchers too: a stand-in player still running would record into the next test.
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 30000);
        h.close();
        site.reset();
    }

    void grabFromTheWindow() {
        openSeries({QStringLiteral("第01集"), QStringLiteral("第02集")});
        const int console1 = h.console1().size();
        QTest::mouseClick(h.btnGetAllLinks(), Qt::LeftButton);
        QVERIFY(h.isGrabbing());
        QTest::mouseClick(h.btnGetAllLinks(), Qt::LeftButton);
        QCOMPARE(h.console1().mid(console1), QStringList{QStringLiteral("正在抓取链接中！请稍后再试！")});
        QTRY_VERIFY_WITH_TIMEOUT(!h.isGrabbing(), 20000);
        QTRY_COMPARE(h.console2().last(),
                     QStringLiteral("以保存至 ") + home.path() + QStringLiteral("/Desktop\\download.txt"));
        QFile list(listPath());
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.readAll().count("\r\n"), 2);
        // The window's own table carries the new names; the buttons keep theirs.
        QCOMPARE(h.episodes().value(1).first, QStringLiteral("第1集"));
        QCOMPARE(qobject_cast<QPushButton*>(h.gridBtns()->itemAtPosition(0, 1)->widget())->text(),
                 QStringLiteral("第02集"));
        // Play-next compares against the new names: "第02集" matches none of them, so episode 1 plays.
        QTest::mouseClick(qobject_cast<QPushButton*>(h.gridBtns()->itemAtPosition(0, 1)->widget()),
                          Qt::LeftButton);
        QTRY_COMPARE(player->played().size(), 1);
        QTest::mouseClick(h.btnNext(), Qt::LeftButton);
        QTRY_COMPARE(player->played().size(), 2);
        QCOMPARE(player->played().last(),
                 QStringLiteral("1|") + Site1Fixture::videoFor(QStringLiteral("s9e1.mp4")));
    }

    // A resolver that hangs at episode 3: the request limit ends the grab there, the first two lines
    // stay, no closing line is written, and the next grab is taken.
    void resolverHangsAtEpisodeThree() {
        openSeries({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        site->setResolverDelay("s9e3.mp4", 600000);
        h.getAllLinks();
        // Held at episode 3 for seconds: long enough to see the system name its thread.
        QTRY_VERIFY(threadNames().contains(QStringLiteral("getLinks")));
        QTRY_VERIFY_WITH_TIMEOUT(!h.isGrabbing(), 30000);
        QFile list(listPath());
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray bytes = list.readAll();
        QCOMPARE(bytes.count("\r\n"), 2);
        QVERIFY(bytes.startsWith("a@"));
        QVERIFY(!h.console2().contains(QStringLiteral("抓取完成！")));
        QCOMPARE(h.console2().last(), QStringLiteral("【b】"));
        h.getAllLinks();
        QVERIFY(h.isGrabbing());
        h.close(); // cancels it
        h.open(site->server());
    }

    // Closing the window cancels the grab in its pauses; nothing waits on it.
    void closingDuringAGrab() {
        QStringList names;
        for (int i = 1; i <= 30; ++i)
            names << QStringLiteral("第%1集").arg(i);
        openSeries(names);
        h.getAllLinks();
        QTRY_VERIFY(
            h.console2().contains(QStringLiteral("【提示】在未出现成功提示之前最好不要离开此页面！")));
        h.close();
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 10000);
        h.open(site->server());
    }
};

LUMORA_GUI_TEST_MAIN(tst_GrabWindow)
#include "tst_grabwindow.moc"
