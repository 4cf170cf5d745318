#pragma once

#include "base/EpisodeTable.h"
#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"
#include "library/PendingMark.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <memory>

class BangumiAccount;
class BangumiApi;
class HistoryStore;

// Keeps the user's Bangumi account in step with what they watch: every mark (an episode watched, a
// collection state, an episode's mark) is kept in the store first and sent in order, one after
// another on a worker, until the database takes it or refuses it for good (one line, dropped). A mark
// not taken for want of an answer waits and goes again later in the run and at the next start; once
// the database is given up for the run, they wait for the next start. Closing waits for none of it.
class BangumiMarks : public QObject {
    Q_OBJECT
public:
    // How long a mark not taken waits before it goes again.
    static constexpr int kRetryMs = 5 * 60 * 1000;

    BangumiMarks(std::shared_ptr<HistoryStore> store, std::shared_ptr<BangumiApi> api, LogSink console,
                 QObject* parent = nullptr);
    ~BangumiMarks() override;

    // The account marks go to; none holds them. A new one sends what waits in the store.
    void setAccount(std::shared_ptr<BangumiAccount> account);
    std::shared_ptr<BangumiAccount> account() const { return m_account; }
    // The switch "同步观看进度": off, episodes watched are not marked (a change made by hand still is).
    void setSyncing(bool on) { m_syncing = on; }

    // An episode of the series titled title (year text time) was watched to its end: named name, at
    // index in the source's list. The subject is found as the series page finds its facts.
    void markFinished(const QString& title, const QString& time, const QString& name, int index);
    void markWatched(int subjectId, double number);
    void markEpisode(int subjectId, int episodeId, int mark);
    void setCollection(int subjectId, int type);

    // Marks waiting, in memory (those not stored yet too).
    int waiting() const { return m_queue.size(); }
    bool isSending() const { return (m_job && m_job->isRunning()) || (m_lookUp && m_lookUp->isRunning()); }

    // The episode number in a source's episode name ("第05集"), index for a name without one, 0 for
    // a special.
    static double numberIn(const QString& name, int index);

signals:
    // A mark the database took; the series page shows it.
    void taken(const PendingMark& mark);
    // The database refused the token: marks wait until the token changes.
    void unauthorized();

private:
    struct Entry {
        PendingMark mark;
        qint64 serial = 0;  // this run's own number for it, never reused
        bool ready = false; // stored (or the store is off), so that it may go
    };
    enum class Step { Taken, Later, Refused, Unauthorized };
    struct Sent {
        qint64 serial;
        Step step;
        QString why;
    };

    void add(const PendingMark& mark);
    void flush();
    void finished(const QVector<Sent>& sent);

    std::shared_ptr<HistoryStore> m_store;
    std::shared_ptr<BangumiApi> m_api;
    std::shared_ptr<BangumiAccount> m_account;
    LogSink m_console;
    std::shared_ptr<HandBack> m_back;
    QVector<Entry> m_queue;
    qint64 m_nextSerial = 1;
    QPointer<QThread> m_job;
    QPointer<QThread> m_lookUp; // the newest subject look-up of markFinished
    CancelToken m_token;
    QTimer m_retry;
    bool m_again = false;
    bool m_loaded = false;
    bool m_syncing = true;
};
