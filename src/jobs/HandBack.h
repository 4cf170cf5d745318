#pragma once

#include "jobs/CancelToken.h"

#include <QMutex>
#include <QObject>
#include <functional>
#include <memory>

// The way back from a worker to an object on the GUI thread. Workers post through a shared HandBack;
// the object's destruction closes it under the lock, so a post either lands before (and Qt drops it
// together with the object's other pending events) or is refused. Never a call into freed memory.
class HandBack {
public:
    // Closed, and its token cancelled, when receiver is destroyed.
    static std::shared_ptr<HandBack> to(QObject* receiver);

    // Queues f to run on the receiver's thread; false when the receiver is gone.
    bool post(std::function<void()> f) const;
    // Refuses every later post and cancels token(). Idempotent.
    void close();
    bool isOpen() const;

    // Parent of the tokens of the receiver's jobs.
    const CancelToken& token() const { return m_token; }

private:
    explicit HandBack(QObject* receiver) : m_receiver(receiver) {}

    mutable QMutex m_mutex;
    QObject* m_receiver;
    CancelToken m_token;
};
