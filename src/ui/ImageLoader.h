#pragma once

#include "jobs/HandBack.h"
#include "jobs/JobQueue.h"
#include "base/UserPaths.h"
#include "net/HttpClient.h"
#include "net/TransferLoop.h"
#include "base/CoverCache.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <map>
#include <memory>

class QLabel;

// Loads pictures into labels in the background: one transfer loop fetches them (at most
// maxTransfers() from one host at once) and one worker, helped by the loop's thread when it would
// wait, decodes and scales each to its label's size; only the finished image reaches the GUI thread.
// Labels are served in the order asked, except that a label being painted (a card scrolled into
// view, the detail page's cover) goes to the front.
//
// A long result would hold every cover decoded; instead each picture is also kept compressed, and
// only labels on screen, their neighbours in the order loaded, and the most recently shown beyond
// those (up to kShownBytes) hold a decoded pixmap. A label scrolled back into view gets its picture
// decoded again on the worker. One per process, owned by the application object.
//
// Every picture that arrived and decoded is also kept in a disk cache by its address; a later load of
// that address is read from there on the decoder, most urgent first like the transfers, and goes to
// the network only when the cache has no usable entry.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Created on first use as a child of the application object. GUI thread only.
    static ImageLoader* instance();
    static constexpr int kDefaultPerHost = 16;
    // Transfers to one host at once.
    static int maxTransfers();
    // Pictures declaring more than this are not decoded: each decode would take gigabytes.
    static constexpr int kMaxSide = 10000;
    static constexpr qint64 kMaxPixels = 16LL * 1000 * 1000;
    // Decoded pixmaps of labels off screen are given up beyond this.
    static constexpr qint64 kShownBytes = 3LL * 1024 * 1024;
    // Whether a picture declaring this size may be decoded.
    static bool withinLimits(const QSize& declared) {
        return declared.isValid() && declared.width() <= kMaxSide && declared.height() <= kMaxSide &&
               qint64(declared.width()) * declared.height() <= kMaxPixels;
    }

    // Limits of the cover requests and how many may run against one host; set where the program is
    // put together. A changed host limit cancels the loads under way.
    void setOptions(const HttpOptions& options, int perHost = kDefaultPerHost);
    // Pictures are named by the sources' replies: a source's own site stays reachable for them.
    void allowSite(const QString& ownSite) { m_options.addressPolicy.allow(ownSite); }

    // The user's cache folder: "user data/cache/covers" beside a portable program.
    static QString defaultCacheFolder() {
        return UserPaths::current().cacheDir() + QStringLiteral("/covers");
    }
    // Where covers are kept on disk; a relative folder is taken from the working folder at each
    // load. Empty: no disk cache. Loads already asked keep the cache they started with.
    void setCacheFolder(const QString& folder);
    void setCacheLimits(qint64 capBytes, qint64 maxAgeSeconds);

    // A newer call for the same label supersedes an older one still queued or on its way.
    void load(QLabel* label, const QString& url);
    // For a label that is never shown itself because a view paints its pixmap (rows of a list): it
    // counts as on screen while it lives, and pictureShown tells when its picture is there.
    void loadDrawn(QLabel* label, const QString& url);

    // Whether the newest picture asked for label has arrived, shown or kept for later.
    bool hasPicture(const QLabel* label) const;

    // Runs the event loop until no load is queued or running; false when msecs passed first
    // (-1: no limit).
    bool waitForDone(int msecs = -1);

    // The picture in body, scaled to size (when valid); a null image when body is no picture or
    // declares a size beyond the limits.
    static QImage decode(const QByteArray& body, const QSize& size);

signals:
    void pictureShown(QLabel* label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ImageLoader(QObject* parent);

    struct Request {
        QPointer<QLabel> label;
        QSize size;
        CancelToken token;
        QString url;
        HttpOptions options;
        std::shared_ptr<CoverCache> cache; // none: no disk cache
        // Where a cache miss is fetched: straight from the decoder, so that a busy GUI thread (a
        // grid being built) does not hold the transfers back.
        std::weak_ptr<TransferLoop> loop;
    };
    struct Wanted {
        CancelToken token;
        TransferLoop::Id id = 0; // 0 once the transfer is over
        quint64 order = 0;       // when asked, among all loads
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
        std::map<std::pair<int, quint64>, Request> waiting; // (-urgency, order); guarded by mutex
    };
    // The label's newest picture, compressed, and whether it is decoded on the label now.
    struct Kept {
        QByteArray source;
        QSize size;
        qint64 shownBytes = 0; // 0: not shown
        quint64 lastUse = 0;
        bool restoring = false;
    };
    // On the loop's thread: hands the body to the decoder, and the result back to loader. Touches
    // loader only through back, so a loader already gone is never reached.
    static void fetched(ImageLoader* loader, const std::shared_ptr<HandBack>& back,
                        const std::shared_ptr<JobQueue>& decoder, const Request& request,
                        TransferLoop::Outcome outcome);
    // On the decoder: the most urgent waiting read, from disk; the picture goes to loader, and on a
    // miss the transfer starts at once.
    static void readOne(ImageLoader* loader, const std::shared_ptr<HandBack>& back,
                        const std::weak_ptr<JobQueue>& decoder, const std::shared_ptr<Reads>& reads);
    // The cache had nothing usable, so the transfer id started at urgency.
    void missed(const Request& request, TransferLoop::Id id, int urgency);
    void fetch(const Request& request, Wanted& wanted);
    void raise(Wanted& wanted, int urgency);
    // The cache in effect for a load asked now; none when off.
    std::shared_ptr<CoverCache> cache();
    void ended(const Request& request, const QImage& image, const QByteArray& source, bool fetched);
    void show(QLabel* label, Kept& kept, const QImage& image);
    // Decodes the kept picture of label again, unless it is shown or on its way.
    void restore(QLabel* label);
    // Gives up the least recently used pixmaps off screen until the rest fit into kShownBytes.
    void trim();
    void forget(QLabel* label);
    static bool onScreen(const QLabel* label);
    // The urgency of labels painted in this pass of the event loop: one value for all of them, so
    // a screenful keeps its order, and above every earlier pass.
    int paintedUrgency();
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
    int m_outstanding = 0;
    quint64 m_order = 0;
    quint64 m_uses = 0;
    qint64 m_shownBytes = 0;
    QHash<QLabel*, Kept> m_kept;
    std::map<quint64, QLabel*> m_byOrder;
    int m_urgency = 0;
    bool m_passOpen = false;
    bool m_decoderReady = false;
    bool m_holding = false;
    // The newest request of every label with one; cancelled when the label goes or a newer request
    // replaces it, so its transfer stops and a queued one is never sent.
    QHash<QLabel*, Wanted> m_wanted;
    static constexpr const char* kDrawn = "lumoraDrawnElsewhere";
};
