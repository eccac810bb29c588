#include "sharedstate/regionlock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <QFile>
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer builds only: the semaphore orders the host's writes and the reads, but TSan sees
// no System V call, and a test that runs both in one process would look raced. One address per
// semaphore key stands for the lock.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace orriscore {
namespace {

// Qt names a region's segment and its lock alike, by prefix: "qipc_sharedmemory_" and
// "qipc_systemsem_" before the same text made from the name (a file in the temp folder on Unix).
QString lockNameOf(const QString& nativeKey) {
    const QString memoryPrefix = QStringLiteral("qipc_sharedmemory_");
    const int fileStart = nativeKey.lastIndexOf(QLatin1Char('/')) + 1;
    if (nativeKey.midRef(fileStart, memoryPrefix.size()) != memoryPrefix) {
        return QString();
    }
    return nativeKey.left(fileStart) + QStringLiteral("qipc_systemsem_") +
           nativeKey.mid(fileStart + memoryPrefix.size());
}

}  // namespace

#ifdef _WIN32

RegionLock::RegionLock(const QString& nativeKey) {
    const QString name = lockNameOf(nativeKey);
    if (!name.isEmpty()) {
        m_handle = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE,
                                  reinterpret_cast<const wchar_t*>(name.utf16()));
    }
}

RegionLock::~RegionLock() {
    if (m_outcome == Outcome::Taken) {
        unlock();
    }
    if (m_handle) {
        CloseHandle(m_handle);
    }
}

bool RegionLock::lock() {
    if (m_outcome == Outcome::Taken) {
        return true;
    }
    if (!m_handle) {
        m_outcome = Outcome::Absent;
        return false;
    }
    switch (WaitForSingleObject(m_handle, kRegionLockWaitMs)) {
        case WAIT_OBJECT_0:
            m_outcome = Outcome::Taken;
            return true;
        case WAIT_TIMEOUT:
            m_outcome = Outcome::TimedOut;
            return false;
        default:
            m_outcome = Outcome::Failed;
            return false;
    }
}

bool RegionLock::unlock() {
    if (m_outcome != Outcome::Taken) {
        return false;
    }
    m_outcome = Outcome::None;
    return ReleaseSemaphore(m_handle, 1, nullptr) != 0;
}

bool RegionLock::handBack() {
    return m_outcome == Outcome::TimedOut && ReleaseSemaphore(m_handle, 1, nullptr) != 0;
}

#else

namespace {

// Marks the lock of key taken or given for ThreadSanitizer (nothing in other builds).
void annotate(key_t key, bool taken) {
#if defined(__SANITIZE_THREAD__)
    static char addresses[256];
    void* address = &addresses[static_cast<unsigned>(key) % sizeof addresses];
    if (taken) {
        __tsan_acquire(address);
    } else {
        __tsan_release(address);
    }
#else
    static_cast<void>(key);
    static_cast<void>(taken);
#endif
}

}  // namespace

RegionLock::RegionLock(const QString& nativeKey) {
    const QString name = lockNameOf(nativeKey);
    if (name.isEmpty()) {
        return;
    }
    // Qt's key: ftok of the lock's key file, project id 'Q'. No file, no semaphore.
    m_key = ftok(QFile::encodeName(name).constData(), 'Q');
    if (m_key != -1) {
        m_id = semget(m_key, 0, 0);
    }
}

RegionLock::~RegionLock() {
    if (m_outcome == Outcome::Taken) {
        unlock();
    }
}

bool RegionLock::lock() {
    if (m_outcome == Outcome::Taken) {
        return true;
    }
    if (m_id == -1) {
        m_outcome = Outcome::Absent;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kRegionLockWaitMs);
    // As Qt takes it: one count, undone by the kernel if this process ends holding it.
    sembuf take{0, -1, SEM_UNDO};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(giveUp - Clock::now());
        if (left.count() <= 0) {
            m_outcome = Outcome::TimedOut;
            return false;
        }
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
        if (semtimedop(m_id, &take, 1, &timeout) == 0) {
            annotate(m_key, true);
            m_outcome = Outcome::Taken;
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // The semaphore went away with its region (EIDRM, EINVAL): nobody holds it any more.
        m_outcome = errno == EAGAIN                       ? Outcome::TimedOut
                    : (errno == EIDRM || errno == EINVAL) ? Outcome::Absent
                                                          : Outcome::Failed;
        return false;
    }
}

bool RegionLock::unlock() {
    if (m_outcome != Outcome::Taken) {
        return false;
    }
    m_outcome = Outcome::None;
    annotate(m_key, false);
    sembuf give{0, 1, SEM_UNDO};
    // A count that is not given back leaves every other reader and the host waiting for their
    // bound. Giving never blocks, but the call can still be interrupted or find no memory for its
    // undo record; it is tried again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (semop(m_id, &give, 1) == 0) {
            return true;
        }
        if (errno != EINTR && errno != ENOMEM) {
            return false;
        }
    }
    return false;
}

bool RegionLock::handBack() {
    // Without SEM_UNDO: the count must stay given back when this process ends.
    sembuf give{0, 1, 0};
    return m_outcome == Outcome::TimedOut && semop(m_id, &give, 1) == 0;
}

#endif

}  // namespace orriscore
