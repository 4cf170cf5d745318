#pragma once

#include "ConsoleText.h"
#include "Forms/MainForm.h"
#include "Forms/_Forms/_MainForm.h"
#include "TestServer.h"

#include <QApplication>
#include <QtTest>
#include <memory>

// The GUI tests' shared set-up (header-only: the support library links no widgets).
namespace TestSupport {

// One main window on the offscreen platform whose requests go to a loopback server.
class WindowHarness {
public:
    void open(const NetContext& net) {
        window = std::make_unique<MainForm>(net);
        c = window->mainForm;
        window->show();
    }
    void open(const LoopbackServer& server, long stallSeconds = 2) { open(netVia(server, stallSeconds)); }
    // Closing cancels what still runs; a test that wants to see the end waits with idle() first.
    void close() {
        window.reset();
        c = nullptr;
    }
    // No worker of the window runs any more and every result it handed back has been shown.
    bool idle(int timeoutMs = 30000) {
        const bool done = QTest::qWaitFor([this] { return !c->anyRunning(); }, timeoutMs);
        QCoreApplication::processEvents();
        return done;
    }

    QStringList console1() const { return consoleBodies(c->console1); }
    QStringList console2() const { return consoleBodies(c->console2); }

    std::unique_ptr<MainForm> window;
    _MainForm* c = nullptr;
};

} // namespace TestSupport

// Like QTEST_MAIN, but on the offscreen platform unless the caller chose another.
#define LUMORA_GUI_TEST_MAIN(TestObject)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                                                   \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                         \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
