#include "jobs/Worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <exception>

// Causes are for diagnosis: off unless asked for with lumora.worker.debug=true.
Q_LOGGING_CATEGORY(lcWorker, "lumora.worker", QtInfoMsg)

namespace {
// What a cancelled job may take to unwind when the program ends: its transfer looks at the token
// every 50 ms.
constexpr int kExitGraceMs = 2000;
QMutex g_mutex;
// Threads whose handle has not been deleted yet; only the application thread deletes them.
QSet<QThread*> g_threads;
} // namespace

QPointer<QThread> Worker::start(const QString& name, Job job, const CancelToken& token,
                                FailureHandler onFailure) {
    // However the program ends, the application object takes no running job down with it.
    static const bool routine = [] {
        qAddPostRoutine([] {
            cancelAll();
            waitForAll(kExitGraceMs);
        });
        return true;
    }();
    Q_UNUSED(routine)
    QThread* thread = QThread::create([name, job = std::move(job), token, onFailure = std::move(onFailure)] {
        CancelToken::setCurrent(&token);
        QString cause;
        try {
            job();
        } catch (const std::exception& e) {
            cause = QString::fromUtf8(e.what());
        } catch (...) {
            cause = QStringLiteral("unknown exception");
        }
        if (!cause.isNull()) {
            qCDebug(lcWorker).noquote() << name << "failed:" << cause;
            if (onFailure) {
                try {
                    onFailure(cause);
                } catch (...) {
                    qCDebug(lcWorker).noquote() << name << ": failure handler threw";
                }
            }
        }
        CancelToken::setCurrent(nullptr);
    });
    thread->setObjectName(name);
    // Started from another worker, the handle would belong to a thread whose event loop never runs
    // its deleteLater.
    if (QCoreApplication* app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QObject::destroyed, [thread] {
        QMutexLocker lock(&g_mutex);
        g_threads.remove(thread);
    });
    {
        QMutexLocker lock(&g_mutex);
        g_threads.insert(thread);
    }
    QPointer<QThread> handle(thread);
    thread->start();
    return handle;
}

void Worker::cancelAll() {
    CancelToken::root().cancel();
}

bool Worker::waitForAll(int msecs) {
    QDeadlineTimer deadline(msecs);
    QList<QThread*> threads;
    {
        QMutexLocker lock(&g_mutex);
        threads = g_threads.values();
    }
    // Handles are deleted only on this thread, so none goes away while it is waited for.
    bool all = true;
    for (QThread* t : qAsConst(threads))
        all = t->wait(deadline) && all;
    return all;
}

int Worker::count() {
    QMutexLocker lock(&g_mutex);
    return g_threads.size();
}
