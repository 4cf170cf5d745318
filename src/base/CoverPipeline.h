#pragma once

#include "base/CoverCache.h"
#include "base/UserPaths.h"
#include "jobs/HandBack.h"
#include "jobs/JobQueue.h"
#include "net/HttpClient.h"
#include "net/TransferLoop.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <map>
#include <memory>

// Fetches cover pictures in the background: the disk cache first (read on the decoder, most urgent
// first), then one transfer loop (at most perHost() from one host at once), then one worker, helped
// by the loop's thread when it would wait, that decodes and scales each picture. Each load has an id;
// its result is handed to a slot on the GUI thread only while the load's context object lives and
// the load was not cancelled. Every picture that arrived and decoded is also kept in the disk cache
// by its address. GUI thread only.
class CoverPipeline : public QObject {
    Q_OBJECT
public:
    using Id = quint64;
    static constexpr int kDefaultPerHost = 16;
    // Pictures declaring more than this are not decoded: each decode would take gigabytes.
    static constexpr int kMaxSide = 10000;
    static constexpr qint64 kMaxPixels = 16LL * 1000 * 1000;
    // Whether a picture declaring this size may be decoded.
    static bool withinLimits(const QSize& declared) {
        return declared.isValid() && declared.width() <= kMaxSide && declared.height() <= kMaxSide &&
               qint64(declared.width()) * declared.height() <= kMaxPixels;
    }
    // The picture in body, scaled to size (when valid); a null image when body is no picture or
    // declares a size beyond the limits.
    static QImage decode(const QByteArray& body, const QSize& size);

    // What a load that arrived hands over: the decoded picture (null when the body was no picture)
    // and what of it is worth keeping compressed to decode again (empty: nothing).
    struct Cover {
        QImage image;
        QByteArray source;
    };
    using Slot = std::function<void(const Cover&)>;

    explicit CoverPipeline(QObject* parent = nullptr);

    // Limits of the requests and how many may run against one host. A changed host limit cancels
    // the loads under way.
    void setOptions(const HttpOptions& options, int perHost = kDefaultPerHost);
    // Pictures are named by the sources' replies: a source's own site stays reachable for them.
    void allowSite(const QString& ownSite) { m_options.addressPolicy.allow(ownSite); }
    int perHost() const { return m_loop->perHost(); }

    // The user's cache folder: "user data/cache/covers" beside a portable program.
    static QString defaultCacheFolder() {
        return UserPaths::current().cacheDir() + QStringLiteral("/covers");
    }
    // Where covers are kept on disk; a relative folder is taken from the working folder at each
    // load. Empty: no disk cache. Loads already asked keep the cache they started with.
    void setCacheFolder(const QString& folder);
    void setCacheLimits(qint64 capBytes, qint64 maxAgeSeconds);

    // Starts loading url scaled to size; slot gets the result while context lives. A failed load
    // hands over nothing. Higher urgency goes first, equal urgency in the order asked.
    Id load(const QString& url, const QSize& size, int urgency, QObject* context, Slot slot);
    // Moves a load still waiting up to urgency (never down).
    void raise(Id id, int urgency);
    // Its transfer stops and a queued one is never sent; nothing is handed over.
    void cancel(Id id);
    // Whether the load is still reading, on its way or decoding.
    bool isPending(Id id) const { return m_loads.contains(id); }
    // Decodes a kept source again on the decoder; slot gets it while context lives.
    void decodeAgain(const QByteArray& source, const QSize& size, QObject* context,
                     std::function<void(const QImage&)> slot);
    // Transfer places freed until this pass of the event loop is over are given out only then:
    // loads cancelled together leave none to a load about to be cancelled too.
    void holdPlaces();

    // Runs the event loop until no load is under way; false when msecs passed first (-1: no limit).
    bool waitForDone(int msecs = -1);

private:
    struct Request {
        Id id = 0;
        QSize size;
        CancelToken token;
        QString url;
        HttpOptions options;
        std::shared_ptr<CoverCache> cache; // none: no disk cache
        // Where a cache miss is fetched: straight from the decoder, so that a busy GUI thread (a
        // grid being built) does not hold the transfers back.
        std::weak_ptr<TransferLoop> loop;
    };
    struct Load {
        CancelToken token;
        QPointer<QObject> context;
        Slot slot;
        TransferLoop::Id transfer = 0; // 0 while reading
        int urgency = 0;
        bool reading = false; // waiting for the disk cache
    };
    // Cache reads waiting for the decoder, most urgent first, then oldest. Each read posts one
    // decoder job, which takes whichever read is first when it runs, so a raise reorders them.
    struct Reads {
        QMutex mutex;
        // Held from taking a read until its miss is handed to the loop: two threads read, and the
        // misses must reach the loop in the order they were taken.
        QMutex serial;
        std::map<std::pair<int, Id>, Request> waiting; // (-urgency, id); guarded by mutex
    };
    // On the loop's thread: hands the body to the decoder, and the result back to pipeline. Touches
    // pipeline only through back, so a pipeline already gone is never reached.
    static void fetched(CoverPipeline* pipeline, const std::shared_ptr<HandBack>& back,
                        const std::shared_ptr<JobQueue>& decoder, const Request& request,
                        TransferLoop::Outcome outcome);
    // On the decoder: the most urgent waiting read, from disk; the picture goes to pipeline, and on
    // a miss the transfer starts at once.
    static void readOne(CoverPipeline* pipeline, const std::shared_ptr<HandBack>& back,
                        const std::weak_ptr<JobQueue>& decoder, const std::shared_ptr<Reads>& reads);
    // The cache had nothing usable, so the transfer started at urgency.
    void missed(const Request& request, TransferLoop::Id transfer, int urgency);
    void fetch(const Request& request, Load& load);
    // The cache in effect for a load asked now; none when off.
    std::shared_ptr<CoverCache> cache();
    void ended(Id id, const QImage& image, const QByteArray& source, bool arrived);
    std::unique_ptr<TransferLoop> newLoop(int perHost) const;

    std::shared_ptr<HandBack> m_back;
    HttpOptions m_options;
    std::shared_ptr<JobQueue> m_decoder;
    std::shared_ptr<Reads> m_reads = std::make_shared<Reads>();
    QString m_cacheFolder = defaultCacheFolder();
    qint64 m_cacheCap = CoverCache::kDefaultCapBytes;
    qint64 m_cacheMaxAge = CoverCache::kDefaultMaxAgeSeconds;
    std::shared_ptr<CoverCache> m_cache;
    std::shared_ptr<TransferLoop> m_loop;
    QHash<Id, Load> m_loads;
    Id m_lastId = 0;
    bool m_decoderReady = false;
    bool m_holding = false;
};
