#pragma once

#include <ctime>

// Time the calling thread itself has run, in ms: on a shared machine the wall clock also counts other
// processes.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
