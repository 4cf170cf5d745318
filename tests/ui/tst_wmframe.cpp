#include "VirtualDisplay.h"
#include "WindowHarness.h"

#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

// Maximise and restore under a real window manager (openbox on a display of the test's own), which
// keeps a window it maximised in place until it is told to restore it.
class tst_WmFrame : public QObject {
    Q_OBJECT
public:
    explicit tst_WmFrame(const TestSupport::VirtualDisplay& display) : display(display) {}

private:
    const TestSupport::VirtualDisplay& display;
    QTemporaryDir home;
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;

    // The window manager's own record of the window's state (_NET_WM_STATE), which the window's
    // geometry does not show: a manager may still hold a window maximised that was moved and resized.
    static QByteArray managerState(const QWidget* w) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_WM_STATE")});
        xprop.waitForFinished();
        return xprop.readAllStandardOutput();
    }

private slots:
    void initTestCase() {
        if (!display.ready())
            QSKIP(qPrintable(display.why()));
        if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
            QSKIP("xprop is not installed");
        HttpClient::globalInit();
        QVERIFY(!TestSupport::useTemporaryHome(home.path()).isEmpty());
        folder = std::make_unique<TestSupport::WorkingFolder>();
        server =
            std::make_unique<LoopbackServer>([](const ServedRequest&) { return ServedReply::notFound(); });
        QVERIFY(server->listen());
    }
    void cleanupTestCase() { h.close(); }

    void maximiseRestoreTwice() {
        h.open(*server);
        MainForm* w = h.window.get();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QGridLayout* grid = h.c->gridMain;
        const QMargins shadow(8, 8, 8, 8);
        const QSize start = w->size();
        const QSize screen = w->screen()->availableGeometry().size();
        QVERIFY(screen.width() > start.width() && screen.height() > start.height());
        w->move(30, 40);
        QTRY_COMPARE(w->pos(), QPoint(30, 40));

        // The first maximise goes to the window manager.
        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QTRY_COMPARE(w->size(), screen);
        QTRY_COMPARE(w->pos(), QPoint(0, 0));
        QCOMPARE(grid->contentsMargins(), QMargins());
        QTRY_COMPARE(w->maxSize.value_or(QSize()), screen);
        QVERIFY(managerState(w).contains("_NET_WM_STATE_MAXIMIZED_HORZ"));

        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QTRY_COMPARE(w->size(), start);
        QTRY_COMPARE(w->pos(), QPoint(30, 40));
        QTRY_VERIFY2(!managerState(w).contains("MAXIMIZED"), managerState(w).constData());
        QCOMPARE(grid->contentsMargins(), shadow);

        // Later ones place the window at the origin with the size recorded at the first.
        w->move(50, 60);
        QTRY_COMPARE(w->pos(), QPoint(50, 60));
        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QTRY_COMPARE(w->pos(), QPoint(0, 0));
        QTRY_COMPARE(w->size(), screen);
        QCOMPARE(grid->contentsMargins(), QMargins());

        QTest::mouseClick(h.c->btnMaxSize, Qt::LeftButton);
        QTRY_COMPARE(w->size(), start);
        QTRY_COMPARE(w->pos(), QPoint(50, 60));
        QCOMPARE(grid->contentsMargins(), shadow);
        QVERIFY(!managerState(w).contains("MAXIMIZED"));
    }
};

int main(int argc, char** argv) {
    // Before the application, which connects to it.
    const TestSupport::VirtualDisplay display(true);
    if (!display.ready())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_WmFrame tc(display);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_wmframe.moc"
