#include "ExitWatchdog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> g_deadline{0};
std::atomic_int g_code{2};

void watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Clock::now().time_since_epoch().count() >= g_deadline.load()) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(g_code.load());
        }
    }
}

} // namespace

void ExitWatchdog::arm(int ms, int code) {
    g_code.store(code);
    g_deadline.store((Clock::now() + std::chrono::milliseconds(ms)).time_since_epoch().count());
    static std::once_flag started;
    std::call_once(started, [] { std::thread(watch).detach(); });
}
