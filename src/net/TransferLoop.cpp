#include "net/TransferLoop.h"

#include "jobs/Failure.h"
#include "jobs/Worker.h"
#include "net/CurlTransfer.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QUrl>
#include <curl/curl.h>
#include <map>
#include <unordered_map>
#include <vector>

namespace {
// How often the loop looks at the tokens of its transfers while nothing else wakes it.
constexpr int kCancelPollMs = 50;

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Transfers to one scheme, host and port share the limit.
QString hostKey(const QString& url) {
    const QUrl u(url);
    return u.scheme().toLower() + QLatin1String("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(-1));
}
} // namespace

struct TransferLoop::Shared {
    struct Request {
        Id id = 0;
        QString url;
        QString host;
        HttpOptions options;
        CancelToken token;
        int urgency = 0;
        Finished finished;
    };
    struct Running {
        Request request;
        std::unique_ptr<CurlTransfer> transfer;
        quint64 startedAs = 0; // later starts lose less when displaced
    };
    // Most urgent first, then oldest.
    using Key = std::pair<int, Id>;
    static Key keyOf(const Request& r) { return {-r.urgency, r.id}; }

    QString threadName;
    std::function<bool()> idleWork;
    int perHost = 1;
    int total = 1;
    CancelToken token;

    QMutex mutex;
    // Everything below is guarded by mutex.
    std::unique_ptr<CURLM, MultiDeleter> multi;
    bool threadActive = false;
    int holds = 0;
    Id nextId = 1;
    quint64 starts = 0;
    std::map<Key, Request> queue;
    QHash<Id, int> queuedUrgency;
    std::unordered_map<CURL*, Running> running;
    QHash<Id, CURL*> runningById;
    QHash<QString, int> perHostRunning;

    // Requests that have ended, with their outcomes, waiting to be delivered outside the lock.
    using Ended = std::vector<std::pair<Finished, Outcome>>;

    // The steps of one round of the loop's thread. Under the lock: ends what is cancelled and starts
    // what the queue allows; false when the thread is to end (then it is no longer active).
    bool prepareRound(Ended& ended);
    // Without the lock: lets libcurl work and collects the transfers it finished; true when any did.
    bool collectFinished(Ended& ended);
    // Waits for the transfers unless one ended or there was idle work to do.
    void waitForWork(bool anyEnded);
    static void deliver(Ended& ended);

    // Every request, running or queued, ends as cancelled.
    void endAll(Ended& ended);
    // Requests whose own token was cancelled end.
    void dropCancelled(Ended& ended);
    // Moves what the queue allows onto the multi handle; requests that end here are appended to ended.
    void schedule(Ended& ended);
    void start(Request request, Ended& ended);
    // Takes a running transfer off the multi handle.
    Running detach(CURL* handle);
    // What a transfer libcurl has finished with code (a CURLcode) came to; frees the transfer.
    static Outcome outcomeOf(Running& done, int code);
};

void TransferLoop::Shared::start(Request request, Ended& ended) {
    std::unique_ptr<CurlTransfer> transfer;
    try {
        transfer = std::make_unique<CurlTransfer>(request.url, request.options);
    } catch (const Failure& f) {
        ended.push_back({std::move(request.finished), Outcome{Outcome::Failed, {}, f.message()}});
        return;
    }
    CURL* handle = transfer->handle();
    // Over TLS a server may offer HTTP/2: wait for the first connection to say so, then share it,
    // instead of opening one per transfer. Plain HTTP/1.1 connections are never shared, so waiting
    // there would only run the transfers one after another.
    if (request.url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
        ended.push_back(
            {std::move(request.finished), Outcome{Outcome::Failed, {}, QStringLiteral("网络初始化失败")}});
        return;
    }
    ++perHostRunning[request.host];
    runningById.insert(request.id, handle);
    running.emplace(handle, Running{std::move(request), std::move(transfer), ++starts});
}

TransferLoop::Shared::Running TransferLoop::Shared::detach(CURL* handle) {
    auto it = running.find(handle);
    Running r = std::move(it->second);
    running.erase(it);
    curl_multi_remove_handle(multi.get(), handle);
    runningById.remove(r.request.id);
    if (--perHostRunning[r.request.host] <= 0)
        perHostRunning.remove(r.request.host);
    return r;
}

void TransferLoop::Shared::schedule(Ended& ended) {
    // Hosts where nothing further down the queue can start in this pass: it is no more urgent.
    QSet<QString> closed;
    for (auto it = queue.begin(); it != queue.end();) {
        Request& next = it->second;
        if (closed.contains(next.host)) {
            ++it;
            continue;
        }
        const int onHost = perHostRunning.value(next.host);
        if (onHost >= perHost) {
            // A raised request takes the place of one never raised, the latest started of them: what
            // was raised once is being looked at, and giving way among those would only thrash.
            CURL* victim = nullptr;
            quint64 latest = 0;
            if (next.urgency > 0)
                for (const auto& [handle, r] : running)
                    if (r.request.host == next.host && r.request.urgency == 0 && r.startedAs >= latest) {
                        latest = r.startedAs;
                        victim = handle;
                    }
            if (!victim) {
                closed.insert(next.host);
                ++it;
                continue;
            }
            Running displaced = detach(victim);
            queuedUrgency.insert(displaced.request.id, displaced.request.urgency);
            queue.emplace(keyOf(displaced.request), std::move(displaced.request));
            // The displaced one sorts after next, so it stays valid and ahead of the iterator.
        } else if (int(running.size()) >= total) {
            break;
        }
        Request request = std::move(next);
        queuedUrgency.remove(request.id);
        it = queue.erase(it);
        start(std::move(request), ended);
    }
}

TransferLoop::TransferLoop(const QString& threadName, int perHost, int total)
    : m_shared(std::make_shared<Shared>()) {
    CurlTransfer::globalInit();
    m_shared->threadName = threadName;
    m_shared->perHost = std::max(1, perHost);
    m_shared->total = std::max(m_shared->perHost, total);
}

TransferLoop::~TransferLoop() {
    m_shared->token.cancel();
    QMutexLocker lock(&m_shared->mutex);
    if (m_shared->multi)
        curl_multi_wakeup(m_shared->multi.get());
}

void TransferLoop::setIdleWork(std::function<bool()> work) {
    QMutexLocker lock(&m_shared->mutex);
    m_shared->idleWork = std::move(work);
}

void TransferLoop::hold() {
    QMutexLocker lock(&m_shared->mutex);
    ++m_shared->holds;
}

void TransferLoop::release() {
    QMutexLocker lock(&m_shared->mutex);
    if (m_shared->holds > 0 && --m_shared->holds == 0 && m_shared->threadActive)
        curl_multi_wakeup(m_shared->multi.get());
}

int TransferLoop::perHost() const {
    return m_shared->perHost;
}

TransferLoop::Id TransferLoop::get(const QString& url, const HttpOptions& options, const CancelToken& token,
                                   int urgency, Finished finished) {
    Shared& s = *m_shared;
    QMutexLocker lock(&s.mutex);
    const Id id = s.nextId++;
    Shared::Request request{id, url, hostKey(url), options, token, urgency, std::move(finished)};
    s.queuedUrgency.insert(id, urgency);
    s.queue.emplace(Shared::keyOf(request), std::move(request));
    if (!s.multi) {
        s.multi.reset(curl_multi_init());
        if (s.multi)
            curl_multi_setopt(s.multi.get(), CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    }
    if (s.threadActive) {
        curl_multi_wakeup(s.multi.get());
    } else {
        s.threadActive = true;
        const std::shared_ptr<Shared> shared = m_shared;
        Worker::start(
            s.threadName, [shared] { run(shared); }, s.token.child());
    }
    return id;
}

void TransferLoop::raise(Id id, int urgency) {
    Shared& s = *m_shared;
    QMutexLocker lock(&s.mutex);
    const auto queued = s.queuedUrgency.find(id);
    if (queued != s.queuedUrgency.end()) {
        if (*queued >= urgency)
            return;
        auto node = s.queue.extract(Shared::Key{-*queued, id});
        node.mapped().urgency = urgency;
        node.key() = Shared::keyOf(node.mapped());
        s.queue.insert(std::move(node));
        *queued = urgency;
        if (s.threadActive)
            curl_multi_wakeup(s.multi.get());
        return;
    }
    if (CURL* handle = s.runningById.value(id)) {
        int& current = s.running.at(handle).request.urgency;
        current = std::max(current, urgency);
    }
}

void TransferLoop::Shared::endAll(Ended& ended) {
    while (!running.empty())
        ended.push_back({detach(running.begin()->first).request.finished, Outcome{}});
    for (auto& [key, request] : queue)
        ended.push_back({std::move(request.finished), Outcome{}});
    queue.clear();
    queuedUrgency.clear();
}

void TransferLoop::Shared::dropCancelled(Ended& ended) {
    for (auto it = running.begin(); it != running.end();) {
        if (it->second.request.token.isCancelled()) {
            CURL* handle = it->first;
            ++it;
            ended.push_back({detach(handle).request.finished, Outcome{}});
        } else {
            ++it;
        }
    }
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->second.token.isCancelled()) {
            ended.push_back({std::move(it->second.finished), Outcome{}});
            queuedUrgency.remove(it->second.id);
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
}

bool TransferLoop::Shared::prepareRound(Ended& ended) {
    QMutexLocker lock(&mutex);
    if (token.isCancelled() || !multi) {
        // The loop or the program ends: every request still here is cancelled.
        endAll(ended);
        threadActive = false;
        return false;
    }
    dropCancelled(ended);
    if (holds == 0)
        schedule(ended);
    if (running.empty() && queue.empty()) {
        threadActive = false;
        return false;
    }
    return true;
}

TransferLoop::Outcome TransferLoop::Shared::outcomeOf(Running& done, int code) {
    Outcome outcome;
    try {
        outcome.response = done.transfer->finish(code);
        outcome.kind = Outcome::Done;
    } catch (const Failure& f) {
        outcome.kind = Outcome::Failed;
        outcome.failure = f.message();
    }
    done.transfer.reset();
    return outcome;
}

bool TransferLoop::Shared::collectFinished(Ended& ended) {
    int stillRunning = 0;
    curl_multi_perform(multi.get(), &stillRunning);
    bool anyEnded = false;
    for (;;) {
        int left = 0;
        CURLMsg* msg = curl_multi_info_read(multi.get(), &left);
        if (!msg)
            break;
        if (msg->msg != CURLMSG_DONE)
            continue;
        const CURLcode rc = msg->data.result;
        Running done = [&] {
            QMutexLocker lock(&mutex);
            return detach(msg->easy_handle);
        }();
        Outcome outcome = outcomeOf(done, rc);
        ended.push_back({std::move(done.request.finished), std::move(outcome)});
        anyEnded = true;
    }
    return anyEnded;
}

void TransferLoop::Shared::waitForWork(bool anyEnded) {
    // A freed place is filled at once, not after the next wait; a wait is used for idle work first, if
    // there is any.
    if (!anyEnded && !(idleWork && idleWork()))
        curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr);
}

void TransferLoop::Shared::deliver(Ended& ended) {
    // Outside the lock: a callback may hand work to other threads.
    for (auto& [finished, outcome] : ended)
        if (finished)
            finished(std::move(outcome));
    ended.clear();
}

void TransferLoop::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    Shared::Ended ended;
    for (;;) {
        const bool goOn = s.prepareRound(ended);
        Shared::deliver(ended);
        if (!goOn)
            return;
        const bool anyEnded = s.collectFinished(ended);
        Shared::deliver(ended);
        s.waitForWork(anyEnded);
    }
}
