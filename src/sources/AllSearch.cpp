#include "sources/AllSearch.h"

#include "base/TextUtil.h"
#include "jobs/Worker.h"

namespace {
// A source's failure reason is a cause of our own, but it may quote the site.
constexpr int kReasonChars = 24;

struct Pending {
    AllSearch::Handlers handlers;
    int remaining = 0;

    void settled() {
        if (--remaining == 0 && handlers.ended)
            handlers.ended();
    }
};
} // namespace

void AllSearch::start(const Sources& sources, const NetContext& net, const QString& word, Handlers handlers,
                      const QSet<int>& leftOut) {
    m_token.cancel();
    m_token = m_back->token().child();
    // Handles of ended workers are null by now; those of a cancelled search may still be unwinding.
    m_workers.removeAll(nullptr);
    auto pending = std::make_shared<Pending>();
    pending->handlers = std::move(handlers);
    int asked = 0;
    for (int number = 1; number <= sources.count(); ++number)
        asked += leftOut.contains(number) ? 0 : 1;
    pending->remaining = asked;
    if (asked == 0) {
        if (pending->handlers.ended)
            pending->handlers.ended();
        return;
    }
    const std::shared_ptr<HandBack> back = m_back;
    const CancelToken token = m_token;
    for (int number = 1; number <= sources.count(); ++number) {
        if (leftOut.contains(number))
            continue;
        const std::shared_ptr<CrawlUtil> adapter = sources.make(number, net);
        auto job = [back, token, pending, adapter, word, number] {
            const QList<SearchItem> items =
                adapter->parseSearchResult(CrawlUtil::parseJson(adapter->search(word)));
            back->post([token, pending, number, items] {
                if (token.isCancelled())
                    return;
                if (pending->handlers.answered)
                    pending->handlers.answered(number, items);
                pending->settled();
            });
        };
        auto onFailure = [back, token, pending, number](const QString& cause) {
            const QString reason = shortReason(cause);
            back->post([token, pending, number, reason] {
                if (token.isCancelled())
                    return;
                if (pending->handlers.failed)
                    pending->handlers.failed(number, reason);
                pending->settled();
            });
        };
        m_workers.push_back(Worker::start(QStringLiteral("搜索"), job, token.child(), onFailure));
    }
}

bool AllSearch::isRunning() const {
    for (const QPointer<QThread>& worker : m_workers)
        if (worker && worker->isRunning())
            return true;
    return false;
}

QString AllSearch::shortReason(const QString& cause) {
    if (cause.contains(QStringLiteral("超时")))
        return QStringLiteral("超时");
    if (cause.contains(QStringLiteral("字节上限")))
        return QStringLiteral("回复过大");
    // The HTTP client's own failures name the address; the user needs only the kind.
    if (cause.startsWith(QStringLiteral("请求 ")) || cause.startsWith(QStringLiteral("网络")))
        return QStringLiteral("网络错误");
    return TextUtil::elide(cause, kReasonChars);
}
