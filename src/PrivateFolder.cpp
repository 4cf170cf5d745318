#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
constexpr int kMaxSocketPath = 107;

// A folder of this user's in which none of the forbidden permission bits are set. A link counts only
// when followed (a folder the user named), never where we made the folder ourselves.
bool ownFolder(const QString& path, bool followLink, unsigned forbidden) {
#ifndef Q_OS_WIN
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    const int rc = followLink ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & forbidden) == 0;
#else
    // Windows keeps each user's temporary and runtime folders to themselves.
    Q_UNUSED(followLink)
    Q_UNUSED(forbidden)
    return QFileInfo(path).isDir();
#endif
}

#ifndef Q_OS_WIN
constexpr unsigned kOthersWrite = S_IWGRP | S_IWOTH;
constexpr unsigned kOthersAny = S_IRWXG | S_IRWXO;
#else
constexpr unsigned kOthersWrite = 0;
constexpr unsigned kOthersAny = 0;
#endif
} // namespace

PrivateFolder::PrivateFolder(const QString& parent, const QString& prefix)
    : m_dir(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX"))) {
    // mkdtemp makes it 0700 already; said again for platforms where the temporary folder is made
    // another way.
    if (m_dir.isValid())
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::unique_ptr<PrivateFolder> PrivateFolder::forSocket(const QString& prefix, const QString& socketName) {
    QStringList parents;
    const QString runtime = runtimeFolder();
    if (!runtime.isEmpty())
        parents << runtime;
    parents << QDir::tempPath() << QStringLiteral("/tmp");
    for (const QString& parent : qAsConst(parents)) {
        // Too long a parent is known before anything is made.
        if (!fitsSocketAddress(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX/") + socketName)))
            continue;
        auto folder = std::make_unique<PrivateFolder>(parent, prefix);
        if (folder->isValid() && fitsSocketAddress(folder->filePath(socketName)))
            return folder;
    }
    return nullptr;
}

QString PrivateFolder::runtimeFolder() {
    // su and sudo may leave another user's runtime folder in the variable.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !ownFolder(runtime, true, kOthersWrite))
        return QString();
    return QDir::cleanPath(runtime);
}

QString PrivateFolder::keptFolder(const QString& parent, const QString& name) {
    const QString path = QDir(parent).filePath(name);
#ifndef Q_OS_WIN
    // Whatever stands there already, another user's folder or a link, is judged below.
    ::mkdir(QFile::encodeName(path).constData(), 0700);
#else
    QDir().mkpath(path);
#endif
    return ownFolder(path, false, kOthersAny) ? path : QString();
}

bool PrivateFolder::fitsSocketAddress(const QString& path) {
    return QFile::encodeName(path).size() <= kMaxSocketPath;
}
