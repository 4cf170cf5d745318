#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

// Serves the event loop until done() holds or ms passed; whether it holds.
inline bool serveUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return done();
}

// Lets the event loop run a moment: what is measured next starts from a quiet window.
inline void settle(int ms) {
    serveUntil([] { return false; }, ms);
}
