/*
 * Spaces out requests per host with one mutex, a map of host states and a condition variable. A
 * worker gets through acquire() when its host has a free place and the gap since the last start
 * has passed; release() frees the place and wakes the waiters.
 */
#include "net/HostPacer.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>

namespace {
// A waiting worker looks at its token this often, so cancelling ends the wait promptly.
constexpr qint64 kPollMs = 50;

qint64 nowMs() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

HostPacer::HostPacer(int concurrentPerHost, int gapMs)
    : m_concurrent(std::max(1, concurrentPerHost)), m_gapMs(std::max(0, gapMs)) {}

bool HostPacer::acquire(const QString& host, const CancelToken& token) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (token.isCancelled())
            return false;
        Host& h = m_hosts[host];
        const qint64 now = nowMs();
        const qint64 wait = h.started ? h.lastStartMs + m_gapMs - now : 0;
        if (h.running < m_concurrent && wait <= 0) {
            ++h.running;
            h.lastStartMs = now;
            h.started = true;
            return true;
        }
        // With a gap of 1000 ms, a last start at 5000 and now at 5980, wait is 20, so it naps 20
        // ms. With no free place it naps 50 ms or until a release.
        const qint64 nap = h.running < m_concurrent ? std::min(wait, kPollMs) : kPollMs;
        m_changed.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(1, nap)));
    }
}

void HostPacer::release(const QString& host) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Host& h = m_hosts[host];
        h.running = std::max(0, h.running - 1);
    }
    m_changed.notify_all();
}

HostPacer::Slot::Slot(HostPacer* pacer, const QString& host, const CancelToken& token)
    : m_pacer(pacer), m_host(host) {
    // Without a pacer the slot is granted at once.
    m_granted = !m_pacer || m_pacer->acquire(m_host, token);
}

HostPacer::Slot::~Slot() {
    if (m_pacer && m_granted)
        m_pacer->release(m_host);
}
