#include "mainwindow/Leftovers.h"

#include "base/PrivateFolder.h"
#include "base/UserPaths.h"
#include "base/SafeFile.h"
#include "rules/CatalogueCache.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "sources/animedb/BangumiCache.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
QRegularExpression exactly(const QString& name) {
    return QRegularExpression(QRegularExpression::escape(name));
}
} // namespace

int Leftovers::removeStale() {
    const UserPaths& paths = UserPaths::current();
    const QDir home(paths.resourceHome());
    const QFileInfo settings(paths.settingsFile());
    const QFileInfo record(RepositoryRecord::defaultPath());
    int removed = 0;
    // The settings file and the copies of a broken one kept beside it.
    removed += SafeFile::removeLeftovers(settings.absolutePath(),
                                         QRegularExpression(QRegularExpression::escape(settings.fileName()) +
                                                            QStringLiteral("(\\.broken-[0-9-]+)?")));
    removed += SafeFile::removeLeftovers(record.absolutePath(), exactly(record.fileName()));
    // Names as RuleBook::fileNameFor makes them: a user's own file named otherwise is left alone.
    removed += SafeFile::removeLeftovers(RuleBook::defaultFolder(),
                                         QRegularExpression(QStringLiteral(".+-[0-9a-f]{8}\\.json")));
    removed += SafeFile::removeLeftovers(home.filePath(paths.dataDir() + QStringLiteral("/rule-cookies")),
                                         QRegularExpression(QStringLiteral("[0-9a-f]{32}\\.json")));
    removed += SafeFile::removeLeftovers(CatalogueCache::defaultFolder(),
                                         QRegularExpression(QStringLiteral("[0-9a-f]{16}\\.(json|asked)")));
    removed += SafeFile::removeLeftovers(
        BangumiCache::defaultFolder(),
        QRegularExpression(QStringLiteral("calendar\\.json|search-[0-9a-f]{20}\\.json")));
    removed += PrivateFolder::removeStale(QStringLiteral("lumora-mpv-"), QStringLiteral("mpv.sock"));
    removed += PrivateFolder::removeStale(QStringLiteral("lumora-vlc-"), QStringLiteral("vlc.sock"));
    return removed;
}
