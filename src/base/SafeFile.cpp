#include "base/SafeFile.h"

#include "base/DiskSpace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString reasonOf(int err) {
    if (err == ENOSPC
#ifdef EDQUOT
        || err == EDQUOT
#endif
    )
        return QStringLiteral("磁盘空间不足");
    return QString::fromLocal8Bit(std::strerror(err));
}

// Where Qt gives only its text (opening, renaming), a full disk is told by the space left.
QString reasonOf(const QString& path, const QString& qtText) {
    if (DiskSpace::isFull(QFileInfo(path).absolutePath()))
        return reasonOf(ENOSPC);
    return qtText;
}

bool isLink(const QString& path) {
#ifndef Q_OS_WIN
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#else
    return QFileInfo(path).isSymLink();
#endif
}

// Every byte onto the disk, or the errno of the step that failed (0 when all went well). Written on
// the descriptor itself: the error of each step is then known, not guessed from Qt's text.
int writeThrough(QSaveFile& file, const QByteArray& bytes, bool ownerOnly) {
    const int fd = file.handle();
#ifndef Q_OS_WIN
    if (ownerOnly && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return errno;
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        data += n;
        left -= n;
    }
    // QSaveFile's own sync is not checked.
    if (::fsync(fd) != 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (st.st_size != bytes.size())
        return EIO;
#else
    if (ownerOnly)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.flush())
        return EIO;
    if (_commit(fd) != 0)
        return errno;
    if (file.size() != bytes.size())
        return EIO;
#endif
    return 0;
}

} // namespace

bool SafeFile::write(const QString& path, const QByteArray& bytes, QString* reason, bool ownerOnly) {
    QString why;
    QString& out = reason ? *reason : why;
    // QSaveFile follows a link and would replace the file it points to.
    if (isLink(path)) {
        out = QStringLiteral("“%1”是符号链接，不经由它写入").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        out = reasonOf(path, file.errorString());
        return false;
    }
    const int err = writeThrough(file, bytes, ownerOnly);
    if (err != 0) {
        out = reasonOf(err);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        out = reasonOf(path, file.errorString());
        return false;
    }
    return true;
}

int SafeFile::removeLeftovers(const QString& folder, const QRegularExpression& finalName) {
    // QSaveFile's temporaries: the final name, a dot and six random letters.
    static const QRegularExpression temporary(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    const QRegularExpression whole(QRegularExpression::anchoredPattern(finalName.pattern()),
                                   finalName.patternOptions());
    int removed = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = temporary.match(name);
        if (!m.hasMatch() || !whole.match(m.captured(1)).hasMatch())
            continue;
        const QString path = dir.filePath(name);
#ifndef Q_OS_WIN
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
#endif
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}
