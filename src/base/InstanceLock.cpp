#include "base/InstanceLock.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

InstanceLock::InstanceLock(const QString& name) : m_name(name) {}

InstanceLock::~InstanceLock() {
#ifdef Q_OS_WIN
    if (m_handle) {
        if (m_held)
            ReleaseMutex(m_handle);
        CloseHandle(m_handle);
    }
#else
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

bool InstanceLock::tryTake() {
    if (m_held)
        return true;
#ifdef Q_OS_WIN
    // Not inheritable: a player we start must not keep the next start out.
    HANDLE handle = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(m_name.utf16()));
    if (!handle) {
        m_problem = QStringLiteral("无法建立互斥量（错误 %1）").arg(GetLastError());
        return false;
    }
    // A run that ended without letting go leaves it abandoned: ours now.
    const DWORD got = WaitForSingleObject(handle, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
        m_handle = handle;
        m_held = true;
        return true;
    }
    CloseHandle(handle);
    return false;
#else
    if (m_fd < 0) {
        // Close-on-exec: a restart replaces this process and must be able to take it again, and the
        // players we start outlive us.
        m_fd = ::open(QFile::encodeName(m_name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_problem = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
        m_problem = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_fd);
        m_fd = -1;
    }
    return false;
#endif
}
