#include "follow/FollowController.h"

#include "jobs/HandBack.h"
#include "library/HistoryStore.h"

FollowController::FollowController(std::shared_ptr<HistoryStore> store, const NetContext& net,
                                   FollowCheck::AdapterFor adapterFor, LogSink console2, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_back(HandBack::to(this)), m_console2(std::move(console2)),
      m_check(m_store, net, std::move(adapterFor)) {}

FollowController::~FollowController() {
    m_back->close();
}

QString FollowController::keyOf(const SourceKey& source, const QString& url) {
    // A name has no line break; an address may have anything.
    return QString::number(source.interfaceIndex) + QLatin1Char(' ') + source.rule + QLatin1Char('\n') + url;
}

void FollowController::clearSeries() {
    ++m_generation;
    m_series.reset();
    if (m_followed) {
        m_followed = false;
        emit followedChanged(false);
    }
}

void FollowController::showSeries(const SourceKey& source, const SearchItem& item,
                                  const EpisodeTable& table) {
    const quint64 generation = ++m_generation;
    Shown shown;
    shown.source = source;
    shown.item = item;
    shown.count = table.size();
    shown.latest = table.isEmpty() ? QString() : table.last().first;
    m_series = shown;
    m_store->followOf(source, item.url, m_back,
                      [this, generation, shown](const std::optional<FollowEntry>& entry) {
                          if (generation != m_generation)
                              return;
                          m_followed = entry.has_value();
                          emit followedChanged(m_followed);
                          if (!entry)
                              return;
                          // Opening the series is seeing its episodes: its badge goes.
                          m_store->markSeen(shown.source, shown.item.url, shown.count, shown.latest);
                          if (entry->newEpisodes() > 0 || entry->count != shown.count)
                              reload();
                      });
}

std::function<void(bool)> FollowController::undoUnlessStored(bool on) {
    return [this, generation = m_generation, on](bool stored) {
        // What the store did not keep is not shown; a newer question about the series decides itself.
        if (stored || generation != m_generation)
            return;
        m_followed = !on;
        emit followedChanged(m_followed);
    };
}

void FollowController::setFollowed(bool on) {
    if (!m_series || on == m_followed)
        return;
    ++m_generation;
    m_followed = on;
    if (on)
        m_store->follow(m_series->source, m_series->item, m_series->count, m_series->latest, m_back,
                        undoUnlessStored(true));
    else
        m_store->unfollow(m_series->source, m_series->item.url, m_back, undoUnlessStored(false));
    emit followedChanged(on);
    reload();
}

void FollowController::unfollow(const FollowEntry& entry) {
    if (m_series && m_series->source == entry.source() && m_series->item.url == entry.item.url &&
        m_followed) {
        ++m_generation;
        m_followed = false;
        m_store->unfollow(entry.source(), entry.item.url, m_back, undoUnlessStored(false));
        emit followedChanged(false);
    } else {
        m_store->unfollow(entry.source(), entry.item.url);
    }
    reload();
}

void FollowController::reload() {
    const quint64 ticket = ++m_reloads;
    m_store->follows(m_back, [this, ticket](const QVector<FollowEntry>& entries) {
        if (ticket != m_reloads)
            return;
        m_follows = entries;
        emit followsChanged();
    });
}

bool FollowController::check() {
    if (isChecking())
        return false;
    // The list is read from the store, not from what the window last showed.
    const quint64 ticket = ++m_reloads;
    m_store->follows(m_back, [this, ticket](const QVector<FollowEntry>& entries) {
        if (ticket == m_reloads) {
            m_follows = entries;
            emit followsChanged();
        }
        const bool started = m_check.start(
            entries, m_back,
            [this](const FollowOutcome& o) {
                m_outcomes.insert(keyOf({o.interfaceIndex, o.rule}, o.url), o);
            },
            [this, none = entries.isEmpty()](int updated, int failed) {
                // Nothing followed, nothing to report at every start.
                if (m_console2 && !none)
                    m_console2(FollowCheck::summary(updated, failed));
                reload();
                emit checkFinished(updated, failed);
            });
        if (started)
            emit checkStarted();
    });
    return true;
}

void FollowController::cancelCheck() {
    m_check.cancel();
}

bool FollowController::isChecking() const {
    return m_check.isRunning();
}

int FollowController::withNewEpisodes() const {
    int n = 0;
    for (const FollowEntry& e : m_follows)
        n += e.newEpisodes() > 0 ? 1 : 0;
    return n;
}

std::optional<FollowOutcome> FollowController::outcomeOf(const FollowEntry& entry) const {
    const auto it = m_outcomes.constFind(keyOf(entry.source(), entry.item.url));
    if (it == m_outcomes.constEnd())
        return std::nullopt;
    return *it;
}

QString FollowController::countText(const FollowEntry& entry) {
    return QStringLiteral("更新至 第%1集").arg(entry.count);
}

QString FollowController::badgeText(const FollowEntry& entry) {
    return entry.newEpisodes() > 0 ? QStringLiteral("+%1").arg(entry.newEpisodes()) : QString();
}
