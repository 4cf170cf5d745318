#include "base/CoverCache.h"

#include "base/CachePruner.h"
#include "jobs/Worker.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

namespace {
// An entry: this tag, the body's length (8 bytes, little-endian), the body.
const char kTag[] = "LMCOVER1";
constexpr qint64 kTagBytes = sizeof(kTag) - 1;
constexpr qint64 kHeaderBytes = kTagBytes + 8;

// What an entry holds, or a null array when its bytes are not a whole entry.
QByteArray bodyOf(const QByteArray& entry) {
    if (entry.size() < kHeaderBytes || !entry.startsWith(QByteArray::fromRawData(kTag, kTagBytes)))
        return QByteArray();
    const qint64 length = qFromLittleEndian<qint64>(entry.constData() + kTagBytes);
    if (length <= 0 || length != entry.size() - kHeaderBytes)
        return QByteArray();
    return entry.mid(int(kHeaderBytes));
}
} // namespace

CoverCache::CoverCache(const QString& folder, qint64 capBytes, qint64 maxAgeSeconds)
    : m_folder(QDir::cleanPath(folder)), m_capBytes(capBytes), m_maxAgeSeconds(maxAgeSeconds) {}

QString CoverCache::pathOf(const QString& url) const {
    return m_folder + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray CoverCache::entryOf(const QByteArray& body) {
    QByteArray entry;
    entry.reserve(int(kHeaderBytes) + body.size());
    entry.append(kTag, int(kTagBytes));
    char length[8];
    qToLittleEndian<qint64>(body.size(), length);
    entry.append(length, sizeof(length));
    entry.append(body);
    return entry;
}

QByteArray CoverCache::read(const QString& url, qint64 maxBytes) {
    if (!m_enabled)
        return QByteArray();
    const QString path = pathOf(url);
    const QFileInfo info(path);
    if (!info.exists())
        return QByteArray();
    if (!info.isFile()) {
        // Not ours to clear out: only an empty folder goes, so a store can take its place.
        QDir().rmdir(path);
        return QByteArray();
    }
    const qint64 size = info.size();
    const bool expired = info.lastModified().secsTo(QDateTime::currentDateTime()) > m_maxAgeSeconds;
    QByteArray body;
    QFile file(path);
    // The size is checked before a byte is read, and the read is capped too, in case the file grows.
    if (!expired && size > kHeaderBytes && size - kHeaderBytes <= maxBytes && file.open(QIODevice::ReadOnly))
        body = bodyOf(file.read(size));
    if (body.isNull()) {
        file.close();
        drop(url);
        return QByteArray();
    }
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileAccessTime);
    return body;
}

void CoverCache::store(const QString& url, const QByteArray& body) {
    if (!m_enabled || body.isEmpty())
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_counted) {
            // Made once: a folder removed under a running program is not made again behind its back.
            if (!QDir().mkpath(m_folder)) {
                lock.unlock();
                disable(QStringLiteral("cannot make the folder"));
                return;
            }
            for (const QFileInfo& f : QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
                m_bytes += f.size();
            m_counted = true;
        }
    }
    const QByteArray entry = entryOf(body);
    QTemporaryFile temp(m_folder + QStringLiteral("/XXXXXX.part"));
    if (!temp.open() || temp.write(entry) != entry.size() || !temp.flush()) {
        disable(temp.errorString());
        return;
    }
    const QString tempPath = temp.fileName();
    temp.setAutoRemove(false);
    temp.close();
    const QString path = pathOf(url);
    // An older entry is replaced; something that is no file (a folder in its place) stays, without us.
    if (QFileInfo(path).isFile())
        QFile::remove(path);
    if (!QFile::rename(tempPath, path)) {
        QFile::remove(tempPath);
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_bytes += entry.size();
    if (m_bytes > m_capBytes)
        evict();
}

void CoverCache::drop(const QString& url) {
    const QString path = pathOf(url);
    const qint64 size = QFileInfo(path).size();
    if (!QFile::remove(path))
        return;
    QMutexLocker lock(&m_mutex);
    if (m_counted)
        m_bytes -= size;
}

void CoverCache::evict() {
    // Down to well below the cap, so that the next few stores do not each list the folder again.
    const qint64 target = m_capBytes - m_capBytes / 10;
    m_bytes = CachePruner::trim(m_folder, target, target);
}

void CoverCache::disable(const QString& why) {
    if (m_enabled.exchange(false))
        qCDebug(lcWorker).noquote() << "cover cache off:" << m_folder << why;
}
