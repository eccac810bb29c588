#pragma once

#include <QString>

namespace orriscore {

// A region's cross-process lock is the semaphore that Qt's QSharedMemory derives from the region's
// name; Qt takes it in lock(), attach(), create() and detach() and waits for it without a timeout.
// It can stay taken while nobody holds it: on Windows a semaphore outlives the process that took it
// (a host ended mid-write), and on Linux two creators of one region in a tight loop can lose its
// count (Qt's create() resets it, and the object that made it removes it). A wait on it must
// therefore end. RegionLock takes the same semaphore directly, for at most kRegionLockWaitMs, and
// never creates it: the reader opens its region under Qt's native key, which makes Qt take no lock,
// and reads without the lock when this one cannot be had.
constexpr int kRegionLockWaitMs = 5000;

class RegionLock {
public:
    enum class Outcome {
        None,      // not tried yet
        Taken,     // held now
        Absent,    // no such semaphore: no host has the region open, so nobody can hold it
        TimedOut,  // still taken after the bound
        Failed,    // the system refused the wait
    };

    // The lock of the region opened under Qt's native key nativeKey (QSharedMemory::nativeKey()).
    explicit RegionLock(const QString& nativeKey);
    ~RegionLock();

    RegionLock(const RegionLock&) = delete;
    RegionLock& operator=(const RegionLock&) = delete;

    // Takes the lock, waiting at most kRegionLockWaitMs; true when held. outcome() says why not.
    bool lock();
    // Gives back a lock that lock() took.
    bool unlock();
    Outcome outcome() const { return m_outcome; }

    // Frees a lock that stayed taken past the bound, as Qt's Unix create() does when it resets the
    // semaphore for a host that restarts after a crash: one count back, which outlives this
    // process. Only for the region's host; if a live process did hold it, two may hold it once.
    bool handBack();

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_key = -1;
    int m_id = -1;
#endif
    Outcome m_outcome = Outcome::None;
};

// Holds a lock for its scope, as Qt's own QSharedMemoryLocker does: Lock is anything with lock()
// and unlock() that answer bool (QSharedMemory, RegionLock). When the lock cannot be taken, or must
// not be tried (take false), the scope runs without it and held() says so.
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
