#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of /proc/self/status, e.g. "Threads" or "VmHWM" (kB), or -1.
inline long statusField(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}
