#pragma once

#include "jobs/CancelToken.h"

#include <QString>
#include <functional>
#include <memory>

// Runs jobs one at a time, in the order posted, on a worker that exists only while jobs are waiting.
// For many small pieces of background work that would otherwise each take a thread of their own.
class JobQueue {
public:
    using Job = std::function<void()>;

    explicit JobQueue(const QString& threadName);
    // Jobs still waiting are dropped without running; one running finishes on its own. Waits for
    // nothing.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Any thread.
    void post(Job job);
    // Runs the next waiting job on the calling thread, for a thread that has nothing else to do;
    // false when none was waiting.
    bool runOne();

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> m_shared;
};
