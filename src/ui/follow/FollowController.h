#pragma once

#include "base/NetContext.h"
#include "base/EpisodeTable.h"
#include "library/FollowCheck.h"
#include "library/FollowOutcome.h"
#include "library/FollowEntry.h"

#include <QHash>
#include <QObject>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

class HandBack;
class HistoryStore;

// Following for the main window: the detail page's toggle, the list of followed series with what
// their last check found, and the background check. It only talks to the store through its worker.
class FollowController : public QObject {
    Q_OBJECT
public:
    FollowController(std::shared_ptr<HistoryStore> store, const NetContext& net,
                     FollowCheck::AdapterFor adapterFor, LogSink console2, QObject* parent = nullptr);
    ~FollowController() override;

    // The detail page starts showing a series: the toggle waits for its episode list.
    void clearSeries();
    // The detail page shows a series with this list: the toggle learns whether it is followed, and a
    // followed series counts as seen up to this list.
    void showSeries(const SourceKey& source, const SearchItem& item, const EpisodeTable& table);
    // The toggle: follows or unfollows the series shown.
    void setFollowed(bool on);
    bool isFollowed() const { return m_followed; }
    bool hasSeries() const { return m_series.has_value(); }

    void unfollow(const FollowEntry& entry);
    // Reads the followed series again; followsChanged follows.
    void reload();
    // Checks every followed series for new episodes; false while a check runs.
    bool check();
    void cancelCheck();
    // The sources changed; a check already running keeps the adapters it started with.
    void setAdapterFor(FollowCheck::AdapterFor adapterFor) { m_check.setAdapterFor(std::move(adapterFor)); }
    bool isChecking() const;

    const QVector<FollowEntry>& follows() const { return m_follows; }
    int withNewEpisodes() const;
    // The outcome of the last check of a series this run, if any.
    std::optional<FollowOutcome> outcomeOf(const FollowEntry& entry) const;

    // "更新至 第12集" and, when it grew since the user last opened it, the growth as "+2".
    static QString countText(const FollowEntry& entry);
    static QString badgeText(const FollowEntry& entry);
    // One series among all followed ones.
    static QString keyOf(const SourceKey& source, const QString& url);

signals:
    void followedChanged(bool on);
    void followsChanged();
    void checkStarted();
    void checkFinished(int updated, int failed);
    // A followed series asks to be opened on the detail page.
    void openRequested(const FollowEntry& entry);

private:
    // Shows the toggle as it was when the store failed to keep the change to on.
    std::function<void(bool)> undoUnlessStored(bool on);

    struct Shown {
        SourceKey source;
        SearchItem item;
        int count = 0;
        QString latest;
    };

    std::shared_ptr<HistoryStore> m_store;
    std::shared_ptr<HandBack> m_back;
    LogSink m_console2;
    FollowCheck m_check;
    std::optional<Shown> m_series;
    bool m_followed = false;
    QVector<FollowEntry> m_follows;
    QHash<QString, FollowOutcome> m_outcomes;
    // Only the newest question about the series shown may set the toggle.
    quint64 m_generation = 0;
    quint64 m_reloads = 0;
};
