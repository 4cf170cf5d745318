#include "jobs/JobQueue.h"

#include "jobs/Worker.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>
#include <deque>
#include <exception>

namespace {
// An idle worker waits this long for the next job before it ends: jobs tend to come in bursts, and a
// new thread for each burst costs more than the wait. It looks at its token meanwhile.
constexpr int kLingerMs = 1000;
constexpr int kCancelPollMs = 50;
} // namespace

struct JobQueue::Shared {
    QString threadName;
    CancelToken token;
    QMutex mutex;
    std::deque<Job> jobs; // guarded by mutex
    QWaitCondition arrived;
    bool threadActive = false;
};

JobQueue::JobQueue(const QString& threadName) : m_shared(std::make_shared<Shared>()) {
    m_shared->threadName = threadName;
}

JobQueue::~JobQueue() {
    m_shared->token.cancel();
    std::deque<Job> dropped;
    QMutexLocker lock(&m_shared->mutex);
    dropped.swap(m_shared->jobs);
    lock.unlock();
}

void JobQueue::post(Job job) {
    Shared& s = *m_shared;
    QMutexLocker lock(&s.mutex);
    s.jobs.push_back(std::move(job));
    if (s.threadActive) {
        s.arrived.wakeOne();
        return;
    }
    s.threadActive = true;
    const std::shared_ptr<Shared> shared = m_shared;
    Worker::start(
        s.threadName, [shared] { run(shared); }, s.token.child());
}

namespace {
void runGuarded(const JobQueue::Job& job, const QString& threadName) {
    // One failing job must not take the others down with it.
    try {
        job();
    } catch (const std::exception& e) {
        qCDebug(lcWorker).noquote() << threadName << "job failed:" << e.what();
    } catch (...) {
        qCDebug(lcWorker).noquote() << threadName << "job failed";
    }
}
} // namespace

bool JobQueue::runOne() {
    Shared& s = *m_shared;
    Job job;
    {
        QMutexLocker lock(&s.mutex);
        if (s.jobs.empty() || s.token.isCancelled())
            return false;
        job = std::move(s.jobs.front());
        s.jobs.pop_front();
    }
    runGuarded(job, s.threadName);
    return true;
}

void JobQueue::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&s.mutex);
            const QDeadlineTimer linger(kLingerMs);
            while (s.jobs.empty() && !s.token.isCancelled() && !linger.hasExpired())
                s.arrived.wait(&s.mutex,
                               QDeadlineTimer(std::min<qint64>(kCancelPollMs, linger.remainingTime())));
            if (s.jobs.empty() || s.token.isCancelled()) {
                std::deque<Job> dropped;
                dropped.swap(s.jobs);
                s.threadActive = false;
                lock.unlock();
                return;
            }
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
        }
        runGuarded(job, s.threadName);
    }
}
