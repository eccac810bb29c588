#pragma once

#include <QString>

namespace orriscore {

// A region's cross-process lock is the semaphore that Qt's QSharedMemory derives from the region's
// name; Qt takes it in lock(), attach(), create() and detach() and waits for it without a timeout.
// It can stay taken while nobody holds it: on Windows a semaphore outlives the process that took it
// (a host ended mid-write), and on Linux two creators of one region in a tight loop can lose its
// count (Qt's create() resets it, and the object that made it removes it). A wait on it must
// therefore end. RegionLock takes the same semaphore directly, for at most the bound its caller
// gives, and never creates it: the reader opens its region under Qt's native key, which makes Qt
// take no lock, and reads without the lock when this one cannot be had.
//
// The bound the library waits for a region's lock (the host kit's default too).
constexpr int kRegionLockWaitMs = 5000;

// Who may use a region's objects. Qt makes them for the running user alone (segment and semaphore
// 0600, key files 0640), but another local user can make them first under the names Qt derives, in
// a temp folder every user shares: such an object is never trusted with a key, a challenge value or
// a write.
enum class RegionOwner {
    Absent,   // not there (yet)
    Own,      // the running user's, and closed to everyone else
    Foreign,  // another user's, open to others, a link, or not checkable
};

// What an existing region's segment says about itself. On Windows, where a mapping names no
// creator and no mode, creator stays 0 and privateMode is true for an own mapping.
struct RegionState {
    RegionOwner owner = RegionOwner::Absent;
    bool privateMode = false;  // exactly what Qt makes: read and write for its user alone
    qint64 creator = 0;        // the pid of the process that made it, 0 when unknown
};

// Whether the process pid still runs (this one included); false for 0. Only for the host's side:
// a renderer's sandbox may not let it ask about another process.
bool processRuns(qint64 pid);

// The region opened under Qt's native key nativeKey: both key files (Linux; no link is followed)
// and, when it exists, the segment or mapping. Foreign when any of them is.
RegionState inspectRegion(const QString& nativeKey);

// The owner of the region's lock: its key file and semaphore (Linux), its semaphore and the
// mutex beside it (Windows).
RegionOwner lockOwner(const QString& nativeKey);

#ifdef _WIN32
// The host's mapping of size bytes and its lock (at one count), made with a security descriptor
// that admits the running user alone, where the default one admits the system and the
// administrators too. A handle, or null when the system refuses; existed says that the name was
// taken already, and then the handle is to that object (it is not looked at here).
void* createPrivateMapping(const QString& nativeKey, int size, bool* existed);
void* createPrivateLock(const QString& nativeKey, bool* existed);
// The mutex that every taker of the lock holds beside its semaphore (RegionLock), the semaphore's
// name followed by "_holder", made likewise; the host keeps it open for its life.
void* createPrivateLockHolder(const QString& nativeKey, bool* existed);
// Closes such a handle and nulls it.
void closePrivateObject(void*& handle);
#endif

// One thread locks and unlocks a RegionLock (and destroys one that is held): on Windows a taker
// also holds a mutex, which belongs to the thread that took it. The library's reader and the host's
// writes take and give it within one call, and RegionWriter's lock() and unlock() are its caller's.
class RegionLock {
public:
    enum class Outcome {
        None,      // not tried yet
        Taken,     // held now
        Absent,    // no such semaphore: no host has the region open, so nobody can hold it
        TimedOut,  // still taken after the bound
        Failed,    // the system refused the wait
        Refused,   // another user's semaphore or key file, or one others may open: never used
    };

    // The lock of the region opened under Qt's native key nativeKey (QSharedMemory::nativeKey()),
    // taken by lock() for at most waitMs milliseconds.
    RegionLock(const QString& nativeKey, int waitMs);
    ~RegionLock();

    RegionLock(const RegionLock&) = delete;
    RegionLock& operator=(const RegionLock&) = delete;

    // Takes the lock, waiting at most the bound; true when held. outcome() says why not.
    bool lock();
    // Gives back a lock that lock() took.
    bool unlock();
    Outcome outcome() const { return m_outcome; }

    // Frees a lock that stayed taken past the bound and whose last taker is gone, as Qt's Unix
    // create() resets the semaphore for a host that restarts after a crash: one count back, which
    // outlives this process. Never while its holder lives, so a live holder keeps its lock: on
    // Linux the process that last took it (the semaphore's GETPID); on Windows the thread that
    // holds the mutex beside the semaphore, which Windows marks abandoned when that thread ends.
    // A Windows host that takes the semaphore alone (no mutex) names no taker: its lock is handed
    // back after the bound. True when the lock is free now. Only for the region's host. On Linux
    // the look and the give are two steps: callers that may hand back at once take turns around
    // this call (the host kit holds an flock of the region's key file).
    bool handBack();

private:
#ifdef _WIN32
    void* m_handle = nullptr;  // the semaphore
    void* m_holder = nullptr;  // the mutex beside it, null where the host made none
    QString m_holderName;
    RegionLock* m_nextTaken = nullptr;  // in this process's list of taken locks
    bool m_failed = false;
#else
    int m_key = -1;
    int m_id = -1;
#endif
    int m_waitMs;
    bool m_refused = false;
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
