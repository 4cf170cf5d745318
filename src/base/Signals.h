#pragma once

#include <QObject>

// The four notifications. Each carries one argument-less signal; emitted from a worker, the default
// connection type delivers it to the GUI thread queued and in order.

class SearchFinish : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void signal();
};

class DetailFinish : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void signal();
};

class UpdateSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void signal();
};

class ItemWidgetMouseRelease : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void signal();
};
