#pragma once

#include "jobs/HandBack.h"
#include "library/HistoryStore.h"

#include <QObject>
#include <QtTest>
#include <optional>

// Reads a HistoryStore the way the window will, through a HandBack, and waits for the answer.
class StoreProbe : public QObject {
public:
    explicit StoreProbe(HistoryStore& store) : m_store(store), m_back(HandBack::to(this)) {}

    QVector<ContinueEntry> recent(int n) {
        return wait<QVector<ContinueEntry>>([&](auto done) { m_store.recent(n, m_back, done); });
    }
    QVector<HistoryEpisode> episodes(const SourceKey& iface, const QString& url) {
        return wait<QVector<HistoryEpisode>>(
            [&](auto done) { m_store.episodesOf(iface, url, m_back, done); });
    }
    std::optional<HistoryEpisode> episode(const SourceKey& iface, const QString& url, const QString& name) {
        for (const HistoryEpisode& e : episodes(iface, url)) {
            if (e.name == name)
                return e;
        }
        return std::nullopt;
    }
    // What the detail page of item on source, listing table, shows as watched.
    QVector<HistoryEpisode> progress(const SourceKey& source, const SearchItem& item,
                                     const EpisodeTable& table) {
        return wait<QVector<HistoryEpisode>>(
            [&](auto done) { m_store.progressOf(source, item, table, m_back, done); });
    }
    QVector<HistorySeries> list(const QString& filter = {}) {
        return wait<QVector<HistorySeries>>([&](auto done) { m_store.list(filter, m_back, done); });
    }
    QVector<PendingMark> pendingMarks() {
        return wait<QVector<PendingMark>>([&](auto done) { m_store.pendingMarks(m_back, done); });
    }
    QVector<FollowEntry> follows() {
        return wait<QVector<FollowEntry>>([&](auto done) { m_store.follows(m_back, done); });
    }
    // Whether the follow was stored.
    bool follow(const SourceKey& source, const SearchItem& item, int count) {
        return wait<bool>([&](auto done) { m_store.follow(source, item, count, {}, m_back, done); });
    }
    std::pair<bool, QString> importJson(const QString& path) {
        return wait<std::pair<bool, QString>>([&](auto done) {
            m_store.importJson(path, m_back, [done](bool ok, const QString& m) { done({ok, m}); });
        });
    }
    std::pair<bool, QString> exportJson(const QString& path) {
        return wait<std::pair<bool, QString>>([&](auto done) {
            m_store.exportJson(path, m_back, [done](bool ok, const QString& m) { done({ok, m}); });
        });
    }

private:
    template <typename T, typename Ask> T wait(Ask ask) {
        std::optional<T> result;
        ask([&result](T r) { result = std::move(r); });
        // The store waits up to 2 s for a lock held by another connection.
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000)) {
            QTest::qFail("the store did not answer", __FILE__, __LINE__);
            return T();
        }
        return *result;
    }

    HistoryStore& m_store;
    std::shared_ptr<HandBack> m_back;
};
