#pragma once

// Holds lumora-extract to the memory the program gives it (ExtractProcess::kMemoryVariable) and ends
// it with ExtractProcess::kOutOfMemoryExit when that runs out, so that the program can tell a page too
// large to read from a crash. A parse that fails half-way must not answer as if the page were read.
class MemoryLimit {
public:
    MemoryLimit() = delete;

    // First thing in main, before libxml2 is set up.
    static void apply();
    [[noreturn]] static void exceeded();
};
