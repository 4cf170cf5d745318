#include "base/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <QRegularExpression>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {
constexpr int kMaxSocketPath = 107;
constexpr long kEmptyStaleSeconds = 600;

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

#ifndef Q_OS_WIN
namespace {
// Only a refusal counts: a socket that answers, is busy or cannot be asked belongs to a live player.
bool socketRefuses(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= int(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return rc != 0 && err == ECONNREFUSED;
}
} // namespace
#endif

int PrivateFolder::removeStale(const QString& prefix, const QString& socketName, const QStringList& parents) {
#ifndef Q_OS_WIN
    const QRegularExpression own(QRegularExpression::anchoredPattern(QRegularExpression::escape(prefix) +
                                                                     QStringLiteral("[A-Za-z0-9]{6}")));
    int removed = 0;
    for (const QString& parent : qAsConst(parents)) {
        const QDir dir(parent);
        for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)) {
            const QString folder = dir.filePath(name);
            if (!own.match(name).hasMatch() || !ownFolder(folder, false, kOthersAny))
                continue;
            const QStringList inside =
                QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            if (!inside.isEmpty() && inside != QStringList{socketName})
                continue;
            const QByteArray socket = QFile::encodeName(QDir(folder).filePath(socketName));
            struct stat st {};
            if (inside.isEmpty()) {
                // A player just started may not have made its socket yet.
                if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 ||
                    std::time(nullptr) - st.st_mtime < kEmptyStaleSeconds)
                    continue;
            } else {
                if (::lstat(socket.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
                    st.st_uid != geteuid() || !socketRefuses(socket) || ::unlink(socket.constData()) != 0)
                    continue;
            }
            if (::rmdir(QFile::encodeName(folder).constData()) == 0)
                ++removed;
        }
    }
    return removed;
#else
    Q_UNUSED(prefix)
    Q_UNUSED(socketName)
    Q_UNUSED(parents)
    return 0;
#endif
}

QStringList PrivateFolder::socketParents() {
    QStringList parents;
    const QString runtime = runtimeFolder();
    if (!runtime.isEmpty())
        parents << runtime;
    parents << QDir::tempPath() << QStringLiteral("/tmp");
    parents.removeDuplicates();
    return parents;
}

std::unique_ptr<PrivateFolder> PrivateFolder::forSocket(const QString& prefix, const QString& socketName) {
    const QStringList parents = socketParents();
    for (const QString& parent : parents) {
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
