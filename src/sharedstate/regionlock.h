#pragma once

#include <QString>

namespace orriscore {

// Whether the lock of the region named key (Qt's QSharedMemory key) is free now or becomes free
// within a bound. Qt takes that lock in attach(), create() and lock(), and waits for it without a
// timeout. On POSIX systems the kernel frees the lock of a process that ends (SEM_UNDO), so this
// is always true there. On Windows the lock is a semaphore, which stays taken when the process
// holding it ends: a host ended mid-write would make every reader wait for ever. There a lock
// still taken after the bound counts as one that cannot be taken: the reader does not attach, an
// attached one reads without it, and an attached one is not detached (that, too, would wait).
bool regionLockFree(const QString& key);

// Holds a region's lock for its scope, as Qt's own QSharedMemoryLocker does: Lock is anything with
// lock() and unlock() that answer bool (QSharedMemory among them). When the lock cannot be taken,
// or must not be tried (take false), the scope runs without it and held() says so.
template <typename Lock>
class RegionLocker {
public:
    explicit RegionLocker(Lock& lock, bool take = true)
        : m_lock(take && lock.lock() ? &lock : nullptr) {}
    ~RegionLocker() {
        if (m_lock) {
            m_lock->unlock();
        }
    }

    RegionLocker(const RegionLocker&) = delete;
    RegionLocker& operator=(const RegionLocker&) = delete;

    bool held() const { return m_lock != nullptr; }

private:
    Lock* m_lock;
};

}  // namespace orriscore
