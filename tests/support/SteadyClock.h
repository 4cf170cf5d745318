#pragma once

#include <QtGlobal>
#include <chrono>

namespace TestSupport {

// Milliseconds on the system-wide monotonic clock, comparable between a parent and its child.
inline qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace TestSupport
