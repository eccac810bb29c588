// ThreadSanitizer builds only: tells TSan what Qt's QReadWriteLock orders. Debian's Qt is not built
// with TSan, and the lock's fast paths are atomics inside libQt5Core that TSan never sees, so every
// value guarded by such a lock would look raced. Linked into the test programs, these definitions
// stand in for Qt's own (the calls of our code bind to them), run Qt's, and mark the lock's address
// acquired after a lock and released before an unlock.
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>

#include <cstdlib>

#include <QReadWriteLock>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {

template <typename Fn>
Fn qtFunction(const char* mangled) {
    void* fn = dlsym(RTLD_NEXT, mangled);
    if (!fn) {
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

using LockFn = void (*)(QReadWriteLock*);
using TryFn = bool (*)(QReadWriteLock*);
using TryTimeoutFn = bool (*)(QReadWriteLock*, int);

}  // namespace

void QReadWriteLock::lockForRead() {
    static const auto qt = qtFunction<LockFn>("_ZN14QReadWriteLock11lockForReadEv");
    qt(this);
    __tsan_acquire(this);
}

void QReadWriteLock::lockForWrite() {
    static const auto qt = qtFunction<LockFn>("_ZN14QReadWriteLock12lockForWriteEv");
    qt(this);
    __tsan_acquire(this);
}

bool QReadWriteLock::tryLockForRead() {
    static const auto qt = qtFunction<TryFn>("_ZN14QReadWriteLock14tryLockForReadEv");
    const bool locked = qt(this);
    if (locked) {
        __tsan_acquire(this);
    }
    return locked;
}

bool QReadWriteLock::tryLockForRead(int timeout) {
    static const auto qt = qtFunction<TryTimeoutFn>("_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = qt(this, timeout);
    if (locked) {
        __tsan_acquire(this);
    }
    return locked;
}

bool QReadWriteLock::tryLockForWrite() {
    static const auto qt = qtFunction<TryFn>("_ZN14QReadWriteLock15tryLockForWriteEv");
    const bool locked = qt(this);
    if (locked) {
        __tsan_acquire(this);
    }
    return locked;
}

bool QReadWriteLock::tryLockForWrite(int timeout) {
    static const auto qt = qtFunction<TryTimeoutFn>("_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = qt(this, timeout);
    if (locked) {
        __tsan_acquire(this);
    }
    return locked;
}

void QReadWriteLock::unlock() {
    static const auto qt = qtFunction<LockFn>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    qt(this);
}

#endif  // __SANITIZE_THREAD__
