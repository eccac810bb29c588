// Interposers of the System V IPC calls and of the file calls Qt makes for its key files. The
// program defines them, so every caller in the process (the library, Qt) reaches them; the real
// function is the next definition (the C library's, or the sanitizer's interceptor). A failed call
// runs nothing and answers -1 (shmat: (void*)-1) with the row's errno.
#include "faults/systemcalls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "faults/faultinjection.h"

namespace orrisfaults {

std::atomic<int> g_interruptedLockWaits{0};

int interruptedLockWaits() { return g_interruptedLockWaits.load(); }

std::function<void()> g_afterLastTakerLook;

void afterNextLastTakerLook(std::function<void()> hook) { g_afterLastTakerLook = std::move(hook); }

const std::vector<SystemCallRow>& systemCallRows() {
    static const std::vector<SystemCallRow> rows = {
        {"ftok", {EACCES}},  // the key file cannot be reached
        {"shmget", {ENOMEM, ENOSPC, EACCES}},
        {"shmat", {ENOMEM, EACCES, EIDRM}},
        {"shmdt", {EINVAL}},  // its only errno
        {"shmctl", {EIDRM, EACCES}},
        {"semget", {ENOSPC, EACCES, ENOMEM}},
        {"semctl", {EIDRM, EACCES}},
        // semop gives EIDRM only to a wait whose set goes away; the library's semop only gives a
        // count back, which never waits (its waits are semtimedop's).
        {"semop", {EINTR, ENOMEM}},
        {"semtimedop", {EINTR, EIDRM, ENOMEM}},
        // The key files.
        {"open", {EACCES, EINTR, ENOSPC}},
        {"open64", {EACCES, EINTR, ENOSPC}},
        {"openat", {EACCES, EINTR, ENOSPC}},
        {"unlink", {EACCES}},
        {"fstat", {ENOMEM}},
        {"fstat64", {ENOMEM}},
    };
    return rows;
}

int systemCallErrno(const char* name, int choice) {
    for (const SystemCallRow& row : systemCallRows()) {
        if (std::strcmp(row.name, name) == 0) {
            const size_t at = static_cast<size_t>(choice) < row.errnos.size()
                                  ? static_cast<size_t>(choice)
                                  : row.errnos.size() - 1;
            return row.errnos[at];
        }
    }
    return EIO;
}

bool systemCallHasErrno(const char* name, int choice) {
    for (const SystemCallRow& row : systemCallRows()) {
        if (std::strcmp(row.name, name) == 0)
            return static_cast<size_t>(choice) < row.errnos.size();
    }
    return false;
}

int mostErrnos() {
    size_t most = 0;
    for (const SystemCallRow& row : systemCallRows()) {
        if (row.errnos.size() > most) most = row.errnos.size();
    }
    return static_cast<int>(most);
}

const std::vector<std::string>& importedIpcFunctions() {
    static const std::vector<std::string> names = {
#define ORRIS_IPC_IMPORT(name) #name,
#include "ipcimports.inc"
#undef ORRIS_IPC_IMPORT
    };
    return names;
}

}  // namespace orrisfaults

namespace {

template <typename F>
F realOf(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) std::abort();
    return reinterpret_cast<F>(symbol);
}

bool fails(const char* name) {
    int error = 0;
    if (!orrisfaults::systemCallFails(name, error)) return false;
    errno = error;
    return true;
}

}  // namespace

#define ORRIS_REAL(name, type) static const auto real = realOf<type>(#name)

extern "C" {

key_t ftok(const char* path, int id) {
    ORRIS_REAL(ftok, key_t(*)(const char*, int));
    return fails("ftok") ? -1 : real(path, id);
}

int shmget(key_t key, size_t size, int flags) {
    ORRIS_REAL(shmget, int (*)(key_t, size_t, int));
    return fails("shmget") ? -1 : real(key, size, flags);
}

void* shmat(int id, const void* address, int flags) {
    ORRIS_REAL(shmat, void* (*)(int, const void*, int));
    return fails("shmat") ? reinterpret_cast<void*>(-1) : real(id, address, flags);
}

int shmdt(const void* address) {
    ORRIS_REAL(shmdt, int (*)(const void*));
    // EINVAL, its only errno, says that no segment is attached at the address: the mapping goes as
    // the error says. Failing while keeping it would leave a mapping no real system leaves, which
    // holds the region open as this live process's for the rest of the run.
    if (fails("shmdt")) {
        const int error = errno;
        real(address);
        errno = error;
        return -1;
    }
    return real(address);
}

int shmctl(int id, int command, struct shmid_ds* buffer) {
    ORRIS_REAL(shmctl, int (*)(int, int, struct shmid_ds*));
    return fails("shmctl") ? -1 : real(id, command, buffer);
}

int semget(key_t key, int count, int flags) {
    ORRIS_REAL(semget, int (*)(key_t, int, int));
    return fails("semget") ? -1 : real(key, count, flags);
}

int semctl(int id, int number, int command, ...) {
    ORRIS_REAL(semctl, int (*)(int, int, int, ...));
    // The fourth argument, when the command takes one, is a union of an int and pointers: passed on
    // as the pointer-sized value it is.
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = fails("semctl") ? -1 : real(id, number, command, argument);
    if (command == GETPID && orrisfaults::g_afterLastTakerLook) {
        const int error = errno;
        const std::function<void()> hook = std::move(orrisfaults::g_afterLastTakerLook);
        orrisfaults::g_afterLastTakerLook = nullptr;
        hook();
        errno = error;
    }
    return result;
}

int semop(int id, struct sembuf* operations, size_t count) {
    ORRIS_REAL(semop, int (*)(int, struct sembuf*, size_t));
    return fails("semop") ? -1 : real(id, operations, count);
}

int semtimedop(int id, struct sembuf* operations, size_t count, const struct timespec* timeout) {
    ORRIS_REAL(semtimedop, int (*)(int, struct sembuf*, size_t, const struct timespec*));
    if (fails("semtimedop")) return -1;
    const int result = real(id, operations, count, timeout);
    if (result == -1 && errno == EINTR) orrisfaults::g_interruptedLockWaits.fetch_add(1);
    return result;
}

#define ORRIS_OPEN(name)                                                 \
    int name(const char* path, int flags, ...) {                         \
        ORRIS_REAL(name, int (*)(const char*, int, ...));                \
        mode_t mode = 0;                                                 \
        if (flags & (O_CREAT | O_TMPFILE)) {                             \
            va_list arguments;                                           \
            va_start(arguments, flags);                                  \
            mode = static_cast<mode_t>(va_arg(arguments, unsigned int)); \
            va_end(arguments);                                           \
        }                                                                \
        return fails(#name) ? -1 : real(path, flags, mode);              \
    }
ORRIS_OPEN(open)
ORRIS_OPEN(open64)

int openat(int directory, const char* path, int flags, ...) {
    ORRIS_REAL(openat, int (*)(int, const char*, int, ...));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
    }
    return fails("openat") ? -1 : real(directory, path, flags, mode);
}

int unlink(const char* path) {
    ORRIS_REAL(unlink, int (*)(const char*));
    return fails("unlink") ? -1 : real(path);
}

int fstat(int fd, struct stat* buffer) {
    ORRIS_REAL(fstat, int (*)(int, struct stat*));
    return fails("fstat") ? -1 : real(fd, buffer);
}

int fstat64(int fd, struct stat64* buffer) {
    ORRIS_REAL(fstat64, int (*)(int, struct stat64*));
    return fails("fstat64") ? -1 : real(fd, buffer);
}

}  // extern "C"
