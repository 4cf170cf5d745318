#pragma once

#include "base/EpisodeTable.h"

#include <QMutex>
#include <QStringList>

// Console 2 as a worker writes it.
class LinesSeen {
public:
    LogSink sink() {
        return [this](const QString& line) {
            QMutexLocker lock(&m_mutex);
            m_lines << line;
        };
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }
    QStringList lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
