#pragma once

#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Causes behind a user-facing failure line, for diagnosis.
Q_DECLARE_LOGGING_CATEGORY(lcWorker)

// The one way to run background work. Each job gets a thread of its own with the given name and its
// token as the thread's current token (for code below an interface that carries none). Anything
// thrown out of a job is caught at its top and logged under lumora.worker. The handle lives on the
// application thread whoever started it and deletes itself there when the job has returned; it is
// running exactly while the job runs.
class Worker {
public:
    using Job = std::function<void()>;
    using FailureHandler = std::function<void(const QString& cause)>;

    // onFailure runs on the worker thread, after the cause was logged.
    static QPointer<QThread> start(const QString& name, Job job, const CancelToken& token = CancelToken(),
                                   FailureHandler onFailure = {});

    // Runs compute on a worker and hands its result to done on the receiver of back; failed (if any)
    // is handed back instead when compute throws, with the cause when it takes one. Neither is
    // delivered once token is cancelled or the receiver is gone.
    template <typename Result, typename Compute, typename Done, typename Failed = std::function<void()>>
    static QPointer<QThread> run(const QString& name, const std::shared_ptr<HandBack>& back,
                                 const CancelToken& token, Compute compute, Done done, Failed failed = {}) {
        Job job = [back, token, compute = std::move(compute), done = std::move(done)]() mutable {
            Result result = compute();
            back->post([token, done, result = std::move(result)]() mutable {
                if (!token.isCancelled())
                    done(std::move(result));
            });
        };
        std::function<void(const QString&)> withCause;
        if constexpr (std::is_invocable_v<Failed, const QString&>) {
            withCause = std::move(failed);
        } else {
            std::function<void()> plain = std::move(failed);
            if (plain)
                withCause = [plain](const QString&) { plain(); };
        }
        FailureHandler onFailure;
        if (withCause)
            onFailure = [back, token, withCause](const QString& cause) {
                back->post([token, withCause, cause] {
                    if (!token.isCancelled())
                        withCause(cause);
                });
            };
        return start(name, std::move(job), token, std::move(onFailure));
    }

    // Cancels every job there is (the program is ending).
    static void cancelAll();
    // Waits until every job has returned and its thread has ended, or msecs have passed. Application
    // thread only. True when none is left.
    static bool waitForAll(int msecs);
    static int count();
};
