#pragma once

#include "jobs/CancelToken.h"

#include <QString>
#include <condition_variable>
#include <map>
#include <mutex>

// Keeps background requests polite to each site: at most a few at once to one host, and a pause
// between the starts of two, so that a site sees no more than a user's own clicking would cause.
// Shared by the workers of one background task; requests the user makes do not pass through it.
class HostPacer {
public:
    HostPacer(int concurrentPerHost, int gapMs);

    // Blocks the calling worker until a request to host may start; false, at once, when token is
    // cancelled while waiting.
    bool acquire(const QString& host, const CancelToken& token);
    void release(const QString& host);

    // Holds one slot for the life of the object.
    class Slot {
    public:
        Slot(HostPacer* pacer, const QString& host, const CancelToken& token);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        bool granted() const { return m_granted; }

    private:
        HostPacer* m_pacer;
        QString m_host;
        bool m_granted = false;
    };

private:
    struct Host {
        int running = 0;
        qint64 lastStartMs = 0;
        bool started = false;
    };
    const int m_concurrent;
    const int m_gapMs;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<QString, Host> m_hosts;
};
