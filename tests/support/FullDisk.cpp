#include "FullDisk.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TestSupport {

namespace {
QString filler(const QString& dir) {
    return dir + QStringLiteral("/.full-disk-filler");
}
QString reason(const char* what) {
    return QStringLiteral("no full-disk fixture here: %1: %2")
        .arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}
} // namespace

FullDisk::FullDisk() {
    if (unshare(CLONE_NEWNS) != 0) {
        m_why = reason("unshare(CLONE_NEWNS), which needs CAP_SYS_ADMIN");
        return;
    }
    // Without this a shared root would carry our mounts back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        m_why = reason("making the mounts private");
}

FullDisk::~FullDisk() {
    unmount();
}

bool FullDisk::mount(const QString& dir, qint64 bytes) {
    if (!available() || !m_dir.isEmpty() || !QDir().mkpath(dir))
        return false;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_why = reason("mounting a tmpfs");
        return false;
    }
    m_dir = dir;
    return true;
}

bool FullDisk::fill() {
    if (m_dir.isEmpty())
        return false;
    const int fd =
        ::open(QFile::encodeName(filler(m_dir)).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char zeros[64 * 1024] = {};
    int err = 0;
    for (;;) {
        const ssize_t n = ::write(fd, zeros, sizeof zeros);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
    }
    ::close(fd);
    return err == ENOSPC;
}

void FullDisk::release() {
    if (!m_dir.isEmpty())
        ::unlink(QFile::encodeName(filler(m_dir)).constData());
}

qint64 FullDisk::freeBytes() const {
    struct statvfs s {};
    if (m_dir.isEmpty() || statvfs(QFile::encodeName(m_dir).constData(), &s) != 0)
        return -1;
    return qint64(s.f_bavail) * qint64(s.f_frsize);
}

void FullDisk::unmount() {
    if (m_dir.isEmpty())
        return;
    // Detached: a file the program still holds open must not keep the test from going on.
    umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    m_dir.clear();
}

} // namespace TestSupport
