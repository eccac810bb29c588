// Allocation interposition: the program defines malloc and its kin, so every allocation of the
// process (Qt's, OpenSSL's, the standard library's and ours) passes here; the real allocator is
// the sanitizer's when there is one, else the C library's.
#include "faults/faultinjection.h"
#include "faults/openssltable.h"
#include "faults/systemcalls.h"

#include <dlfcn.h>
#include <unwind.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orrisfaults {
namespace {

// Plain state, read on every allocation of the process: initial-exec thread locals need no
// allocation of their own, so they are safe from the first malloc on.
__thread int t_armed __attribute__((tls_model("initial-exec")));
__thread int t_layer __attribute__((tls_model("initial-exec")));
__thread int t_inOpenSsl __attribute__((tls_model("initial-exec")));

bool g_pageCallsOnly = false;
Kind g_kind = Kind::Allocation;
long g_failAt = 0;
long g_events = 0;
bool g_injected = false;
const char* g_failedName = nullptr;

// Qt's own code that is not safe against a failed allocation: Qt promises exception safety for
// its containers only. QSharedMemory's constructor crashes in its own clean-up when an
// allocation inside it throws, and its destructor allocates (it clears its key), so a throw there
// ends the process. Such allocations are not failed (the note lists them).
const char* const kQtUnsafe[] = {
    "_ZN13QSharedMemoryC",  // QSharedMemory::QSharedMemory
    "_ZN13QSharedMemoryD",  // QSharedMemory::~QSharedMemory
};

// The calling frames, through the unwinder directly: the C library's backtrace() loads the unwinder
// with dlopen on first use, whose allocations LeakSanitizer no longer knows for the loader's once
// they pass through the allocators here.
struct Frames {
    void* pcs[64];
    int count = 0;
};
_Unwind_Reason_Code collectFrame(struct _Unwind_Context* context, void* data) {
    auto* frames = static_cast<Frames*>(data);
    if (frames->count == 64) return _URC_END_OF_STACK;
    frames->pcs[frames->count++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

bool insideQtUnsafe() {
    Frames frames;
    _Unwind_Backtrace(collectFrame, &frames);
    for (int i = 0; i < frames.count; ++i) {
        Dl_info info;
        if (dladdr(frames.pcs[i], &info) == 0 || !info.dli_sname) continue;
        for (const char* prefix : kQtUnsafe) {
            if (std::strncmp(info.dli_sname, prefix, std::strlen(prefix)) == 0) return true;
        }
    }
    return false;
}

bool eventFails(Kind kind) {
    if (!t_armed || t_layer || g_kind != kind) return false;
    if (kind == Kind::OpenSsl && t_inOpenSsl) return false;
    if (++g_events != g_failAt) return false;
    if (kind == Kind::Allocation) {
        // The unwinder and dladdr allocate nothing.
        t_armed = 0;
        const bool unsafe = insideQtUnsafe();
        t_armed = 1;
        if (unsafe) {
            --g_events;
            return false;
        }
    }
    g_injected = true;
    return true;
}

}  // namespace

void arm(Kind kind, long failAt) {
    g_kind = kind;
    g_failAt = failAt;
    g_events = 0;
    g_injected = false;
    g_failedName = nullptr;
    t_layer = g_pageCallsOnly ? 1 : 0;
    t_inOpenSsl = 0;
    t_armed = 1;
}

PageCallsOnly::PageCallsOnly() { g_pageCallsOnly = true; }
PageCallsOnly::~PageCallsOnly() { g_pageCallsOnly = false; }

Tally disarm() {
    t_armed = 0;
    Tally tally;
    tally.kind = g_kind;
    tally.events = g_events;
    tally.injected = g_injected;
    if (g_failedName) tally.failed = g_failedName;
    return tally;
}

int g_errnoChoice = 0;

void setErrnoChoice(int choice) { g_errnoChoice = choice; }
int errnoChoice() { return g_errnoChoice; }

bool systemCallFails(const char* name, int& error) {
    // A pass fails only the calls with an errno of its choice, so none is failed twice the same
    // way.
    if (!t_armed || g_kind != Kind::SystemCall || !systemCallHasErrno(name, g_errnoChoice)) {
        return false;
    }
    if (!eventFails(Kind::SystemCall)) return false;
    g_failedName = name;
    error = systemCallErrno(name, g_errnoChoice);
    return true;
}

bool openSslCallFails(const char* name) {
    // Functions with nothing to fail are not failure points.
    if (!t_armed || openSslConvention(name) == OpenSslConvention::NotAFailure) return false;
    if (!eventFails(Kind::OpenSsl)) return false;
    g_failedName = name;
    return true;
}

InsideOpenSsl::InsideOpenSsl() { ++t_inOpenSsl; }
InsideOpenSsl::~InsideOpenSsl() { --t_inOpenSsl; }

}  // namespace orrisfaults

// The script layer tells where its own code runs (platform/src/faulthook.h).
extern "C" __attribute__((visibility("default"))) int orriscef_fault_hook(int part) {
    using orrisfaults::t_layer;
    if (part >= 0) {
        const int saved = t_layer;
        t_layer = part;
        return saved;
    }
    t_layer = -1 - part;
    return 0;
}

// ---- The allocators ----------------------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__)
extern "C" void* __interceptor_malloc(size_t);
extern "C" void* __interceptor_calloc(size_t, size_t);
extern "C" void* __interceptor_realloc(void*, size_t);
extern "C" void __interceptor_free(void*);
extern "C" int __interceptor_posix_memalign(void**, size_t, size_t);
extern "C" void* __interceptor_aligned_alloc(size_t, size_t);
extern "C" void* __interceptor_memalign(size_t, size_t);
void* realMalloc(size_t n) { return __interceptor_malloc(n); }
void* realCalloc(size_t n, size_t s) { return __interceptor_calloc(n, s); }
void* realRealloc(void* p, size_t n) { return __interceptor_realloc(p, n); }
void realFree(void* p) { __interceptor_free(p); }
int realPosixMemalign(void** p, size_t a, size_t n) {
    return __interceptor_posix_memalign(p, a, n);
}
void* realAlignedAlloc(size_t a, size_t n) { return __interceptor_aligned_alloc(a, n); }
void* realMemalign(size_t a, size_t n) { return __interceptor_memalign(a, n); }
#else
// The C library's functions, found once. Until then (dlsym itself may allocate) a small static
// arena serves; its blocks are never freed.
alignas(16) unsigned char g_arena[64 * 1024];
size_t g_arenaUsed = 0;
bool inArena(const void* p) {
    return p >= static_cast<const void*>(g_arena) &&
           p < static_cast<const void*>(g_arena + sizeof g_arena);
}
void* arenaAlloc(size_t n) {
    const size_t size = (n + 15) & ~size_t(15);
    if (g_arenaUsed + size > sizeof g_arena) return nullptr;
    void* p = g_arena + g_arenaUsed;
    g_arenaUsed += size;
    return p;
}

struct Real {
    void* (*malloc)(size_t) = nullptr;
    void* (*calloc)(size_t, size_t) = nullptr;
    void* (*realloc)(void*, size_t) = nullptr;
    void (*free)(void*) = nullptr;
    int (*posixMemalign)(void**, size_t, size_t) = nullptr;
    void* (*alignedAlloc)(size_t, size_t) = nullptr;
    void* (*memalign)(size_t, size_t) = nullptr;
};
Real g_real;
bool g_resolving = false;

const Real* real() {
    if (g_real.free) return &g_real;
    if (g_resolving) return nullptr;
    g_resolving = true;
    Real r;
    r.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(RTLD_NEXT, "malloc"));
    r.calloc = reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "calloc"));
    r.realloc = reinterpret_cast<void* (*)(void*, size_t)>(dlsym(RTLD_NEXT, "realloc"));
    r.posixMemalign =
        reinterpret_cast<int (*)(void**, size_t, size_t)>(dlsym(RTLD_NEXT, "posix_memalign"));
    r.alignedAlloc = reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "aligned_alloc"));
    r.memalign = reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "memalign"));
    r.free = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "free"));
    if (!r.malloc || !r.calloc || !r.realloc || !r.free || !r.posixMemalign || !r.alignedAlloc ||
        !r.memalign) {
        std::abort();
    }
    g_real = r;
    g_resolving = false;
    return &g_real;
}
void* realMalloc(size_t n) {
    const Real* r = real();
    return r ? r->malloc(n) : arenaAlloc(n);
}
void* realCalloc(size_t n, size_t s) {
    const Real* r = real();
    if (r) return r->calloc(n, s);
    if (s != 0 && n > SIZE_MAX / s) return nullptr;
    return arenaAlloc(n * s);  // the arena is zero from the start and never reused
}
void* realRealloc(void* p, size_t n) {
    if (inArena(p)) {
        void* q = realMalloc(n);
        // The old block's size is unknown; the arena's blocks are small and copied up to n.
        if (q) std::memcpy(q, p, n < 256 ? n : 256);
        return q;
    }
    const Real* r = real();
    return r ? r->realloc(p, n) : nullptr;
}
void realFree(void* p) {
    if (!p || inArena(p)) return;
    if (const Real* r = real()) r->free(p);
}
int realPosixMemalign(void** p, size_t a, size_t n) {
    const Real* r = real();
    return r ? r->posixMemalign(p, a, n) : ENOMEM;
}
void* realAlignedAlloc(size_t a, size_t n) {
    const Real* r = real();
    return r ? r->alignedAlloc(a, n) : nullptr;
}
void* realMemalign(size_t a, size_t n) {
    const Real* r = real();
    return r ? r->memalign(a, n) : nullptr;
}
#endif

bool allocationFails() { return orrisfaults::eventFails(orrisfaults::Kind::Allocation); }

}  // namespace

extern "C" {

void* malloc(size_t n) {
    if (allocationFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return realMalloc(n);
}

void* calloc(size_t n, size_t s) {
    if (allocationFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return realCalloc(n, s);
}

void* realloc(void* p, size_t n) {
    if (allocationFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return realRealloc(p, n);
}

void free(void* p) { realFree(p); }

int posix_memalign(void** p, size_t alignment, size_t n) {
    if (allocationFails()) return ENOMEM;
    return realPosixMemalign(p, alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
    if (allocationFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return realAlignedAlloc(alignment, n);
}

void* memalign(size_t alignment, size_t n) {
    if (allocationFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return realMemalign(alignment, n);
}

}  // extern "C"

// ---- operator new and delete, every form, on the allocators above
// --------------------------------

namespace {

void* newBlock(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* newAligned(size_t n, std::align_val_t a) {
    void* p = nullptr;
    const size_t alignment =
        static_cast<size_t>(a) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(a);
    if (posix_memalign(&p, alignment, n ? n : 1) != 0) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t n) { return newBlock(n); }
void* operator new[](size_t n) { return newBlock(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new(size_t n, std::align_val_t a) { return newAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return newAligned(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return newAligned(n, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return newAligned(n, a);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

#if defined(__SANITIZE_ADDRESS__)
// Qt frees nothing it holds when one of its own allocations throws: QJsonObject's insert keeps the
// text it made for the key (QCborValue's constructor), and the canonical temp path keeps the
// buffer realpath gave it. Those are Qt's, met only under an injected failure; nothing of the
// library is named. The unwinder must see through Qt's frames for the names to match.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QCborValue::QCborValue\n"
           "leak:QDir::canonicalPath\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
