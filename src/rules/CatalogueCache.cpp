/*
 * Keeps one address's catalogue as two sibling files, the text and a stamp, and takes their
 * modification times as the dates: store() renews the first, markAsked() the second, and neither
 * touches the other.
 */
#include "rules/CatalogueCache.h"

#include "base/UserPaths.h"
#include "rules/RuleCatalogue.h"
#include "base/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

CatalogueCache::CatalogueCache(const QString& folder, const QString& address) {
    // The first 16 hex digits of the hash make a name of fixed length, so slashes and colons in an
    // address never reach the file system.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    m_file = QDir(folder).filePath(key + QStringLiteral(".json"));
    m_stamp = QDir(folder).filePath(key + QStringLiteral(".asked"));
}

QString CatalogueCache::defaultFolder() {
    return UserPaths::current().cacheDir() + QStringLiteral("/rule-repository");
}

std::optional<CatalogueCache::Copy> CatalogueCache::read() const {
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Copy copy;
    // One byte past the limit lets a text that is too long be told from one exactly at it.
    copy.text = file.read(RuleCatalogue::kMaxBytes + 1);
    copy.readAt = QFileInfo(m_file).lastModified();
    return copy;
}

void CatalogueCache::store(const QByteArray& text) const {
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    SafeFile::write(m_file, text);
}

QDateTime CatalogueCache::lastAsked() const {
    const QFileInfo info(m_stamp);
    return info.exists() ? info.lastModified() : QDateTime();
}

void CatalogueCache::markAsked() const {
    QDir().mkpath(QFileInfo(m_stamp).absolutePath());
    SafeFile::write(m_stamp, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1());
}
