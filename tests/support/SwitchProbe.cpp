#include "SwitchProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <chrono>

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
        while (!m_stop) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

void SwitchProbe::stopWatching() {
    m_stop = true;
    if (m_watcher.joinable())
        m_watcher.join();
}

void SwitchProbe::sample() {
    const QList<qint64> pids = descendants(QCoreApplication::applicationPid());
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const qint64 pid : pids) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Read every time: between fork and exec a process still shows its parent's command line.
        const QByteArray raw = file.readAll();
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
    QHash<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray fields = stat.readAll();
        const int end = fields.lastIndexOf(')');
        const QList<QByteArray> rest = fields.mid(end + 2).split(' ');
        if (end > 0 && rest.size() > 1)
            parents.insert(pid, rest.at(1).toLongLong());
    }
    QList<qint64> found{root};
    for (int i = 0; i < found.size(); ++i)
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (it.value() == found.at(i) && !found.contains(it.key()))
                found << it.key();
    found.removeFirst();
    return found;
}

} // namespace TestSupport
