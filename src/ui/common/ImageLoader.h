#pragma once

#include "base/CoverPipeline.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <map>

class QLabel;

// Loads pictures into labels through the cover pipeline (cache, transfers at most maxTransfers()
// from one host at once, decoding to the label's size on a worker); only the finished image reaches
// the GUI thread. Labels are served in the order asked, except that a label being painted (a card
// scrolled into view, the detail page's cover) goes to the front.
//
// A long result would hold every cover decoded; instead each picture is also kept compressed, and
// only labels on screen, their neighbours in the order loaded, and the most recently shown beyond
// those (up to kShownBytes) hold a decoded pixmap. A label scrolled back into view gets its picture
// decoded again on the worker. One per process, owned by the application object.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Created on first use as a child of the application object. GUI thread only.
    static ImageLoader* instance();
    static constexpr int kDefaultPerHost = CoverPipeline::kDefaultPerHost;
    // Transfers to one host at once.
    static int maxTransfers();
    static constexpr int kMaxSide = CoverPipeline::kMaxSide;
    // Decoded pixmaps of labels off screen are given up beyond this.
    static constexpr qint64 kShownBytes = 3LL * 1024 * 1024;
    // Whether a picture declaring this size may be decoded.
    static bool withinLimits(const QSize& declared) { return CoverPipeline::withinLimits(declared); }

    // Limits of the cover requests and how many may run against one host; set where the program is
    // put together. A changed host limit cancels the loads under way.
    void setOptions(const HttpOptions& options, int perHost = kDefaultPerHost) {
        m_pipeline.setOptions(options, perHost);
    }
    // Pictures are named by the sources' replies: a source's own site stays reachable for them.
    void allowSite(const QString& ownSite) { m_pipeline.allowSite(ownSite); }

    // Where covers are kept on disk (see CoverPipeline); empty: no disk cache.
    void setCacheFolder(const QString& folder) { m_pipeline.setCacheFolder(folder); }
    void setCacheLimits(qint64 capBytes, qint64 maxAgeSeconds) {
        m_pipeline.setCacheLimits(capBytes, maxAgeSeconds);
    }

    // A newer call for the same label supersedes an older one still queued or on its way.
    void load(QLabel* label, const QString& url);
    // For a label that is never shown itself because a view paints its pixmap (rows of a list): it
    // counts as on screen while it lives, and pictureShown tells when its picture is there.
    void loadDrawn(QLabel* label, const QString& url);

    // Whether the newest picture asked for label has arrived, shown or kept for later.
    bool hasPicture(const QLabel* label) const;

    // Runs the event loop until no load is queued or running; false when msecs passed first
    // (-1: no limit).
    bool waitForDone(int msecs = -1) { return m_pipeline.waitForDone(msecs); }

signals:
    void pictureShown(QLabel* label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ImageLoader(QObject* parent);

    struct Wanted {
        CoverPipeline::Id load = 0;
        quint64 order = 0; // when asked, among all loads
        bool arrived = false;
    };
    // The label's newest picture, compressed, and whether it is decoded on the label now.
    struct Kept {
        QByteArray source;
        QSize size;
        qint64 shownBytes = 0; // 0: not shown
        quint64 lastUse = 0;
        bool restoring = false;
    };
    void arrived(QLabel* label, quint64 order, const QSize& size, const CoverPipeline::Cover& cover);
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

    CoverPipeline m_pipeline;
    quint64 m_order = 0;
    quint64 m_uses = 0;
    qint64 m_shownBytes = 0;
    QHash<QLabel*, Kept> m_kept;
    std::map<quint64, QLabel*> m_byOrder;
    int m_urgency = 0;
    bool m_passOpen = false;
    // The newest load of every label with one; cancelled when the label goes or a newer load
    // replaces it.
    QHash<QLabel*, Wanted> m_wanted;
    static constexpr const char* kDrawn = "lumoraDrawnElsewhere";
};
