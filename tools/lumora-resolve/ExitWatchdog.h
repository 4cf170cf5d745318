#pragma once

// Ends the process from a thread of its own when the event loop cannot: a page whose script stalls
// Chromium, or a shutdown that never returns. The run never outlives its deadline by much.
class ExitWatchdog {
public:
    // From now on the process ends with code after ms milliseconds at the latest; a later call
    // replaces the deadline and the code.
    static void arm(int ms, int code);
};
