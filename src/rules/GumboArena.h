#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

// The HTML5 parser's memory: its allocations come from here and go back here, and all of them are
// released at once when the arena goes. The parser's own release of a tree recurses once per level,
// which a page of 100,000 nested tables overflows; with an arena it is never called. Small blocks are
// reused by size, so a long page costs about what it would with malloc. Running out of memory throws
// std::bad_alloc.
class GumboArena {
public:
    GumboArena() = default;
    ~GumboArena();
    GumboArena(const GumboArena&) = delete;
    GumboArena& operator=(const GumboArena&) = delete;

    // The parser's allocator and deallocator, with the arena as their user data.
    static void* allocate(void* arena, size_t size);
    static void release(void* arena, void* block);

private:
    static constexpr int kClasses = 17;               // 16 bytes to 1 MiB, by powers of two
    static constexpr size_t kChunk = 4 * 1024 * 1024; // where small blocks are carved from

    void* take(size_t size);
    void give(void* block);

    std::vector<void*> m_chunks;
    std::unordered_set<void*> m_large;
    void* m_free[kClasses] = {};
    char* m_next = nullptr;
    size_t m_left = 0;
};
