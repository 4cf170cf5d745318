#include "player/DanmakuTrack.h"

#include <QDeadlineTimer>

void DanmakuTrack::setFile(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_done = true;
    m_settled.wakeAll();
}

void DanmakuTrack::setNone() {
    setFile(QString());
}

std::optional<QString> DanmakuTrack::file() const {
    QMutexLocker lock(&m_mutex);
    if (!m_done || m_path.isEmpty())
        return std::nullopt;
    return m_path;
}

bool DanmakuTrack::isSettled() const {
    QMutexLocker lock(&m_mutex);
    return m_done;
}

std::optional<QString> DanmakuTrack::waitForFile(int ms) const {
    QMutexLocker lock(&m_mutex);
    const QDeadlineTimer deadline(ms);
    while (!m_done && !deadline.hasExpired())
        m_settled.wait(&m_mutex, deadline);
    if (!m_done || m_path.isEmpty())
        return std::nullopt;
    return m_path;
}
