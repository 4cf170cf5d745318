#include "mainwindow/StartupProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>

void StartupProbe::installIfAsked() {
    if (qEnvironmentVariableIsEmpty("LUMORA_BENCH_STARTUP"))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new StartupProbe(app));
}

bool StartupProbe::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Expose)
        return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !window->isExposed())
        return false;
    QCoreApplication::instance()->removeEventFilter(this);
    // Queued: the expose is painted before the line is written.
    QTimer::singleShot(0, this, [this] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf(
            "first-expose %lld\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        deleteLater();
    });
    return false;
}
