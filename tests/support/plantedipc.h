#pragma once

// Linux: a region's System V objects and key files as another local user could have made them, for
// the tests of what the reader, the lock, the writer and the tools refuse. Header only.
#ifdef __linux__
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include <QFile>
#include <QSharedMemory>
#include <QString>

namespace orristest {

// The user the probes of another local user ran as ("nobody").
constexpr uid_t kOtherUser = 65534;

// Handing an object to another user needs root; the tests run as root, and skip those cases
// otherwise.
inline bool canGiveAway() { return geteuid() == 0; }

// Whether a case can run here: one that gives an object to another user (otherUser) needs root,
// and says so as a skip when it cannot.
inline bool canPlant(const char* caseName, bool otherUser) {
    if (!otherUser || canGiveAway()) return true;
    std::cout << "[  SKIPPED ] " << caseName << ": giving an object away needs root\n";
    return false;
}

// Qt's key files of the region named name in TMPDIR: its segment's, and its lock's.
inline QString segmentKeyFile(const QString& name) { return QSharedMemory(name).nativeKey(); }
inline QString lockKeyFile(const QString& name) {
    QString path = segmentKeyFile(name);
    const int file = path.lastIndexOf(QLatin1Char('/')) + 1;
    return path.replace(file, int(sizeof "qipc_sharedmemory_") - 1,
                        QStringLiteral("qipc_systemsem_"));
}

inline key_t keyOfFile(const QString& path) {
    return ftok(QFile::encodeName(path).constData(), 'Q');
}

// The region's segment and semaphore, -1 when there is none.
inline int segmentOf(const QString& name) { return shmget(keyOfFile(segmentKeyFile(name)), 0, 0); }
inline int semaphoreOf(const QString& name) { return semget(keyOfFile(lockKeyFile(name)), 0, 0); }

// Gives the segment or semaphore id the owner uid and the mode (IPC_SET); true when it took.
inline bool setSegmentOwner(int id, uid_t uid, mode_t mode) {
    shmid_ds status{};
    if (id == -1 || shmctl(id, IPC_STAT, &status) != 0) {
        return false;
    }
    status.shm_perm.uid = uid;
    status.shm_perm.mode = mode;
    return shmctl(id, IPC_SET, &status) == 0;
}

union PlantedSemaphoreArgument {
    int value;
    semid_ds* status;
};

inline bool setSemaphoreOwner(int id, uid_t uid, mode_t mode) {
    semid_ds status{};
    PlantedSemaphoreArgument argument{};
    argument.status = &status;
    if (id == -1 || semctl(id, 0, IPC_STAT, argument) != 0) {
        return false;
    }
    status.sem_perm.uid = uid;
    status.sem_perm.mode = mode;
    return semctl(id, 0, IPC_SET, argument) == 0;
}

// A region's segment (of size bytes) or its lock's semaphore, made first on the key Qt derives for
// the region named name, as the user owner with the mode; -1 (and nothing left) when either fails.
inline int plantSegment(const QString& name, size_t size, uid_t owner, mode_t mode) {
    const int id = shmget(keyOfFile(segmentKeyFile(name)), size, IPC_CREAT | IPC_EXCL | mode);
    if (id == -1 || setSegmentOwner(id, owner, mode)) return id;
    shmctl(id, IPC_RMID, nullptr);
    return -1;
}
inline int plantSemaphore(const QString& name, uid_t owner, mode_t mode) {
    const int id = semget(keyOfFile(lockKeyFile(name)), 1, IPC_CREAT | IPC_EXCL | mode);
    if (id == -1 || setSemaphoreOwner(id, owner, mode)) return id;
    semctl(id, 0, IPC_RMID);
    return -1;
}

// Runs body in a child process, which then ends; true when body answered true.
template <typename Body>
bool inChildProcess(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Takes one count of the semaphore in a child process without SEM_UNDO; the child ends, so the
// lock stays taken with its last taker gone, as a host that ended mid-write leaves it on Windows.
inline bool stickLock(int semaphore) {
    return inChildProcess([semaphore] {
        sembuf take{0, -1, IPC_NOWAIT};
        return semop(semaphore, &take, 1) == 0;
    });
}

}  // namespace orristest
#endif
