/*
 * Searches heap blocks for two watched values at the moment they are freed, while their content is
 * still readable. Each free reaches inspect by one of two routes: a hook in the sanitizer's
 * allocator, or a replacement of free() that forwards to the next one. watchFreedBlocks stores the
 * masked values first and arms the watch last; until then inspect returns at once. The counters
 * are atomic, since threads may free blocks at the same time.
 */
#include "secrets/residue_freewatch.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ORRIS_FREEWATCH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORRIS_FREEWATCH_SANITIZER 1
#endif
#endif

#ifdef ORRIS_FREEWATCH_SANITIZER
// The sanitizer runtime's allocator interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
#endif

namespace orristest {
namespace {

constexpr unsigned char kMask = 0x5a;
// A longer value is cut to this length, so a block holding just its first 128 bytes counts as a
// match.
constexpr int kLongest = 128;

struct Pattern {
    unsigned char masked[kLongest];
    size_t size = 0;
    std::atomic<int> seen{0};
};

Pattern g_patterns[2];
std::atomic<bool> g_armed{false};

// Unmasks byte by byte during the comparison, so the value is never assembled in memory. A 32-byte
// pattern in a 40-byte block is tried at offsets 0 to 8.
bool holds(const unsigned char* block, size_t size, const Pattern& pattern) {
    if (pattern.size == 0 || size < pattern.size) return false;
    const unsigned char first = pattern.masked[0] ^ kMask;
    for (size_t at = 0; at + pattern.size <= size; ++at) {
        if (block[at] != first) continue;
        size_t i = 1;
        while (i < pattern.size && (block[at + i] ^ kMask) == pattern.masked[i]) ++i;
        if (i == pattern.size) return true;
    }
    return false;
}

// Runs for every block being freed, on any thread; allocates nothing.
void inspect(const void* block, size_t size) {
    if (!block || !g_armed.load(std::memory_order_acquire)) return;
    for (Pattern& pattern : g_patterns) {
        if (holds(static_cast<const unsigned char*>(block), size, pattern)) {
            // Adds one per block and pattern, however often the value occurs in the block.
            pattern.seen.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void keep(Pattern& pattern, const QByteArray& value) {
    pattern.size = std::min<size_t>(static_cast<size_t>(value.size()), kLongest);
    for (size_t i = 0; i < pattern.size; ++i) {
        pattern.masked[i] = static_cast<unsigned char>(value[static_cast<int>(i)]) ^ kMask;
    }
}

#ifdef ORRIS_FREEWATCH_SANITIZER
// The runtime installs a pair or nothing.
void mallocHook(const volatile void*, size_t) {}

void freeHook(const volatile void* block) {
    const void* plain = const_cast<const void*>(block);
    if (plain) inspect(plain, __sanitizer_get_allocated_size(plain));
}
#endif

}  // namespace

void watchFreedBlocks(const QByteArray& keyPassphrase, const QByteArray& keyPairCipherKey) {
    keep(g_patterns[static_cast<int>(Watched::KeyPassphrase)], keyPassphrase);
    keep(g_patterns[static_cast<int>(Watched::KeyPairCipherKey)], keyPairCipherKey);
#ifdef ORRIS_FREEWATCH_SANITIZER
    // Zero means the hooks were not installed; the watch then stays unarmed and both counts remain
    // 0.
    if (__sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) == 0) return;
#endif
    // The release store pairs with the acquire load in inspect: a thread that sees the flag set
    // also sees the complete patterns.
    g_armed.store(true, std::memory_order_release);
}

int freedBlocksHolding(Watched value) {
    return g_patterns[static_cast<int>(value)].seen.load(std::memory_order_relaxed);
}

}  // namespace orristest

#ifndef ORRIS_FREEWATCH_SANITIZER
// The program's own free() comes before the C library's for every library it loads.
extern "C" void free(void* block) {
    using Free = void (*)(void*);
    static Free next = nullptr;
    // Without this flag, a free() made inside dlsym would find next still null and call dlsym
    // again, without end.
    static std::atomic<bool> resolving{false};
    if (!next) {
        // dlsym may free a block of its own while it looks: that one is left unfreed.
        if (resolving.exchange(true)) return;
        next = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "free"));
        if (!next) return;
    }
    // The usable size can exceed the size requested, so the block's tail is searched too. This
    // must come before next(block), after which the memory no longer belongs to the caller.
    if (block) orristest::inspect(block, malloc_usable_size(block));
    next(block);
}
#endif
