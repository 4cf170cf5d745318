#include "SwitchProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

SwitchProbe::SwitchProbe() {
    QFile script(program());
    m_valid = m_dir.isValid() && script.open(QIODevice::WriteOnly) &&
              script.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\nexec \"$@\"\n") > 0 &&
              script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
}

bool SwitchProbe::ran() const {
    return QFile::exists(m_dir.filePath(QStringLiteral("ran")));
}

QList<SwitchProbe::Row> SwitchProbe::rows() const {
    const QString marker = program();
    const QString renderer = QStringLiteral("--renderer-cmd-prefix");
    return {
        {"renderer prefix as the user agent", renderer + QLatin1Char('=') + marker, QString(), QString(),
         renderer},
        {"utility prefix as the referer", QString(), QStringLiteral("--utility-cmd-prefix=") + marker,
         QString(), QStringLiteral("--utility-cmd-prefix")},
        {"prefix without =, its value in the referer", renderer, marker, QString(), renderer},
        {"sandbox off as the user agent", QStringLiteral("--no-sandbox"), QString(), QString(),
         QStringLiteral("--no-sandbox")},
        {"one process as the referer", QString(), QStringLiteral("--single-process"), QString(),
         QStringLiteral("--single-process")},
        {"switches in the address's query", QString(), QString(),
         QStringLiteral("a=--no-sandbox&b=") + renderer + QLatin1Char('=') + marker, renderer},
        {"spaces, quotes and switches inside",
         QStringLiteral("Mozilla/5.0 \"quoted\" 'single' ") + renderer + QLatin1Char('=') + marker,
         QStringLiteral("http://www.dm3-anime.net/a b?\"x\"=' --single-process"), QString(), renderer},
    };
}

void SwitchProbe::startWatching() {
    stopWatching();
    m_stop = false;
    m_watcher = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        while (!m_stop) {
            lock.unlock();
            sample();
            lock.lock();
            // The sampler's pace, not a wait for a result: a scan every 10 ms keeps a core free on
            // a small machine, and stopWatching wakes it at once.
            m_stopped.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop; });
        }
    });
}

void SwitchProbe::stopWatching() {
    {
        const std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

void SwitchProbe::sample() {
    const QList<qint64> pids = descendants(QCoreApplication::applicationPid());
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const qint64 pid : pids) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%lld/cmdline", static_cast<long long>(pid));
        // Read every time: between fork and exec a process still shows its parent's command line.
        const QByteArray raw = readSmall(path, 256 * 1024);
        if (raw.isEmpty() || m_seen.contains(QByteArray::number(pid) + ' ' + raw))
            continue;
        m_seen.insert(QByteArray::number(pid) + ' ' + raw);
        m_pids.insert(pid);
        QStringList arguments;
        for (const QByteArray& a : raw.split('\0'))
            arguments << QString::fromLocal8Bit(a);
        if (arguments.constLast().isEmpty())
            arguments.removeLast();
        m_commandLines << arguments;
    }
}

QString SwitchProbe::argumentNamed(const QString& name) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const QStringList& line : m_commandLines)
        for (int i = 1; i < line.size(); ++i)
            if (line.at(i) == name || line.at(i).startsWith(name + QLatin1Char('=')))
                return line.join(QLatin1Char(' '));
    return QString();
}

QList<QStringList> SwitchProbe::commandLinesOf(const QString& suffix) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    QList<QStringList> found;
    for (const QStringList& line : m_commandLines)
        if (!line.isEmpty() && line.constFirst().endsWith(suffix))
            found << line;
    return found;
}

QList<qint64> SwitchProbe::descendants(qint64 root) {
    // Plain system calls into buffers on the stack: a scan of every process through Qt's files
    // allocates for each, which under AddressSanitizer took 100 ms, longer than a page loader lives.
    std::vector<std::pair<qint64, qint64>> parents;
    parents.reserve(4096);
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long long pid = std::strtoll(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0')
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char fields[512];
            const ssize_t n = read(fd, fields, sizeof fields - 1);
            close(fd);
            if (n <= 0)
                continue;
            fields[n] = '\0';
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const char* name = std::strrchr(fields, ')');
            char state = 0;
            long long ppid = 0;
            if (name && std::sscanf(name + 1, " %c %lld", &state, &ppid) == 2)
                parents.emplace_back(pid, ppid);
        }
        closedir(proc);
    }
    QList<qint64> found{root};
    for (int i = 0; i < found.size(); ++i)
        for (const auto& [pid, ppid] : parents)
            if (ppid == found.at(i) && !found.contains(pid))
                found << pid;
    found.removeFirst();
    return found;
}

QByteArray SwitchProbe::readSmall(const char* path, int limit) {
    QByteArray out;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char chunk[4096];
    ssize_t n = 0;
    while (out.size() < limit && (n = read(fd, chunk, sizeof chunk)) > 0)
        out.append(chunk, int(n));
    close(fd);
    return out;
}

} // namespace TestSupport
