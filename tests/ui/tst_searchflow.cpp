#include "DemoSites.h"
#include "LoopbackServer.h"
#include "WindowHarness.h"
#include "search/SearchBarWidget.h"
#include "net/HttpClient.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtTest>

namespace {

QStringList captured;
void capture(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
    if (QByteArray(ctx.category).startsWith("lumora.console"))
        captured << QString::fromLatin1(ctx.category) + QLatin1Char(' ') + msg;
}
} // namespace

class tst_SearchFlow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    TestSupport::WindowHarness h;

    void makeWindow(const LoopbackServer& server) { makeWindow(TestSupport::netVia(server, 1)); }
    void makeWindow(NetContext net) {
        net.http.page.maxBodyBytes = 1 << 20;
        h.open(net);
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
    void waitIdle() { QVERIFY(h.idle()); }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
    }
    void cleanup() {
        if (h.window)
            waitIdle();
        h.close();
    }

    void searchThroughDemoSites() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        makeWindow(server);
        QCOMPARE(h.page(), TestSupport::Page::Welcome);
        h.search(QStringLiteral("  少女 "));
        QCOMPARE(h.page(), TestSupport::Page::Results);
        waitIdle();
        const QStringList log = TestSupport::consoleBodies(h.consoleView(1));
        QVERIFY(log.contains(QStringLiteral("正在搜索：「少女」")));
        QVERIFY(log.contains(QStringLiteral("...")));
        QTRY_VERIFY(h.results().size() > 8);
        QTRY_COMPARE(TestSupport::entryBody(TestSupport::consoleLines(h.consoleView(1)).last()),
                     QStringLiteral("「少女」搜索完成！共%1项结果.").arg(h.results().size()));
        QCOMPARE(h.grid()->count(), h.results().size());
        QCOMPARE(server.requests().value(0).query, QByteArray("top=10&q=%E5%B0%91%E5%A5%B3&dect=0"));
        QCOMPARE(h.page(), TestSupport::Page::Results);
    }

    void noHitsShowsNoResultPage() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        makeWindow(server);
        h.txtSearchword()->setText(QStringLiteral("abc"));
        h.search();
        QTRY_COMPARE(TestSupport::entryBody(TestSupport::consoleLines(h.consoleView(1)).last()),
                     QStringLiteral("「abc」搜索完成！共0项结果."));
        QCOMPARE(h.page(), TestSupport::Page::NoResult);
    }

    void wordsAreLoggedAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty bar") << QString() << QStringLiteral("正在搜索：「」");
        QTest::newRow("braces") << QStringLiteral("a{}b") << QStringLiteral("正在搜索：「a{}b」");
        QTest::newRow("percent arg") << QStringLiteral("%1") << QStringLiteral("正在搜索：「%1」");
    }
    void wordsAreLoggedAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, logged);
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        makeWindow(server);
        h.txtSearchword()->setText(typed);
        h.search();
        waitIdle();
        QVERIFY(TestSupport::consoleBodies(h.consoleView(1)).contains(logged));
        QTRY_COMPARE(TestSupport::entryBody(TestSupport::consoleLines(h.consoleView(1)).last()),
                     QStringLiteral("「") + typed + QStringLiteral("」搜索完成！共0项结果."));
    }

    void failuresEndInOneLine_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("not json") << QByteArray("/notjson");
        QTest::newRow("error page") << QByteArray("/error");
        QTest::newRow("not an array") << QByteArray("/object");
        QTest::newRow("element not an object") << QByteArray("/strings");
        QTest::newRow("element missing a key") << QByteArray("/missing");
        QTest::newRow("not utf-8") << QByteArray("/latin1");
        QTest::newRow("never answers") << QByteArray("/stall");
        QTest::newRow("larger than the cap") << QByteArray("/huge");
        QTest::newRow("no connection") << QByteArray("refused");
    }
    void failuresEndInOneLine() {
        QFETCH(QByteArray, path);
        LoopbackServer server([](const ServedRequest& req) {
            const QByteArray word = req.queryValue("q");
            ServedReply r = ServedReply::text("");
            if (word == "/notjson")
                r.body = "<html>busy</html>";
            else if (word == "/error") {
                r = ServedReply::notFound();
                r.status = 503;
            } else if (word == "/object")
                r.body = R"({"url":"/a/"})";
            else if (word == "/strings")
                r.body = R"(["a","b"])";
            else if (word == "/missing")
                r.body = R"([{"url":"/a/","thumb":"","title":"","area":"","time":"","star":""}])";
            else if (word == "/latin1")
                r.body = "[{\"title\":\"caf\xE9\"}]";
            else if (word == "/stall")
                r.stall = true;
            else if (word == "/huge")
                r.body = "[" + QByteArray(2 << 20, ' ') + "]";
            return r;
        });
        QVERIFY(server.listen());
        NetContext net = TestSupport::netVia(server, 1);
        if (path == "refused") {
            net.endpoints.proxy.clear();
            net.http.page.proxy.clear();
            net.endpoints.URL = QStringLiteral("http://127.0.0.1:1/ssszz.php");
        }
        makeWindow(net);
        h.txtSearchword()->setText(QString::fromLatin1(path));
        h.search();
        waitIdle();
        QTRY_COMPARE(TestSupport::entryBody(TestSupport::consoleLines(h.consoleView(1)).last()),
                     QStringLiteral("请求有点频繁！不知道这个网站怎么搞的！"));
        QVERIFY(!h.consoleView(1)->toPlainText().contains(QStringLiteral("搜索完成")));
        QCOMPARE(h.page(), TestSupport::Page::Results);
        QCOMPARE(h.grid()->count(), 0);
    }

    void secondSearchWhileRunningIsRefused() {
        LoopbackServer server([](const ServedRequest&) {
            ServedReply r = ServedReply::text("[]");
            r.delayMs = 600;
            return r;
        });
        QVERIFY(server.listen());
        makeWindow(server);
        h.search();
        QVERIFY(h.isRunning(_MainForm::Job::Search));
        h.showPage(TestSupport::Page::Welcome);
        h.search(QStringLiteral("other"));
        QCOMPARE(TestSupport::entryBody(TestSupport::consoleLines(h.consoleView(1)).last()),
                 QStringLiteral("正在搜索中！请稍后再试！"));
        QCOMPARE(h.page(), TestSupport::Page::Welcome);
        waitIdle();
        QCOMPARE(server.requests().size(), 1);
        // The refused word replaced nothing: the running search finishes under its own.
        QTRY_COMPARE(h.console1().last(), QStringLiteral("「辉夜大小姐」搜索完成！共0项结果."));
    }

    // A search accepted after the previous worker returned but before its result was shown: the
    // stale result is dropped, so the count line and the cards belong to the newer word only.
    void staleFinishIsDropped() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        makeWindow(server);
        h.txtSearchword()->setText(QStringLiteral("少女"));
        h.search();
        // Polls the condition without running the event loop (QTRY_* would run it and deliver the
        // first result), so that result stays queued.
        const QDeadlineTimer deadline(15000);
        while (h.isRunning(_MainForm::Job::Search) && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(!h.isRunning(_MainForm::Job::Search));
        h.txtSearchword()->setText(QStringLiteral("abc"));
        h.search();
        QVERIFY(h.console1().contains(QStringLiteral("正在搜索：「abc」")));
        waitIdle();
        QTRY_COMPARE(h.console1().last(), QStringLiteral("「abc」搜索完成！共0项结果."));
        QCOMPARE(h.console1().filter(QStringLiteral("搜索完成")).size(), 1);
        QCOMPARE(h.page(), TestSupport::Page::NoResult);
        QCOMPARE(h.grid()->count(), 0);
        QVERIFY(h.results().isEmpty());
    }

    void returnKeysSearchOnlyFromTheBar_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("focusOnBar");
        QTest::addColumn<bool>("searches");
        QTest::newRow("return in bar") << int(Qt::Key_Return) << true << true;
        QTest::newRow("keypad enter in bar") << int(Qt::Key_Enter) << true << true;
        QTest::newRow("return elsewhere") << int(Qt::Key_Return) << false << false;
        QTest::newRow("other key in bar") << int(Qt::Key_A) << true << false;
    }
    void returnKeysSearchOnlyFromTheBar() {
        QFETCH(int, key);
        QFETCH(bool, focusOnBar);
        QFETCH(bool, searches);
        LoopbackServer server([](const ServedRequest&) { return ServedReply::text("[]"); });
        QVERIFY(server.listen());
        makeWindow(server);
        h.window->activateWindow();
        QWidget* target = focusOnBar ? static_cast<QWidget*>(h.txtSearchword()) : h.consoleView(2);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        waitIdle();
        QCOMPARE(h.page() != TestSupport::Page::Welcome, searches);
        QCOMPARE(server.requests().size(), searches ? 1 : 0);
    }

    void consoleEntries() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        makeWindow(server);
        h.consoleView(1)->clear();
        h.log(QStringLiteral("\n\n  first line\nsecond line  \n\n"));
        const QStringList entry = TestSupport::consoleLines(h.consoleView(1));
        QCOMPARE(entry.size(), 2);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d first line$"))
                    .match(entry[0])
                    .hasMatch());
        QCOMPARE(entry[1], QStringLiteral("second line"));

        // Entries written by a worker arrive on the GUI thread in the order of the calls.
        h.consoleView(2)->clear();
        QThread* worker = QThread::create([this] {
            for (int i = 0; i < 50; ++i)
                h.logSecondary(i);
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(TestSupport::consoleLines(h.consoleView(2)).size(), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(TestSupport::entryBody(TestSupport::consoleLines(h.consoleView(2))[i]),
                     QString::number(i));
        QCOMPARE(h.consoleView(2)->textCursor().position(),
                 h.consoleView(2)->document()->characterCount() - 1);
    }

    void consolesReachStandardErrorWhenEnabled() {
        LoopbackServer server(&DemoSites::handle);
        QVERIFY(server.listen());
        makeWindow(server);
        captured.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        h.log(QStringLiteral("hidden"));
        QLoggingCategory::setFilterRules(QStringLiteral("lumora.console*.info=true"));
        h.log(QStringLiteral("shown one"));
        h.logSecondary(QStringLiteral("shown two"));
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        QCOMPARE(captured.size(), 2);
        QVERIFY(captured[0].startsWith(QStringLiteral("lumora.console1 ")));
        QVERIFY(captured[0].endsWith(QStringLiteral(" shown one")));
        QVERIFY(captured[1].startsWith(QStringLiteral("lumora.console2 ")));
    }
};

LUMORA_GUI_TEST_MAIN(tst_SearchFlow)
#include "tst_searchflow.moc"
