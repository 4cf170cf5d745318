/*
 * Serves blocks carved front to back from 4 MiB chunks, with one free list per power-of-two size.
 * take tries the free list before carving; give reads the class stored ahead of the block to pick
 * the list, or hands a large block back to malloc at once. The destructor frees the chunks and the
 * large blocks still held, so no block may be used after the arena goes.
 */
#include "rules/GumboArena.h"

#include <cstdlib>
#include <new>

namespace {

// Every block starts with its size class, kept a full alignment unit ahead of what the parser sees.
constexpr size_t kHeader = alignof(std::max_align_t);
constexpr int kLarge = -1;

// 100 bytes give class 3: the capacity doubles 16, 32, 64, 128.
int classOf(size_t size) {
    int c = 0;
    size_t capacity = 16;
    while (capacity < size) {
        capacity <<= 1;
        ++c;
    }
    return c;
}

} // namespace

GumboArena::~GumboArena() {
    for (void* chunk : m_chunks)
        std::free(chunk);
    for (void* block : m_large)
        std::free(block);
}

void* GumboArena::allocate(void* arena, size_t size) {
    return static_cast<GumboArena*>(arena)->take(size);
}

void GumboArena::release(void* arena, void* block) {
    if (block)
        static_cast<GumboArena*>(arena)->give(block);
}

void* GumboArena::take(size_t size) {
    const int c = classOf(size == 0 ? 1 : size);
    if (c >= kClasses) {
        if (size > size_t(-1) - kHeader)
            throw std::bad_alloc();
        char* raw = static_cast<char*>(std::malloc(size + kHeader));
        if (!raw)
            throw std::bad_alloc();
        m_large.insert(raw);
        *reinterpret_cast<int*>(raw) = kLarge;
        return raw + kHeader;
    }
    // A free block's first bytes point to the next free one, which fits since the smallest block
    // has 16 bytes. Its header still holds the class.
    if (void* reused = m_free[c]) {
        m_free[c] = *static_cast<void**>(reused);
        return reused;
    }
    const size_t need = (size_t(16) << c) + kHeader;
    if (m_left < need) {
        char* chunk = static_cast<char*>(std::malloc(kChunk));
        if (!chunk)
            throw std::bad_alloc();
        m_chunks.push_back(chunk);
        m_next = chunk;
        m_left = kChunk;
    }
    char* raw = m_next;
    m_next += need;
    m_left -= need;
    *reinterpret_cast<int*>(raw) = c;
    return raw + kHeader;
}

void GumboArena::give(void* block) {
    char* raw = static_cast<char*>(block) - kHeader;
    const int c = *reinterpret_cast<int*>(raw);
    if (c == kLarge) {
        m_large.erase(raw);
        std::free(raw);
        return;
    }
    *static_cast<void**>(block) = m_free[c];
    m_free[c] = block;
}
