#pragma once

#include "base/NetContext.h"
#include "sources/CrawlUtil.h"
#include "library/FollowOutcome.h"
#include "jobs/CancelToken.h"
#include "library/FollowEntry.h"
#include "sources/SourceKey.h"

#include <QPointer>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>

class HandBack;
class HistoryStore;

// Reads the episode lists of followed series again in the background, through each series' own
// adapter, and stores what it found. Polite to the sites: its requests to one host are at most two
// at once and at least a second apart. One failure never stops the others.
class FollowCheck {
public:
    // A fresh adapter of the source recorded as key, or null when that source is not loaded.
    using AdapterFor = std::function<std::shared_ptr<CrawlUtil>(const SourceKey& key, const NetContext& net)>;
    using Each = std::function<void(const FollowOutcome&)>;
    using Done = std::function<void(int updated, int failed)>;

    static constexpr int kPerHost = 2;
    static constexpr int kGapMs = 1000;
    // Workers of one check in all, however many sites the series come from.
    static constexpr int kMaxWorkers = 8;

    FollowCheck(std::shared_ptr<HistoryStore> store, const NetContext& net, AdapterFor adapterFor);
    // Cancels a running check; waits for nothing.
    ~FollowCheck();
    FollowCheck(const FollowCheck&) = delete;
    FollowCheck& operator=(const FollowCheck&) = delete;

    // GUI thread. Checks entries; each outcome and then the totals reach back's receiver. False (and
    // nothing starts) while a check runs.
    bool start(const QVector<FollowEntry>& entries, const std::shared_ptr<HandBack>& back, Each each,
               Done done);
    void cancel();
    bool isRunning() const;
    void setAdapterFor(AdapterFor adapterFor) { m_adapterFor = std::move(adapterFor); }

    // The console line of a finished check.
    static QString summary(int updated, int failed);
    // One series through its adapter; never throws.
    static FollowOutcome checkOne(const CrawlUtil& adapter, const FollowEntry& entry);

private:
    struct Run;
    static void work(const std::shared_ptr<Run>& run);

    std::shared_ptr<HistoryStore> m_store;
    NetContext m_net;
    AdapterFor m_adapterFor;
    CancelToken m_token;
    QVector<QPointer<QThread>> m_workers;
};
