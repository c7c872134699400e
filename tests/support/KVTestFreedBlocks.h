// Sees secrets that go back to the heap unwiped. Include this header in exactly one file of a test
// program: it replaces the program's operator new and delete and puts its own free() in front of the
// allocator's, and while a KVTestFreedBlockWatch is armed every block freed through them (by any thread,
// any library: Qt's strings and OpenSSL's blocks go to free() directly) is searched for the watched
// text. A block that realloc() moves is freed inside the allocator, unseen.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string_view>

namespace kv_test_freed_blocks {

// Read and written with builtins, which compile to plain instructions in free() below.
inline bool g_Armed = false;
// Outside the heap, so the watch itself frees no copy of the text.
inline char g_Needle[256];
inline size_t g_NeedleLength = 0;
inline int g_Found = 0;

// free() runs inside the sanitizers' own start-up and a thread's, where instrumented code crashes: none
// here is, and it calls nothing but malloc_usable_size, once a watch is armed.
__attribute__((no_sanitize("address", "thread"))) inline void Inspect(void* block) {
    if (block == nullptr || !__atomic_load_n(&g_Armed, __ATOMIC_ACQUIRE))
        return;
    const char* bytes = static_cast<const char*>(block);
    const size_t size = malloc_usable_size(block);
    for (size_t at = 0; at + g_NeedleLength <= size; ++at) {
        size_t matched = 0;
        while (matched < g_NeedleLength && bytes[at + matched] == g_Needle[matched])
            ++matched;
        if (matched == g_NeedleLength) {
            __atomic_add_fetch(&g_Found, 1, __ATOMIC_SEQ_CST);
            return;
        }
    }
}

inline void* Allocate(size_t n) {
    return std::malloc(n == 0 ? 1 : n);
}

} // namespace kv_test_freed_blocks

// The free() this one stands in front of: a sanitizer's where one runs (by its own name, as the free it
// exports is this one now), else the C library's.
extern "C" void __interceptor_free(void*) __attribute__((weak));
extern "C" void __libc_free(void*);

extern "C" __attribute__((no_sanitize("address", "thread"))) void free(void* p) noexcept {
    kv_test_freed_blocks::Inspect(p);
    if (__interceptor_free != nullptr)
        __interceptor_free(p);
    else
        __libc_free(p);
}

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
// Inspected in free().
void operator delete(void* p) noexcept {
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
        __atomic_store_n(&g_Found, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&g_Armed, true, __ATOMIC_RELEASE);
    }
    ~KVTestFreedBlockWatch() { Stop(); }
    KVTestFreedBlockWatch(const KVTestFreedBlockWatch&) = delete;
    KVTestFreedBlockWatch& operator=(const KVTestFreedBlockWatch&) = delete;
    int Stop() {
        __atomic_store_n(&kv_test_freed_blocks::g_Armed, false, __ATOMIC_SEQ_CST);
        return __atomic_load_n(&kv_test_freed_blocks::g_Found, __ATOMIC_SEQ_CST);
    }
};
