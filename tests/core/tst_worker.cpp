#include "jobs/Failure.h"
#include "LoopbackServer.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"

#include <QSemaphore>
#include <QtTest>
#include <atomic>

// The one worker mechanism: named jobs, failures caught at the top, results handed back only to a
// receiver that still lives, and transfers that stop when their job is cancelled.
class tst_Worker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void runsNamedAndDeletesItsHandle() {
        QString name;
        const QPointer<QThread> handle =
            Worker::start(QStringLiteral("搜索"), [&name] { name = QThread::currentThread()->objectName(); });
        QTRY_VERIFY(handle.isNull()); // ended and deleted on this thread
        QCOMPARE(name, QStringLiteral("搜索"));
    }

    void handleStartedFromAWorkerLivesOnTheApplicationThread() {
        QPointer<QThread> inner;
        QSemaphore release; // held jobs wait here
        const QPointer<QThread> outer = Worker::start(QStringLiteral("outer"), [&] {
            inner = Worker::start(QStringLiteral("inner"), [&release] { release.acquire(); });
        });
        QTRY_VERIFY(outer.isNull() && !inner.isNull());
        QCOMPARE(inner->thread(), QCoreApplication::instance()->thread());
        QVERIFY(inner->isRunning());
        release.release();
        QTRY_VERIFY(inner.isNull());
    }

    void failuresAreCaughtAtTheTop_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("Failure") << 0;
        QTest::newRow("std::exception") << 1;
        QTest::newRow("anything else") << 2;
    }
    void failuresAreCaughtAtTheTop() {
        QFETCH(int, kind);
        QString cause;
        QString on;
        const QPointer<QThread> handle = Worker::start(
            QStringLiteral("job"),
            [kind] {
                if (kind == 0)
                    throw Failure(QStringLiteral("坏了"));
                if (kind == 1)
                    throw std::runtime_error("broken");
                throw 42;
            },
            CancelToken(),
            [&](const QString& c) {
                cause = c;
                on = QThread::currentThread()->objectName();
            });
        QTRY_VERIFY(handle.isNull());
        QVERIFY(!cause.isEmpty());
        QCOMPARE(on, QStringLiteral("job"));
        if (kind == 0)
            QCOMPARE(cause, QStringLiteral("坏了"));
    }

    // done runs on the receiver's thread; once the receiver is gone or the job is cancelled,
    // neither the result nor the failure is delivered.
    void resultsReachOnlyALivingReceiver_data() {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("fails");
        QTest::newRow("delivered") << QStringLiteral("alive") << false;
        QTest::newRow("failure delivered") << QStringLiteral("alive") << true;
        QTest::newRow("receiver destroyed") << QStringLiteral("destroyed") << false;
        QTest::newRow("receiver destroyed, failure") << QStringLiteral("destroyed") << true;
        QTest::newRow("cancelled") << QStringLiteral("cancelled") << false;
        QTest::newRow("cancelled, failure") << QStringLiteral("cancelled") << true;
    }
    void resultsReachOnlyALivingReceiver() {
        QFETCH(QString, end);
        QFETCH(bool, fails);
        auto receiver = std::make_unique<QObject>();
        const std::shared_ptr<HandBack> back = HandBack::to(receiver.get());
        const CancelToken token = back->token().child();
        QSemaphore release; // held jobs wait here
        int delivered = 0;
        QThread* deliveredOn = nullptr;
        const QPointer<QThread> handle = Worker::run<int>(
            QStringLiteral("job"), back, token,
            [&release, fails] {
                release.acquire();
                if (fails)
                    throw Failure(QStringLiteral("x"));
                return 7;
            },
            [&](int value) {
                delivered += value;
                deliveredOn = QThread::currentThread();
            },
            [&] {
                delivered += 100;
                deliveredOn = QThread::currentThread();
            });
        if (end == QLatin1String("destroyed"))
            receiver.reset();
        else if (end == QLatin1String("cancelled"))
            token.cancel();
        release.release();
        QTRY_VERIFY(handle.isNull());
        QCoreApplication::processEvents();
        if (end != QLatin1String("alive")) {
            QCOMPARE(delivered, 0);
            QVERIFY(!back->post([] {}) || end == QLatin1String("cancelled"));
            return;
        }
        QTRY_COMPARE(delivered, fails ? 100 : 7);
        QCOMPARE(deliveredOn, QThread::currentThread());
    }

    // A transfer that would wait out a 30 s limit ends soon after its job is cancelled.
    void cancelledTransferEnds_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("server never answers") << QStringLiteral("stall");
        QTest::newRow("endless body") << QStringLiteral("endless");
        QTest::newRow("closing receiver") << QStringLiteral("receiver");
    }
    void cancelledTransferEnds() {
        QFETCH(QString, kind);
        LoopbackServer server([kind](const ServedRequest&) {
            ServedReply r = ServedReply::text("x");
            if (kind == QLatin1String("endless")) {
                r.endlessChunk = "y";
                r.trickleBytes = 1;
                r.trickleIntervalMs = 100;
            } else {
                r.stall = true;
            }
            return r;
        });
        QVERIFY(server.listen());
        HttpOptions options;
        options.stallSeconds = 30;
        options.totalTimeoutMs = 30000;
        auto receiver = std::make_unique<QObject>();
        const std::shared_ptr<HandBack> back = HandBack::to(receiver.get());
        const CancelToken token = back->token().child();
        QString cause;
        const QString url = server.baseUrl() + QStringLiteral("/x");
        const QPointer<QThread> handle = Worker::start(
            QStringLiteral("job"), [url, options] { HttpClient(options, CancelToken::current()).get(url); },
            token, [&cause](const QString& c) { cause = c; });
        QTRY_COMPARE(server.requests().size(), 1);
        QVERIFY(handle && handle->isRunning());
        QElapsedTimer timer;
        timer.start();
        if (kind == QLatin1String("receiver"))
            receiver.reset(); // a closing window cancels the jobs it started
        else
            token.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(handle.isNull(), 10000);
        qInfo("ended %lld ms after the cancel", timer.elapsed());
        QVERIFY2(cause.contains(QStringLiteral("已取消")), qPrintable(cause));
    }

    void waitForAllSeesEveryJob() {
        QSemaphore release; // held jobs wait here
        for (int i = 0; i < 3; ++i)
            Worker::start(QStringLiteral("job"), [&release] { release.acquire(); });
        QVERIFY(Worker::count() >= 3);
        QVERIFY(!Worker::waitForAll(50));
        release.release(3);
        QVERIFY(Worker::waitForAll(10000));
        QTRY_COMPARE(Worker::count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_Worker)
#include "tst_worker.moc"
