#include "base/CachePruner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

qint64 CachePruner::trim(const QString& folder, qint64 aboveBytes, qint64 downToBytes) {
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    qint64 total = 0;
    for (const QFileInfo& f : files)
        total += f.size();
    if (total <= aboveBytes)
        return total;
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastRead() < b.lastRead(); });
    for (const QFileInfo& f : files) {
        if (total <= downToBytes)
            break;
        if (QFile::remove(f.absoluteFilePath()))
            total -= f.size();
    }
    return total;
}
