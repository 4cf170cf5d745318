#include "DemoSites.h"
#include "about/UpdateForm.h"
#include "jobs/Worker.h"
#include "WindowHarness.h"
#include "net/HttpClient.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>

// The check two seconds after start, against a release-notes page on loopback.
namespace {

// The demo speaks plain HTTP, so the page is asked for without TLS.
const QString kPageUrl = QStringLiteral("http://lumora.example.org/releases.html");

NetContext netFor(const LoopbackServer& server, long stallSeconds = 2, long totalSeconds = 20) {
    NetContext net = TestSupport::netVia(server, stallSeconds, totalSeconds);
    net.endpoints.UPDATE_PAGE_URL = kPageUrl;
    return net;
}

int pageRequests(const LoopbackServer& server) {
    int n = 0;
    for (const ServedRequest& r : server.requests())
        n += r.host == "lumora.example.org";
    return n;
}

// The notices the user can see.
QList<UpdateForm*> shownNotices() {
    QList<UpdateForm*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<UpdateForm*>(w); form && form->isVisible())
            shown << form;
    return shown;
}

ServedReply page(const QByteArray& heading) {
    return ServedReply::text("<html><body>\n<h3 id=\"v\">" + heading + "</h3>\n</body></html>",
                             "text/html; charset=utf-8");
}

} // namespace

// Stands in for the browser: records what the program asks it to open.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class tst_UpdateCheck : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    TestSupport::WindowHarness h;
    BrowserRecorder browser;

    // beforeShown runs before any event is handled: the check's timer may already have fired once
    // the window is exposed on a busy machine.
    void openWindow(const NetContext& net, bool checkUpdate, const std::function<void()>& beforeShown = {}) {
        h.checkUpdate = checkUpdate;
        h.open(net);
        if (beforeShown)
            beforeShown();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
    // The check ended and whatever it handed back has been shown.
    void settle(TestSupport::WindowHarness& harness) {
        QVERIFY(harness.idle());
        // The answer reaches the window through one more queued call; this only shows nothing follows.
        QTest::qWait(100);
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    void cleanup() {
        if (h.window)
            QVERIFY(h.idle());
        h.close();
        QTRY_COMPARE(Worker::count(), 0);
        QVERIFY(shownNotices().isEmpty());
        browser.opened.clear();
    }

    void noticeFollowsTheHeading_data() {
        QTest::addColumn<QByteArray>("heading"); // empty: the demo's own page
        QTest::addColumn<bool>("notice");
        QTest::newRow("demo page names a newer version") << QByteArray() << true;
        QTest::newRow("older version") << QByteArray("V1.1.0 正式版") << true;
        QTest::newRow("our version with blanks around") << QByteArray("  V1.2.0 正式版  ") << false;
    }
    void noticeFollowsTheHeading() {
        QFETCH(QByteArray, heading);
        QFETCH(bool, notice);
        LoopbackServer server([heading](const ServedRequest& r) {
            return heading.isEmpty() ? DemoSites::handle(r) : page(heading);
        });
        QVERIFY(server.listen());
        bool scheduled = false;
        int early = -1;
        openWindow(netFor(server), true, [&] {
            scheduled = h.updateCheckScheduled();
            early = pageRequests(server);
        });
        QVERIFY(scheduled);
        QCOMPARE(early, 0);
        const QString console1 = h.consoleView(1)->toPlainText();
        const QString console2 = h.consoleView(2)->toPlainText();
        if (notice) {
            QTRY_COMPARE_WITH_TIMEOUT(shownNotices().size(), 1, 15000);
            UpdateForm* form = shownNotices().first();
            QCOMPARE(form, h.window->updateForm.get());
            QCOMPARE(form->updateForm.label->text(), QStringLiteral("貌似有新版本了"));
            QCOMPARE(form->windowTitle(), QStringLiteral("版本更新"));
            QCOMPARE(form->minimumSize(), QSize(240, 100));
            QCOMPARE(form->maximumSize(), QSize(240, 100));
            QVERIFY(form->isWindow());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(pageRequests(server), 1, 15000);
        }
        settle(h);
        QCOMPARE(shownNotices().size(), notice ? 1 : 0);
        QCOMPARE(h.window->updateForm != nullptr, notice);
        // Nothing on the consoles either way.
        QCOMPARE(h.consoleView(1)->toPlainText(), console1);
        QCOMPARE(h.consoleView(2)->toPlainText(), console2);

        // Once per run, whatever asks again.
        h.startUpdateCheck();
        QVERIFY(!h.isRunning(_MainForm::Job::UpdateCheck));
        settle(h);
        QCOMPARE(pageRequests(server), 1);
        QCOMPARE(server.requests().first().target, kPageUrl.toUtf8());
    }

    void noticeButtonsOpenTheirPages() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        openWindow(netFor(server), true);
        QTRY_COMPARE_WITH_TIMEOUT(shownNotices().size(), 1, 15000);
        UpdateForm* form = shownNotices().first();
        QTest::mouseClick(form->updateForm.btnGet, Qt::LeftButton);
        QTest::mouseClick(form->updateForm.btnMore, Qt::LeftButton);
        QCOMPARE(browser.opened, (QList<QUrl>{QUrl(Endpoints::current().DOWNLOAD_LINK),
                                              QUrl(Endpoints::current().TUTORIAL)}));
        // The tutorial, not the release notes.
        QVERIFY(browser.opened.last() != QUrl(kPageUrl));
        QVERIFY(form->isVisible());
    }

    void offAtStartMeansNoCheckThisRun() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        openWindow(netFor(server), false);
        QVERIFY(!h.updateCheckScheduled());
        // The user turns the check on later: a second window, opened now with the check on, is the
        // witness that the first one's two seconds have long passed.
        TestSupport::WindowHarness witness;
        witness.checkUpdate = true;
        witness.open(netFor(server));
        QVERIFY(h.window->config->checkUpdate);
        QTRY_COMPARE_WITH_TIMEOUT(shownNotices().size(), 1, 15000);
        QCOMPARE(shownNotices().first(), witness.window->updateForm.get());
        settle(witness);
        settle(h);
        QCOMPARE(pageRequests(server), 1);
        QVERIFY(!h.window->updateForm);
        QVERIFY(!h.updateCheckScheduled());
        QVERIFY(!h.isRunning(_MainForm::Job::UpdateCheck));
        witness.close();
    }

    void closingWhileTheCheckWaitsLeavesNoWorker() {
        LoopbackServer server([](const ServedRequest&) {
            ServedReply r;
            r.stall = true;
            return r;
        });
        QVERIFY(server.listen());
        // Limits far beyond the waits below: only the closing ends the transfer in time.
        openWindow(netFor(server, 60, 120), true);
        QTRY_COMPARE_WITH_TIMEOUT(pageRequests(server), 1, 15000);
        QVERIFY(h.isRunning(_MainForm::Job::UpdateCheck));
        h.close();
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 5000);
        QVERIFY(shownNotices().isEmpty());
    }
};

LUMORA_GUI_TEST_MAIN(tst_UpdateCheck)
#include "tst_updatecheck.moc"
