#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <atomic>

// Cover bodies kept on disk between runs, one file per address (named by a hash of it), so a cover
// seen before needs no request. Entries are written under a temporary name and renamed, so a reader
// never sees half a file; each carries its length, so a damaged one is noticed and removed. Beyond the
// size cap the least recently used entries go (use is the file's access time, which a read sets; its
// modification time is when it was fetched). A folder that cannot be written turns the cache off for
// the life of the object. Any thread; meant for workers, never the GUI thread.
class CoverCache {
public:
    static constexpr qint64 kDefaultCapBytes = 200LL * 1024 * 1024;
    static constexpr qint64 kDefaultMaxAgeSeconds = 7LL * 24 * 3600;

    // folder is absolute; it is made at the first store.
    explicit CoverCache(const QString& folder, qint64 capBytes = kDefaultCapBytes,
                        qint64 maxAgeSeconds = kDefaultMaxAgeSeconds);
    CoverCache(const CoverCache&) = delete;
    CoverCache& operator=(const CoverCache&) = delete;

    const QString& folder() const { return m_folder; }
    bool isEnabled() const { return m_enabled; }

    // The body kept for url, or an empty one when there is none usable: missing, older than the
    // maximum age, damaged, no regular file, or a body beyond maxBytes. An unusable file is removed.
    QByteArray read(const QString& url, qint64 maxBytes);
    void store(const QString& url, const QByteArray& body);
    // For an entry that read well but turned out to be no usable picture.
    void drop(const QString& url);

    // Where url's entry lives.
    QString pathOf(const QString& url) const;
    // The bytes of an entry holding body, as stored.
    static QByteArray entryOf(const QByteArray& body);

private:
    // Removes least recently used entries until the rest fit well below the cap. Under m_mutex.
    void evict();
    void disable(const QString& why);

    const QString m_folder;
    const qint64 m_capBytes;
    const qint64 m_maxAgeSeconds;
    std::atomic<bool> m_enabled{true};
    QMutex m_mutex;
    bool m_counted = false; // m_bytes is known; guarded by m_mutex
    qint64 m_bytes = 0;
};
