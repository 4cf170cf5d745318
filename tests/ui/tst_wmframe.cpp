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
        const QSize screen = w->screen()->availableGeometry().size();
        QVERIFY(screen.width() > w->width() && screen.height() > w->height());
        // The first maximise really is the manager's, and every restore ends it there too.
        int maximises = 0;
        TestSupport::maximiseRestoreTwice(h, screen, [w, &maximises](bool maximised) {
            if (maximised && ++maximises == 1)
                // The manager sets the state and the size in separate events: wait for the state too.
                QTRY_VERIFY2(managerState(w).contains("_NET_WM_STATE_MAXIMIZED_HORZ"),
                             managerState(w).constData());
            else if (!maximised)
                QTRY_VERIFY2(!managerState(w).contains("MAXIMIZED"), managerState(w).constData());
        });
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
