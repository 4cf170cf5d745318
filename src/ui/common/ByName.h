#pragma once

#include <QObject>
#include <QString>

// A widget or layout of a window by its object name: the controllers reach the generated layout this
// way, never through its members, so that a layout can change without touching them.
template <class T> T* byName(const QObject* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT_X(found, "byName", name);
    return found;
}
