#include "library/FollowCheck.h"

#include "jobs/Failure.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "sources/Sources.h"
#include "net/HostPacer.h"
#include "library/HistoryStore.h"

#include <QUrl>
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>

struct FollowCheck::Run {
    std::shared_ptr<HistoryStore> store;
    NetContext net;
    AdapterFor adapterFor;
    std::shared_ptr<HandBack> back;
    CancelToken token;
    Each each;
    Done done;

    std::mutex mutex;
    // Waiting series by the host of their address, and the workers busy with each host.
    std::map<QString, std::deque<FollowEntry>> waiting;
    std::map<QString, int> busy;
    int updated = 0;
    int failed = 0;
    std::atomic<int> workersLeft{0};

    // The next series a worker may take without crowding a host; false when none is left for it.
    bool take(FollowEntry* entry, QString* host) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [h, queue] : waiting) {
            if (!queue.empty() && busy[h] < kPerHost) {
                *entry = queue.front();
                queue.pop_front();
                *host = h;
                ++busy[h];
                return true;
            }
        }
        return false;
    }
};

FollowCheck::FollowCheck(std::shared_ptr<HistoryStore> store, const NetContext& net, AdapterFor adapterFor)
    : m_store(std::move(store)), m_net(net), m_adapterFor(std::move(adapterFor)) {}

FollowCheck::~FollowCheck() {
    cancel();
}

bool FollowCheck::isRunning() const {
    return std::any_of(m_workers.begin(), m_workers.end(),
                       [](const QPointer<QThread>& w) { return w && w->isRunning(); });
}

void FollowCheck::cancel() {
    m_token.cancel();
}

bool FollowCheck::start(const QVector<FollowEntry>& entries, const std::shared_ptr<HandBack>& back, Each each,
                        Done done) {
    if (isRunning())
        return false;
    m_workers.clear();
    m_token = back->token().child();
    auto run = std::make_shared<Run>();
    run->store = m_store;
    run->net = m_net;
    // Every request of this check, whatever kind, waits its turn at the same pacer.
    const auto pacer = std::make_shared<HostPacer>(kPerHost, kGapMs);
    run->net.http.page.pacer = pacer;
    run->net.http.resolver.pacer = pacer;
    run->adapterFor = m_adapterFor;
    run->back = back;
    run->token = m_token;
    run->each = std::move(each);
    run->done = std::move(done);
    int workers = 0;
    for (const FollowEntry& e : entries)
        run->waiting[QUrl(e.item.url).host()].push_back(e);
    for (const auto& [host, queue] : run->waiting)
        workers += std::min<int>(kPerHost, int(queue.size()));
    workers = std::min(workers, kMaxWorkers);
    if (workers == 0) {
        const Done d = run->done;
        back->post([d, token = m_token] {
            if (!token.isCancelled() && d)
                d(0, 0);
        });
        return true;
    }
    run->workersLeft = workers;
    for (int i = 0; i < workers; ++i)
        m_workers << Worker::start(
            QStringLiteral("追番检查"), [run] { work(run); }, m_token);
    return true;
}

void FollowCheck::work(const std::shared_ptr<Run>& run) {
    FollowEntry entry;
    QString host;
    while (!run->token.isCancelled() && run->take(&entry, &host)) {
        FollowOutcome outcome;
        try {
            // Never another source in its place: the series would be compared with a stranger's list.
            const std::shared_ptr<CrawlUtil> adapter = run->adapterFor(entry.source(), run->net);
            outcome = adapter ? checkOne(*adapter, entry) : FollowOutcome{};
            if (!adapter) {
                outcome.kind = FollowOutcome::Failed;
                outcome.reason = Sources::unavailable(entry.source());
            }
        } catch (...) {
            outcome.kind = FollowOutcome::Failed;
            outcome.reason = QStringLiteral("检查出错");
        }
        outcome.interfaceIndex = entry.interfaceIndex;
        outcome.rule = entry.rule;
        outcome.url = entry.item.url;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            --run->busy[host];
            if (run->token.isCancelled())
                break;
            if (outcome.kind == FollowOutcome::Updated)
                ++run->updated;
            else if (outcome.kind == FollowOutcome::Failed)
                ++run->failed;
        }
        run->store->saveCheck(entry.source(), entry.item.url, outcome.count, outcome.latest,
                              outcome.kind == FollowOutcome::Failed ? outcome.reason : QString());
        run->back->post([run, outcome] {
            if (!run->token.isCancelled() && run->each)
                run->each(outcome);
        });
    }
    if (--run->workersLeft == 0) {
        run->back->post([run] {
            if (!run->token.isCancelled() && run->done)
                run->done(run->updated, run->failed);
        });
    }
}

FollowOutcome FollowCheck::checkOne(const CrawlUtil& adapter, const FollowEntry& entry) {
    FollowOutcome out;
    out.interfaceIndex = entry.interfaceIndex;
    out.rule = entry.rule;
    out.url = entry.item.url;
    try {
        const EpisodeTable table = adapter.detail([](const QString&) {}, entry.item.url);
        if (table.isEmpty()) {
            // A page that lost its list says nothing about the series; the known count stays.
            out.kind = FollowOutcome::Failed;
            out.reason = QStringLiteral("没有找到任何剧集，页面可能已改版");
            return out;
        }
        out.count = table.size();
        out.latest = table.last().first;
        out.kind = out.count > entry.count ? FollowOutcome::Updated : FollowOutcome::Unchanged;
    } catch (const Failure& f) {
        out.kind = FollowOutcome::Failed;
        out.reason = f.message();
    } catch (const std::exception&) {
        out.kind = FollowOutcome::Failed;
        out.reason = QStringLiteral("数据异常");
    }
    return out;
}

QString FollowCheck::summary(int updated, int failed) {
    return QStringLiteral("追番更新：%1部有新集数，%2部检查失败").arg(updated).arg(failed);
}
