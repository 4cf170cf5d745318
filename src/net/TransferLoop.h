#pragma once

#include "jobs/CancelToken.h"
#include "net/HttpTypes.h"

#include <QString>
#include <functional>
#include <memory>

// Many GET transfers at once on one worker thread, through libcurl's multi interface: connections are
// reused per host and multiplexed over HTTP/2 where a server offers it. Requests wait in a queue
// ordered by urgency, then by arrival, and at most perHost of them run against one host at once.
// Urgency 0 is prefetching: a raised request that finds its host full takes the place of a running
// one that never was raised; the displaced one goes back to the queue and starts again later, so
// what the user looks at never waits behind prefetching. The thread runs only while there is work, and ends
// within about 100 ms of its loop's or the program's cancellation.
class TransferLoop {
public:
    struct Outcome {
        enum Kind { Done, Failed, Cancelled };
        Kind kind = Cancelled;
        HttpResponse response; // Done
        QString failure;       // Failed: a readable reason
    };
    // Called exactly once per request, on the loop's thread; Cancelled when the request's token or
    // the loop was cancelled first.
    using Finished = std::function<void(Outcome)>;

    TransferLoop(const QString& threadName, int perHost, int total);
    // Cancels every request; their Cancelled outcomes arrive on the loop's thread. Waits for nothing.
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    using Id = quint64;
    Id get(const QString& url, const HttpOptions& options, const CancelToken& token, int urgency,
           Finished finished);
    // Makes a queued or running request at least this urgent.
    void raise(Id id, int urgency);

    int perHost() const;

    // While held, nothing new starts; cancelled requests still end. For a burst of cancellations
    // (a window closing, one token after another): without it, a place freed by the first could go
    // to a request whose cancellation is a moment away. Holds nest.
    void hold();
    void release();

    // Work the loop's thread may do while it would otherwise wait for its transfers: returns false
    // when it had none. Called often; each call should be short. Set before the first get().
    void setIdleWork(std::function<bool()> work);

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> m_shared;
};
