#include "LoopbackServer.h"
#include "jobs/Worker.h"
#include "net/TransferLoop.h"

#include <QMutex>
#include <QtTest>
#include <chrono>
#include <memory>

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the loop reported, from its thread, and what reached the server, from the server's.
struct Record {
    mutable QMutex mutex;
    QList<QPair<double, QByteArray>> arrived;              // when, path
    QList<QPair<QByteArray, TransferLoop::Outcome>> ended; // request name, outcome

    QList<QByteArray> arrivedPaths() const {
        QMutexLocker lock(&mutex);
        QList<QByteArray> paths;
        for (const auto& a : arrived)
            paths << a.second;
        return paths;
    }
    int endedCount() const {
        QMutexLocker lock(&mutex);
        return ended.size();
    }
    QList<QByteArray> endedNames(TransferLoop::Outcome::Kind kind) const {
        QMutexLocker lock(&mutex);
        QList<QByteArray> names;
        for (const auto& e : ended)
            if (e.second.kind == kind)
                names << e.first;
        return names;
    }
    // The most requests open at once, when none ends before ms have passed since it arrived.
    int peakOpen(double ms, const QByteArray& prefix = QByteArray()) const {
        QMutexLocker lock(&mutex);
        QList<double> times;
        for (const auto& a : arrived)
            if (a.second.startsWith(prefix))
                times << a.first;
        std::sort(times.begin(), times.end());
        int peak = 0;
        for (int k = 0; k < times.size(); ++k) {
            int open = 0;
            for (int j = 0; j <= k; ++j)
                if (times[k] - times[j] < ms * 0.9)
                    ++open;
            peak = std::max(peak, open);
        }
        return peak;
    }
};

} // namespace

// The covers' transfer loop: one thread, a limit per host, the most urgent first, a displaced
// transfer started again, and every request ending exactly once.
class tst_TransferLoop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void limitPerHostInArrivalOrder();
    void raisedRequestGoesFirst();
    void urgentRequestDisplacesTheLeastUrgent();
    void raisedRequestsNeverDisplaceEachOther();
    void cancelledRequestsEndPromptly();
    void heldLoopStartsNothing();
    void outcomes_data();
    void outcomes();

private:
    // Serves /slow/<name>?ms=N after N ms, /stall never, /big with 4 KB, anything else with 404.
    ServedReply serve(const ServedRequest& req);
    TransferLoop::Id get(TransferLoop& loop, const QString& url, const QByteArray& name, int urgency = 0,
                         const CancelToken& token = CancelToken());
    QString url(const QString& path) const { return m_server->baseUrl() + path; }

    std::shared_ptr<Record> m_record;
    std::unique_ptr<LoopbackServer> m_server;
    HttpOptions m_options;
};

ServedReply tst_TransferLoop::serve(const ServedRequest& req) {
    {
        QMutexLocker lock(&m_record->mutex);
        m_record->arrived.append({nowMs(), req.path});
    }
    if (req.path.startsWith("/slow/")) {
        ServedReply r = ServedReply::text(req.path);
        r.delayMs = req.queryValue("ms").toInt();
        return r;
    }
    if (req.path == "/stall") {
        ServedReply r;
        r.stall = true;
        return r;
    }
    if (req.path == "/big")
        return ServedReply::text(QByteArray(4096, 'x'));
    return ServedReply::notFound();
}

void tst_TransferLoop::initTestCase() {
    qputenv("no_proxy", "*");
    m_record = std::make_shared<Record>();
    m_server = std::make_unique<LoopbackServer>([this](const ServedRequest& r) { return serve(r); });
    QVERIFY(m_server->listen());
    m_options.stallSeconds = 10;
    m_options.totalTimeoutMs = 20000;
}

void tst_TransferLoop::init() {
    QTRY_COMPARE(Worker::count(), 0); // the previous test's loop has ended
    QMutexLocker lock(&m_record->mutex);
    m_record->arrived.clear();
    m_record->ended.clear();
}

TransferLoop::Id tst_TransferLoop::get(TransferLoop& loop, const QString& url, const QByteArray& name,
                                       int urgency, const CancelToken& token) {
    const std::shared_ptr<Record> record = m_record;
    return loop.get(url, m_options, token, urgency, [record, name](TransferLoop::Outcome outcome) {
        QMutexLocker lock(&record->mutex);
        record->ended.append({name, std::move(outcome)});
    });
}

void tst_TransferLoop::limitPerHostInArrivalOrder() {
    // Two names of the same server count as two hosts: a full one does not hold up the other.
    const int perHost = 3;
    const int delayMs = 1000; // a wave's requests may arrive up to 0.9 s apart and still count as one
    TransferLoop loop(QStringLiteral("封面"), perHost, 64);
    const QString other =
        m_server->baseUrl().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    for (int i = 0; i < 9; ++i)
        get(loop, url(QStringLiteral("/slow/a%1?ms=%2").arg(i).arg(delayMs)), "a" + QByteArray::number(i));
    for (int i = 0; i < 3; ++i)
        get(loop, other + QStringLiteral("/slow/b%1?ms=%2").arg(i).arg(delayMs), "b" + QByteArray::number(i));
    QTRY_COMPARE_WITH_TIMEOUT(m_record->endedCount(), 12, 20000);
    QCOMPARE(m_record->endedNames(TransferLoop::Outcome::Done).size(), 12);

    QCOMPARE(m_record->peakOpen(delayMs, "/slow/a"), perHost);
    QCOMPARE(m_record->peakOpen(delayMs, "/slow/b"), 3);
    QCOMPARE(m_record->peakOpen(delayMs), perHost + 3);
    const QList<QByteArray> paths = m_record->arrivedPaths();
    QList<QByteArray> aOrder;
    for (const QByteArray& p : paths)
        if (p.startsWith("/slow/a"))
            aOrder << p;
    // Waves in the order asked: no request overtakes a whole wave.
    for (int i = 0; i < aOrder.size(); ++i)
        QVERIFY2(std::abs(aOrder[i].mid(7).toInt() - i) < perHost, aOrder.join(' ').constData());
}

void tst_TransferLoop::raisedRequestGoesFirst() {
    TransferLoop loop(QStringLiteral("封面"), 1, 64);
    // Held while asking, so that every raise is in before anything starts: the loop may otherwise
    // start between two of them, and giving way to a raised request has a test of its own.
    loop.hold();
    QList<TransferLoop::Id> ids;
    for (int i = 0; i < 5; ++i)
        ids << get(loop, url(QStringLiteral("/slow/%1?ms=150").arg(i)), QByteArray::number(i));
    loop.raise(ids[4], 1);
    loop.raise(ids[3], 1); // as urgent: the one asked first goes first
    loop.raise(ids[4], 0); // never lowered
    loop.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_record->endedCount(), 5, 20000);
    QCOMPARE(m_record->arrivedPaths(),
             (QList<QByteArray>{"/slow/3", "/slow/4", "/slow/0", "/slow/1", "/slow/2"}));
}

void tst_TransferLoop::urgentRequestDisplacesTheLeastUrgent() {
    TransferLoop loop(QStringLiteral("封面"), 2, 64);
    get(loop, url(QStringLiteral("/slow/old?ms=5000")), "old", 1);
    get(loop, url(QStringLiteral("/slow/young?ms=5000")), "young", 0);
    QTRY_COMPARE(m_record->arrivedPaths().size(), 2);
    // As urgent as the one running: waits for a free place.
    get(loop, url(QStringLiteral("/slow/patient?ms=0")), "patient", 0);
    // More urgent than one of them: takes the place of the least urgent.
    get(loop, url(QStringLiteral("/slow/urgent?ms=0")), "urgent", 2);
    QTRY_COMPARE(m_record->endedNames(TransferLoop::Outcome::Done), QList<QByteArray>{"urgent"});
    QTRY_COMPARE_WITH_TIMEOUT(m_record->endedCount(), 4, 20000);

    QCOMPARE(m_record->endedNames(TransferLoop::Outcome::Done).size(), 4);
    const QList<QByteArray> paths = m_record->arrivedPaths();
    // The displaced one was asked again; the other ran once; the patient one only got a free place.
    QCOMPARE(paths.count("/slow/young"), 2);
    QCOMPARE(paths.count("/slow/old"), 1);
    QCOMPARE(paths.count("/slow/patient"), 1);
    QVERIFY(paths.indexOf("/slow/urgent") < paths.indexOf("/slow/patient"));
}

void tst_TransferLoop::raisedRequestsNeverDisplaceEachOther() {
    // Both are looked at: the newer waits for the place instead of restarting the other.
    TransferLoop loop(QStringLiteral("封面"), 1, 64);
    get(loop, url(QStringLiteral("/slow/looked?ms=600")), "looked", 1);
    QTRY_COMPARE(m_record->arrivedPaths().size(), 1);
    get(loop, url(QStringLiteral("/slow/newer?ms=0")), "newer", 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_record->endedCount(), 2, 20000);
    QCOMPARE(m_record->arrivedPaths(), (QList<QByteArray>{"/slow/looked", "/slow/newer"}));
    QCOMPARE(m_record->endedNames(TransferLoop::Outcome::Done), (QList<QByteArray>{"looked", "newer"}));
}

void tst_TransferLoop::cancelledRequestsEndPromptly() {
    const int before = m_server->requests().size();
    {
        TransferLoop loop(QStringLiteral("封面"), 2, 64);
        const CancelToken token;
        for (int i = 0; i < 3; ++i)
            get(loop, url(QStringLiteral("/stall")), "own" + QByteArray::number(i), 0, token.child());
        QTRY_COMPARE(m_server->requests().size(), before + 2); // the third waits for a place
        token.cancel();
        // Well before the transfers' own ten-second stall limit.
        QTRY_COMPARE_WITH_TIMEOUT(m_record->endedNames(TransferLoop::Outcome::Cancelled).size(), 3, 5000);
        QCOMPARE(m_server->requests().size(), before + 2); // the queued one was never sent

        // Gone with transfers running and queued: every one ends as cancelled, and the thread ends.
        for (int i = 0; i < 3; ++i)
            get(loop, url(QStringLiteral("/stall")), "loop" + QByteArray::number(i));
        QTRY_COMPARE(m_server->requests().size(), before + 4);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_record->endedNames(TransferLoop::Outcome::Cancelled).size(), 6, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 5000);
    QCOMPARE(m_record->endedCount(), 6);
}

void tst_TransferLoop::heldLoopStartsNothing() {
    TransferLoop loop(QStringLiteral("封面"), 1, 64);
    const CancelToken first;
    get(loop, url(QStringLiteral("/stall")), "first", 0, first);
    get(loop, url(QStringLiteral("/slow/next?ms=0")), "next");
    QTRY_COMPARE(m_record->arrivedPaths().size(), 1);
    // A burst of cancellations under way: the freed place waits for its end.
    loop.hold();
    first.cancel();
    QTRY_COMPARE(m_record->endedNames(TransferLoop::Outcome::Cancelled), QList<QByteArray>{"first"});
    QTest::qWait(300);
    QCOMPARE(m_record->arrivedPaths(), QList<QByteArray>{"/stall"});
    loop.release();
    QTRY_COMPARE(m_record->endedNames(TransferLoop::Outcome::Done), QList<QByteArray>{"next"});
}

void tst_TransferLoop::outcomes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected"); // status for Done, a part of the reason for Failed
    QTest::newRow("answered") << QStringLiteral("/big") << qint64(1 << 20) << int(TransferLoop::Outcome::Done)
                              << QStringLiteral("200");
    QTest::newRow("error status is an answer") << QStringLiteral("/nothing") << qint64(1 << 20)
                                               << int(TransferLoop::Outcome::Done) << QStringLiteral("404");
    QTest::newRow("over the cap") << QStringLiteral("/big") << qint64(1000)
                                  << int(TransferLoop::Outcome::Failed) << QStringLiteral("1000 字节上限");
    QTest::newRow("nobody listening") << QString() << qint64(1 << 20) << int(TransferLoop::Outcome::Failed)
                                      << QStringLiteral("请求 http://127.0.0.1:");
}

void tst_TransferLoop::outcomes() {
    QFETCH(QString, path);
    QFETCH(qint64, cap);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    QString address = url(path);
    if (path.isEmpty())
        address = QStringLiteral("http://127.0.0.1:1/cover.png"); // nothing listens there
    TransferLoop loop(QStringLiteral("封面"), 4, 64);
    const HttpOptions saved = m_options;
    m_options.maxBodyBytes = cap;
    get(loop, address, "one");
    m_options = saved;
    QTRY_COMPARE_WITH_TIMEOUT(m_record->endedCount(), 1, 20000);
    QMutexLocker lock(&m_record->mutex);
    const TransferLoop::Outcome& outcome = m_record->ended.first().second;
    QCOMPARE(int(outcome.kind), kind);
    if (kind == TransferLoop::Outcome::Done) {
        QCOMPARE(QString::number(outcome.response.status), expected);
        if (path == QLatin1String("/big"))
            QCOMPARE(outcome.response.body, QByteArray(4096, 'x'));
    } else {
        QVERIFY2(outcome.failure.contains(expected), qPrintable(outcome.failure));
    }
}

QTEST_GUILESS_MAIN(tst_TransferLoop)
#include "tst_transferloop.moc"
