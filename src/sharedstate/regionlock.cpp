#include "sharedstate/regionlock.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <mutex>
#include <new>
#else
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

const wchar_t* wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

// One of this process's token's SIDs (TokenUser, TokenOwner), in a buffer of its own.
std::unique_ptr<char[]> tokenSid(TOKEN_INFORMATION_CLASS which, PSID& sid) {
    sid = nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    DWORD length = 0;
    GetTokenInformation(token, which, nullptr, 0, &length);
    std::unique_ptr<char[]> buffer(length ? new (std::nothrow) char[length] : nullptr);
    if (buffer && GetTokenInformation(token, which, buffer.get(), length, &length)) {
        sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.get())->Owner;
    }
    CloseHandle(token);
    return sid ? std::move(buffer) : nullptr;
}

// Own when the object's owner is this user, or the owner this user's objects get (an
// administrator's token may name its group).
RegionOwner ownerOf(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return RegionOwner::Foreign;
    }
    PSID user = nullptr;
    PSID defaultOwner = nullptr;
    const auto userBuffer = tokenSid(TokenUser, user);
    const auto ownerBuffer = tokenSid(TokenOwner, defaultOwner);
    // Windows records an owner for every object; Wine records none for one made without a
    // security descriptor (Qt's), and there is then nobody to compare.
    const bool own = !owner || (user && EqualSid(owner, user)) ||
                     (defaultOwner && EqualSid(owner, defaultOwner));
    LocalFree(descriptor);
    return own ? RegionOwner::Own : RegionOwner::Foreign;
}

// Absent when no object has the name, Foreign when one does that this user may not even inspect.
RegionOwner ownerOfNamed(HANDLE object) {
    if (object) {
        const RegionOwner owner = ownerOf(object);
        CloseHandle(object);
        return owner;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND ? RegionOwner::Absent : RegionOwner::Foreign;
}

// Security attributes whose descriptor's list admits this process's user alone.
class PrivateAttributes {
public:
    PrivateAttributes() {
        PSID user = nullptr;
        m_sid = tokenSid(TokenUser, user);
        const DWORD aclSize =
            user ? sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user) : 0;
        m_acl.reset(aclSize ? new (std::nothrow) char[aclSize] : nullptr);
        PACL acl = reinterpret_cast<PACL>(m_acl.get());
        m_ready = acl && InitializeAcl(acl, aclSize, ACL_REVISION) &&
                  AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user) &&
                  InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                  SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE);
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    SECURITY_ATTRIBUTES* get() { return m_ready ? &m_attributes : nullptr; }

private:
    std::unique_ptr<char[]> m_sid;
    std::unique_ptr<char[]> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_ready = false;
};

void* madeOrNull(HANDLE object, bool* existed) {
    *existed = object && GetLastError() == ERROR_ALREADY_EXISTS;
    return object;
}

// The mutex beside the lock's semaphore, in the same namespace; empty where there is no lock.
QString holderNameOf(const QString& lockName) {
    return lockName.isEmpty() ? QString() : lockName + QStringLiteral("_holder");
}

// This process's taken locks. The thread that holds a mutex takes it again at once, so a wait
// cannot tell a lock this thread holds from a free one; this list can. Linked through the locks,
// so taking one allocates nothing.
std::mutex& takenHereGuard() {
    static auto* guard = new std::mutex;
    return *guard;
}
RegionLock*& takenHere() {
    static RegionLock* first = nullptr;
    return first;
}

}  // namespace

void* createPrivateMapping(const QString& nativeKey, int size, bool* existed) {
    PrivateAttributes attributes;
    *existed = false;
    if (!attributes.get()) {
        return nullptr;
    }
    return madeOrNull(CreateFileMappingW(INVALID_HANDLE_VALUE, attributes.get(), PAGE_READWRITE, 0,
                                         static_cast<DWORD>(size), wide(nativeKey)),
                      existed);
}

void* createPrivateLock(const QString& nativeKey, bool* existed) {
    PrivateAttributes attributes;
    const QString name = lockNameOf(nativeKey);
    *existed = false;
    if (!attributes.get() || name.isEmpty()) {
        return nullptr;
    }
    return madeOrNull(CreateSemaphoreW(attributes.get(), 1, MAXLONG, wide(name)), existed);
}

void* createPrivateLockHolder(const QString& nativeKey, bool* existed) {
    PrivateAttributes attributes;
    const QString name = holderNameOf(lockNameOf(nativeKey));
    *existed = false;
    if (!attributes.get() || name.isEmpty()) {
        return nullptr;
    }
    return madeOrNull(CreateMutexW(attributes.get(), FALSE, wide(name)), existed);
}

void closePrivateObject(void*& handle) {
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

RegionState inspectRegion(const QString& nativeKey) {
    RegionState state;
    state.owner = ownerOfNamed(OpenFileMappingW(READ_CONTROL, FALSE, wide(nativeKey)));
    state.privateMode = state.owner == RegionOwner::Own;
    return state;
}

bool processRuns(qint64) { return false; }

RegionOwner lockOwner(const QString& nativeKey) {
    const QString name = lockNameOf(nativeKey);
    if (name.isEmpty()) {
        return RegionOwner::Absent;
    }
    const RegionOwner semaphore = ownerOfNamed(OpenSemaphoreW(READ_CONTROL, FALSE, wide(name)));
    const RegionOwner holder =
        ownerOfNamed(OpenMutexW(READ_CONTROL, FALSE, wide(holderNameOf(name))));
    return holder == RegionOwner::Foreign ? RegionOwner::Foreign : semaphore;
}

RegionLock::RegionLock(const QString& nativeKey, int waitMs) : m_waitMs(waitMs) {
    const QString name = lockNameOf(nativeKey);
    if (name.isEmpty()) {
        return;
    }
    m_handle =
        OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE | READ_CONTROL, FALSE, wide(name));
    if (m_handle && ownerOf(m_handle) != RegionOwner::Own) {
        CloseHandle(m_handle);
        m_handle = nullptr;
        m_refused = true;
    } else if (!m_handle && GetLastError() == ERROR_ACCESS_DENIED) {
        m_refused = true;
    }
    if (!m_handle) {
        return;
    }
    m_holderName = holderNameOf(name);
    m_holder =
        OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, wide(m_holderName));
    const DWORD openError = m_holder ? ERROR_SUCCESS : GetLastError();
    if (openError == ERROR_FILE_NOT_FOUND) {
        // A host that makes no mutex: the semaphore alone is the lock.
        return;
    }
    // Another user's mutex, or an object of another kind under its name, is refused as such a
    // semaphore is; any other failure leaves no lock to take.
    if (m_holder && ownerOf(m_holder) != RegionOwner::Own) {
        m_refused = true;
    } else if (!m_holder) {
        m_refused = openError == ERROR_ACCESS_DENIED || openError == ERROR_INVALID_HANDLE;
        m_failed = !m_refused;
    }
    if (m_refused || m_failed) {
        closePrivateObject(m_holder);
        closePrivateObject(m_handle);
    }
}

RegionLock::~RegionLock() {
    if (m_outcome == Outcome::Taken) {
        unlock();
    }
    closePrivateObject(m_holder);
    closePrivateObject(m_handle);
}

bool RegionLock::lock() {
    if (m_outcome == Outcome::Taken) {
        return true;
    }
    if (!m_handle) {
        m_outcome = m_refused ? Outcome::Refused : m_failed ? Outcome::Failed : Outcome::Absent;
        return false;
    }
    const DWORD bound = static_cast<DWORD>(m_waitMs < 0 ? 0 : m_waitMs);
    // The semaphore and the mutex together, or neither: a taker holds the semaphore only while it
    // holds the mutex, so a free mutex says that none of them holds the semaphore.
    HANDLE both[] = {m_handle, m_holder};
    const DWORD got = m_holder ? WaitForMultipleObjects(2, both, TRUE, bound)
                               : WaitForSingleObject(m_handle, bound);
    // Abandoned: the mutex's last holder ended holding it, and the semaphore was handed back.
    if (got == WAIT_OBJECT_0 || (m_holder && (got == WAIT_OBJECT_0 + 1 || got == WAIT_ABANDONED_0 ||
                                              got == WAIT_ABANDONED_0 + 1))) {
        m_outcome = Outcome::Taken;
        const std::lock_guard<std::mutex> guard(takenHereGuard());
        m_nextTaken = takenHere();
        takenHere() = this;
        return true;
    }
    m_outcome = got == WAIT_TIMEOUT ? Outcome::TimedOut : Outcome::Failed;
    return false;
}

bool RegionLock::unlock() {
    if (m_outcome != Outcome::Taken) {
        return false;
    }
    m_outcome = Outcome::None;
    {
        const std::lock_guard<std::mutex> guard(takenHereGuard());
        for (RegionLock** link = &takenHere(); *link; link = &(*link)->m_nextTaken) {
            if (*link == this) {
                *link = m_nextTaken;
                break;
            }
        }
        m_nextTaken = nullptr;
    }
    // The semaphore before the mutex: while this thread still holds the mutex, a writer that waited
    // its bound cannot take the semaphore's count for a lock left taken.
    const bool given = ReleaseSemaphore(m_handle, 1, nullptr) != 0;
    const bool freed = !m_holder || ReleaseMutex(m_holder) != 0;
    return given && freed;
}

bool RegionLock::handBack() {
    if (m_outcome != Outcome::TimedOut) {
        return false;
    }
    if (!m_holder) {
        return ReleaseSemaphore(m_handle, 1, nullptr) != 0;
    }
    {
        const std::lock_guard<std::mutex> guard(takenHereGuard());
        for (const RegionLock* taken = takenHere(); taken; taken = taken->m_nextTaken) {
            if (taken->m_holderName == m_holderName) {
                return false;
            }
        }
    }
    // Owned by a live thread: a holder, or one giving its lock back this moment.
    const DWORD holder = WaitForSingleObject(m_holder, 0);
    if (holder != WAIT_OBJECT_0 && holder != WAIT_ABANDONED) {
        return false;
    }
    // With the mutex held no taker of the lock can hold the semaphore: a count it still lacks is
    // one left taken. One that came back meanwhile is taken and given again, so exactly one stays.
    const DWORD semaphore = WaitForSingleObject(m_handle, 0);
    const bool freed = (semaphore == WAIT_OBJECT_0 || semaphore == WAIT_TIMEOUT) &&
                       ReleaseSemaphore(m_handle, 1, nullptr) != 0;
    ReleaseMutex(m_holder);
    return freed;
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

bool closedToOthers(const ipc_perm& permissions) {
    const uid_t me = geteuid();
    return permissions.uid == me && permissions.cuid == me && (permissions.mode & 0077) == 0;
}

bool processAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// A key file decides the System V key (ftok of its inode), so one that another user made, or could
// replace, decides it for them. Qt makes it a regular file with mode 0640; the tests' reservations
// are folders of mode 0700. lstat: a link is never followed.
RegionOwner keyFileOwner(const QString& path) {
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return errno == ENOENT ? RegionOwner::Absent : RegionOwner::Foreign;
    }
    const bool kind = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    return kind && st.st_uid == geteuid() && (st.st_mode & 0027) == 0 ? RegionOwner::Own
                                                                      : RegionOwner::Foreign;
}

// Qt's System V key of a key file: ftok, project id 'Q'.
key_t keyOf(const QString& path) { return ftok(QFile::encodeName(path).constData(), 'Q'); }

union SemaphoreArgument {
    int value;
    semid_ds* status;
};

// An object removed between finding it and asking about it (its last user let go) is absent.
bool removedMeanwhile() { return errno == EINVAL || errno == EIDRM; }

RegionOwner semaphoreOwner(int id) {
    semid_ds status{};
    SemaphoreArgument argument{};
    argument.status = &status;
    if (semctl(id, 0, IPC_STAT, argument) != 0) {
        return removedMeanwhile() ? RegionOwner::Absent : RegionOwner::Foreign;
    }
    return closedToOthers(status.sem_perm) ? RegionOwner::Own : RegionOwner::Foreign;
}

// The semaphore of a lock's key file, and whose both are. key and id are -1 where the file names
// no key or no semaphore has it.
RegionOwner findLockSemaphore(const QString& lockFile, key_t& key, int& id) {
    key = -1;
    id = -1;
    const RegionOwner file = lockFile.isEmpty() ? RegionOwner::Absent : keyFileOwner(lockFile);
    if (file != RegionOwner::Own) {
        // No file, no semaphore.
        return file;
    }
    key = keyOf(lockFile);
    id = key == -1 ? -1 : semget(key, 0, 0);
    if (id == -1) {
        return key == -1 || errno == ENOENT ? RegionOwner::Absent : RegionOwner::Foreign;
    }
    return semaphoreOwner(id);
}

}  // namespace

RegionState inspectRegion(const QString& nativeKey) {
    RegionState state;
    const QString lockFile = lockNameOf(nativeKey);
    const RegionOwner memoryFile = keyFileOwner(nativeKey);
    if (memoryFile == RegionOwner::Foreign ||
        (!lockFile.isEmpty() && keyFileOwner(lockFile) == RegionOwner::Foreign)) {
        state.owner = RegionOwner::Foreign;
        return state;
    }
    const key_t key = memoryFile == RegionOwner::Own ? keyOf(nativeKey) : -1;
    const int id = key == -1 ? -1 : shmget(key, 0, 0);
    if (id == -1) {
        // No key file, or no segment on its key; any other answer is a segment this user may not
        // even look at.
        state.owner = key == -1 || errno == ENOENT ? RegionOwner::Absent : RegionOwner::Foreign;
        return state;
    }
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) != 0) {
        state.owner = removedMeanwhile() ? RegionOwner::Absent : RegionOwner::Foreign;
        return state;
    }
    if (!closedToOthers(status.shm_perm)) {
        state.owner = RegionOwner::Foreign;
        return state;
    }
    state.owner = RegionOwner::Own;
    state.privateMode = (status.shm_perm.mode & 0777) == 0600;
    state.creator = status.shm_cpid;
    return state;
}

bool processRuns(qint64 pid) {
    return pid > 0 && pid == static_cast<pid_t>(pid) && processAlive(static_cast<pid_t>(pid));
}

RegionOwner lockOwner(const QString& nativeKey) {
    key_t key = -1;
    int id = -1;
    return findLockSemaphore(lockNameOf(nativeKey), key, id);
}

RegionLock::RegionLock(const QString& nativeKey, int waitMs) : m_waitMs(waitMs) {
    key_t key = -1;
    int id = -1;
    const RegionOwner owner = findLockSemaphore(lockNameOf(nativeKey), key, id);
    m_key = key;
    m_id = owner == RegionOwner::Own ? id : -1;
    m_refused = owner == RegionOwner::Foreign;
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
        m_outcome = m_refused ? Outcome::Refused : Outcome::Absent;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(m_waitMs);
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
    if (m_outcome != Outcome::TimedOut) {
        return false;
    }
    // The semaphore's last successful operation: a live process there may be the holder, which
    // would lose its lock to a second taker. A hand-back makes this process the last.
    const int lastTaker = semctl(m_id, 0, GETPID);
    if (lastTaker == -1 || processAlive(lastTaker)) {
        return false;
    }
    // Only while no count is there, in one step, so the lock never holds two; without SEM_UNDO, as
    // the count must stay given back when this process ends.
    sembuf give[] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
    return semop(m_id, give, 2) == 0;
}

#endif

}  // namespace orriscore
