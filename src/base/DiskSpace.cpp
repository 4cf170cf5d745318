#include "base/DiskSpace.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#else
#include <QStorageInfo>
#endif

namespace {
// A store's write needs a few pages of journal and its shared-memory file; less than this is full.
constexpr qint64 kMarginBytes = 1024 * 1024;
} // namespace

bool DiskSpace::isFull(const QString& folder) {
#ifdef Q_OS_UNIX
    struct statvfs s {};
    if (statvfs(QFile::encodeName(folder).constData(), &s) != 0)
        return false;
    // A filesystem without a count of file entries (tmpfs, btrfs) reports zero of zero.
    const bool noEntries = s.f_files > 0 && s.f_favail == 0;
    return noEntries || qint64(s.f_bavail) * qint64(s.f_frsize) < kMarginBytes;
#else
    const QStorageInfo info(folder);
    return info.isValid() && info.bytesAvailable() < kMarginBytes;
#endif
}
