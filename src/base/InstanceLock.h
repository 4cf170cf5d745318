#pragma once

#include <QString>

// A lock held for the rest of the run by at most one process per name: the kernel lets it go when the
// process ends, however it ends. Not inherited by programs we start, nor kept across a restart.
class InstanceLock {
public:
    // name: a file path on Unix (made 0600 when missing), a mutex name on Windows.
    explicit InstanceLock(const QString& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock if no other process holds it; true once it is ours. Never waits.
    bool tryTake();
    bool held() const { return m_held; }
    // Why the lock cannot be taken at all (not: another process holds it); empty when it can.
    QString problem() const { return m_problem; }

private:
    QString m_name;
    QString m_problem;
    bool m_held = false;
#ifdef Q_OS_WIN
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
