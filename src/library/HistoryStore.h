#pragma once

#include "base/EpisodeTable.h"
#include "jobs/HandBack.h"
#include "jobs/JobQueue.h"
#include "library/ChosenSource.h"
#include "library/ContinueEntry.h"
#include "library/EpisodeKey.h"
#include "library/FollowEntry.h"
#include "library/HistoryEpisode.h"
#include "library/HistorySeries.h"
#include "library/PendingMark.h"
#include "sources/SourceKey.h"

#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

// What the user watched: series, episodes and positions, in one SQLite database. Every read and
// write runs on the store's own worker, one job after another; callers on any thread post and go on,
// and results come back as copies through a HandBack. A database that cannot be used turns history
// off for this run (one console line); the program goes on without it. A full disk fails only the
// job that meets it (one line until a job succeeds again). The first write of a day copies the
// database to a dated backup beside it; a damaged database is replaced by the newest sound backup.
class HistoryStore {
public:
    static inline const QString defaultPath = QStringLiteral("user data/lumora.db");
    // Schema version this build writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 8;
    // Marks read back at once at most; the rest follow once those are sent.
    static constexpr int kMaxPendingMarks = 500;

    using Done = std::function<void(bool ok, const QString& message)>;

    // Opens (and creates or upgrades) the database in the background; log gets the one line that says
    // history is off, from the store's worker.
    HistoryStore(const QString& path, const LogSink& log);
    // Waiting jobs are dropped; one running finishes on its own.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // The settings switch: off, nothing is written (reads still answer).
    void setRecording(bool on);
    bool isRecording() const;
    // False once the database failed this run.
    bool isAvailable() const;

    // Writes; any thread.
    void recordPlay(const HistorySeries& series, const HistoryEpisode& episode);
    void savePosition(const EpisodeKey& key, double position, double duration, bool finished);
    void remove(const SourceKey& source, const QString& seriesUrl);
    void clear();

    // Reads; the answer goes to the receiver of back (empty when history is off).
    // One entry per series (see SeriesIdentity), newest first, on the source watched last.
    void recent(int n, const std::shared_ptr<HandBack>& back,
                std::function<void(QVector<ContinueEntry>)> done);
    void episodesOf(const SourceKey& source, const QString& seriesUrl, const std::shared_ptr<HandBack>& back,
                    std::function<void(QVector<HistoryEpisode>)> done);
    // What the user saw of each episode of table (this source's list of item), on any source of the
    // series: an identical name, or the same number where both lists number alike; the newest record
    // wins. Names and indexes are table's.
    void progressOf(const SourceKey& source, const SearchItem& item, const EpisodeTable& table,
                    const std::shared_ptr<HandBack>& back, std::function<void(QVector<HistoryEpisode>)> done);
    // Newest first, one row per source; filter is a part of the title, any case, the empty text for all.
    void list(const QString& filter, const std::shared_ptr<HandBack>& back,
              std::function<void(QVector<HistorySeries>)> done);

    void exportJson(const QString& path, const std::shared_ptr<HandBack>& back, Done done);
    // Merges by interface and series address; the newer entry wins. A file that is not ours is
    // refused whole, and nothing stored changes.
    void importJson(const QString& path, const std::shared_ptr<HandBack>& back, Done done);

    // Following, written whatever the history switch says: the user asked for it by name.
    // count is the episode count the user sees now; latest the newest episode's name.
    // done (given with back) learns whether the change was stored.
    void follow(const SourceKey& source, const SearchItem& item, int count, const QString& latest,
                const std::shared_ptr<HandBack>& back = {}, std::function<void(bool stored)> done = {});
    void unfollow(const SourceKey& source, const QString& seriesUrl,
                  const std::shared_ptr<HandBack>& back = {}, std::function<void(bool stored)> done = {});
    // The source lists count episodes of a watched series (no effect on one never played).
    // firstNumber: where the list's numbering starts (see EpisodeNumber::firstOf), 0 when unknown.
    void setKnown(const SourceKey& source, const QString& seriesUrl, int count, int firstNumber = 0);
    // The anime database matched the series titled title to subjectId: every row of the title joins
    // the series of that subject, on whatever source it was watched.
    void setSubject(const QString& title, int subjectId);
    // The user opened a followed series and saw count episodes (no effect on one not followed).
    void markSeen(const SourceKey& source, const QString& seriesUrl, int count, const QString& latest);
    // What a background check found: a new count, or (failure not empty) why it could not tell.
    void saveCheck(const SourceKey& source, const QString& seriesUrl, int count, const QString& latest,
                   const QString& failure);
    // Series with new episodes first, then the newest followed.
    void follows(const std::shared_ptr<HandBack>& back, std::function<void(QVector<FollowEntry>)> done);
    void followOf(const SourceKey& source, const QString& seriesUrl, const std::shared_ptr<HandBack>& back,
                  std::function<void(std::optional<FollowEntry>)> done);

    // Marks for the user's Bangumi account not taken yet, written whatever the history switch says
    // and kept by clear(): they are the user's, not history. done learns the new row (0: not stored).
    void addPending(const PendingMark& mark, const std::shared_ptr<HandBack>& back,
                    std::function<void(qint64 id)> done);
    void removePending(qint64 id);
    // Oldest first.
    void pendingMarks(const std::shared_ptr<HandBack>& back, std::function<void(QVector<PendingMark>)> done);
    // "换源": the series titled title is to open on source as item from now on. Written whatever the
    // history switch says, like a follow: the user chose it.
    void chooseSource(const QString& title, const SourceKey& source, const SearchItem& item);
    // Every series' chosen source.
    void chosenSources(const std::shared_ptr<HandBack>& back,
                       std::function<void(QVector<ChosenSource>)> done);

    // Where a saved episode starts again: a few seconds before the saved position, or from the
    // beginning when it was finished or barely begun.
    static double resumePoint(const HistoryEpisode& episode);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    JobQueue m_queue;
};
