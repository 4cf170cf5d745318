#pragma once

#include <QFile>
#include <QString>

namespace TestSupport {

// Whether a process is still running: an ended child that nobody reaped yet still answers kill(pid, 0),
// so its state in /proc is what tells.
inline bool processAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    const int end = fields.lastIndexOf(')');
    if (end < 0 || end + 2 >= fields.size())
        return false;
    const char state = fields.at(end + 2);
    return state != 'Z' && state != 'X';
}

} // namespace TestSupport
