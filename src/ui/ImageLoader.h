#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QLabel;
class QThreadPool;

// Loads pictures into labels in the background. At most maxTransfers() downloads run at once and
// they start in the order asked, so a grid of covers fills from its first card on; the body is
// decoded on the worker and only the finished image reaches the GUI thread. One per process, owned
// by the application object so that it winds down before the program's globals do.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Created on first use as a child of the application object. GUI thread only.
    static ImageLoader* instance();
    static constexpr int maxTransfers() { return 16; }

    // A newer call for the same label supersedes an older one still queued or on its way.
    void load(QLabel* label, const QString& url);

    // Waits until no load is queued or running; false when msecs passed first (-1: no limit).
    // Images already decoded are still delivered by the event loop afterwards.
    bool waitForDone(int msecs = -1);

    ~ImageLoader() override;

private:
    explicit ImageLoader(QObject* parent);

    using Flag = std::shared_ptr<std::atomic<bool>>;
    struct Outlet;

    QThreadPool* m_pool;
    std::shared_ptr<Outlet> m_outlet;
    // The newest request of every label with one. Its flag turns false when the label is destroyed
    // or a newer request replaces it, so a queued job can be dropped without touching the label.
    QHash<QLabel*, Flag> m_wanted;
};
