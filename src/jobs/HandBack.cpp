#include "jobs/HandBack.h"

#include <QMetaObject>

std::shared_ptr<HandBack> HandBack::to(QObject* receiver) {
    std::shared_ptr<HandBack> back(new HandBack(receiver));
    // Direct: runs in the receiver's destructor, before its memory goes.
    QObject::connect(receiver, &QObject::destroyed, [back] { back->close(); });
    return back;
}

bool HandBack::post(std::function<void()> f) const {
    QMutexLocker lock(&m_mutex);
    if (!m_receiver)
        return false;
    QMetaObject::invokeMethod(m_receiver, std::move(f), Qt::QueuedConnection);
    return true;
}

void HandBack::close() {
    m_token.cancel();
    QMutexLocker lock(&m_mutex);
    m_receiver = nullptr;
}

bool HandBack::isOpen() const {
    QMutexLocker lock(&m_mutex);
    return m_receiver != nullptr;
}
