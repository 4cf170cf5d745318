#pragma once

#include <QFile>
#include <QString>
#include <sys/inotify.h>
#include <unistd.h>

namespace TestSupport {

// Counts the opens and reads of one file while it lives: an inotify watch, which no mount option
// (noatime, relatime) hides the way it hides an access time.
class FileOpens {
public:
    explicit FileOpens(const QString& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~FileOpens() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    bool watching() const { return m_watch >= 0; }
    // The events since the last call.
    int seen() {
        alignas(inotify_event) char buffer[4096];
        int events = 0;
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < n; ++events)
                at +=
                    ssize_t(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(buffer + at)->len);
        return events;
    }

private:
    int m_fd;
    int m_watch = -1;
};

} // namespace TestSupport
