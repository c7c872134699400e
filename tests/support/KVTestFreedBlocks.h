// Sees secrets that go back to the heap unwiped. Include this header in exactly one file of a test
// program: it replaces the program's operator new and delete, and while a KVTestFreedBlockWatch is armed
// every block freed through them (by any thread) is searched for the watched text, however the product
// frees it. Blocks freed with free() directly (OpenSSL's own) are not seen.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace kv_test_freed_blocks {

inline std::atomic<bool> g_Armed{false};
// Outside the heap, so the watch itself frees no copy of the text.
inline char g_Needle[256];
inline size_t g_NeedleLength = 0;
inline std::atomic<int> g_Found{0};

inline void Inspect(void* block) {
    if (block == nullptr || !g_Armed.load(std::memory_order_acquire))
        return;
    if (memmem(block, malloc_usable_size(block), g_Needle, g_NeedleLength) != nullptr)
        ++g_Found;
}

inline void* Allocate(size_t n) {
    return std::malloc(n == 0 ? 1 : n);
}

} // namespace kv_test_freed_blocks

void* operator new(size_t n) {
    void* p = kv_test_freed_blocks::Allocate(n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return kv_test_freed_blocks::Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return kv_test_freed_blocks::Allocate(n);
}
void operator delete(void* p) noexcept {
    kv_test_freed_blocks::Inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    operator delete(p);
}

// Counts the freed blocks that hold first followed by second, from construction to Stop(). One at a time.
class KVTestFreedBlockWatch {
public:
    explicit KVTestFreedBlockWatch(std::string_view first, std::string_view second = {}) {
        using namespace kv_test_freed_blocks;
        const size_t length = first.copy(g_Needle, sizeof(g_Needle));
        g_NeedleLength = length + second.copy(g_Needle + length, sizeof(g_Needle) - length);
        g_Found = 0;
        g_Armed.store(true, std::memory_order_release);
    }
    ~KVTestFreedBlockWatch() { Stop(); }
    KVTestFreedBlockWatch(const KVTestFreedBlockWatch&) = delete;
    KVTestFreedBlockWatch& operator=(const KVTestFreedBlockWatch&) = delete;
    int Stop() {
        kv_test_freed_blocks::g_Armed = false;
        return kv_test_freed_blocks::g_Found;
    }
};
