#include "support/ipckeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedMemory>
#include <QUuid>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orristest {

#ifdef _WIN32

// Windows names its shared memory by the key itself: no files, nothing to reserve.
bool reserveRegionKeys(const QStringList&, qint64, QString*) { return true; }
QString claimsFolder() { return {}; }
QStringList keysInUseOf(qint64) { return {}; }
void releaseClaimsOf(qint64) {}
QStringList reservedKeysInUse() { return {}; }
void releaseRegionKeys() {}

#else

// Machine-wide: the keys are, so every test process (of every build tree and user) claims here.
QString claimsFolder() { return QStringLiteral("/tmp/orristest-ipc-claims"); }

namespace {

// The project id Qt hands to ftok() for both of its key files.
constexpr int kQtProjectId = 'Q';
// Candidates tried per key file before giving up; a busy machine rejects only a few.
constexpr int kMaxCandidates = 4096;

QString claimPath(key_t key) {
    return claimsFolder() +
           QStringLiteral("/%1").arg(static_cast<quint32>(key), 8, 16, QLatin1Char('0'));
}

bool keyInUse(key_t key) {
    // EACCES (another user's object) counts as in use too.
    const bool shm = shmget(key, 0, 0) != -1 || errno != ENOENT;
    const bool sem = semget(key, 0, 0) != -1 || errno != ENOENT;
    return shm || sem;
}

// The fields of /proc/PID/stat after "pid (comm) ": comm may hold spaces and parentheses, so they
// are read after the last ')'. Empty when there is no such process.
QList<QByteArray> statFields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// When pid started (clock ticks after boot), -1 when there is no such process. Pids are reused
// soon on a busy machine, so a process is known by its pid and its start: the claims of a run that
// was killed must not pass for those of a later process that got the same pid.
qint64 startOf(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    bool ok = false;
    const qint64 start = fields.size() > 19 ? fields[19].toLongLong(&ok) : -1;
    return ok ? start : -1;
}

// A claim file holds "PID START TABLE": its owner and when the owner started, and whether its key
// names a segment (m) or a lock (s).
struct Claim {
    qint64 owner = 0;
    qint64 start = -1;
    char table = 0;

    bool ownerAlive() const { return owner > 0 && start >= 0 && startOf(owner) == start; }
    bool heldBy(qint64 pid, qint64 pidStart) const {
        return owner == pid && start >= 0 && start == pidStart;
    }
};

Claim readClaim(const QString& path) {
    Claim c;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return c;
    }
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields.size() == 3 && fields[2].size() == 1) {
        c.owner = fields[0].toLongLong();
        c.start = fields[1].toLongLong();
        c.table = fields[2][0];
    }
    return c;
}

// Called with the claims folder locked, so looking at a claim and taking it over is one step. A
// claim whose owner is gone (or unreadable, as one of an older format) is taken over.
bool claim(key_t key, char table, qint64 ownerPid, qint64 ownerStart) {
    const QByteArray path = QFile::encodeName(claimPath(key));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd != -1) {
            const QByteArray content = QByteArray::number(ownerPid) + ' ' +
                                       QByteArray::number(ownerStart) + ' ' + table + '\n';
            const bool written = write(fd, content.constData(), content.size()) == content.size();
            close(fd);
            if (!written) {
                unlink(path.constData());
            }
            return written;
        }
        if (errno != EEXIST) {
            return false;
        }
        if (readClaim(QFile::decodeName(path)).ownerAlive() || unlink(path.constData()) != 0) {
            return false;
        }
    }
    return false;
}

// Holds the claims folder's lock for one reservation.
class ClaimsLock {
public:
    ClaimsLock() {
        QDir().mkpath(claimsFolder());
        chmod(QFile::encodeName(claimsFolder()).constData(), 01777);
        const QByteArray lockFile = QFile::encodeName(claimsFolder() + QStringLiteral("/.lock"));
        m_fd = open(lockFile.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd != -1) {
            fchmod(m_fd, 0666);
            if (flock(m_fd, LOCK_EX) != 0) {
                close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~ClaimsLock() {
        if (m_fd != -1) {
            flock(m_fd, LOCK_UN);
            close(m_fd);
        }
    }
    ClaimsLock(const ClaimsLock&) = delete;
    ClaimsLock& operator=(const ClaimsLock&) = delete;
    bool held() const { return m_fd != -1; }

private:
    int m_fd = -1;
};

// Puts a folder at target whose key is free and now claimed. Candidates are made in spare (on the
// same file system, so the rename keeps the inode); rejected ones stay there until the end so that
// the next candidate gets another inode.
bool reserveKeyFile(const QString& target, char table, const QString& spare, qint64 ownerPid,
                    qint64 ownerStart, int* serial, QString* error) {
    if (QFileInfo(target).isDir()) {
        return true;  // reserved earlier in this folder
    }
    if (QFileInfo::exists(target)) {
        *error = QStringLiteral("%1 exists already as a file").arg(target);
        return false;
    }
    for (int i = 0; i < kMaxCandidates; ++i) {
        const QByteArray candidate =
            QFile::encodeName(spare + QStringLiteral("/%1").arg((*serial)++));
        if (mkdir(candidate.constData(), 0700) != 0) {
            *error = QStringLiteral("cannot make %1").arg(QFile::decodeName(candidate));
            return false;
        }
        const key_t key = ftok(candidate.constData(), kQtProjectId);
        if (key == -1 || keyInUse(key) || !claim(key, table, ownerPid, ownerStart)) {
            continue;
        }
        if (rename(candidate.constData(), QFile::encodeName(target).constData()) != 0) {
            *error = QStringLiteral("cannot rename a key folder to %1").arg(target);
            return false;
        }
        return true;
    }
    *error =
        QStringLiteral("no free System V key for %1 in %2 tries").arg(target).arg(kMaxCandidates);
    return false;
}

}  // namespace

bool reserveRegionKeys(const QStringList& names, qint64 ownerPid, QString* error) {
    QString reason;
    const ClaimsLock lock;
    const QString spare = QDir::tempPath() + QStringLiteral("/.ipckey-candidates-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!lock.held()) {
        reason = QStringLiteral("cannot lock %1").arg(claimsFolder());
    } else if (!QDir().mkpath(spare)) {
        reason = QStringLiteral("cannot make %1").arg(spare);
    }
    const qint64 ownerStart = startOf(ownerPid);
    if (reason.isEmpty() && ownerStart < 0) {
        reason = QStringLiteral("no process %1 to reserve keys for").arg(ownerPid);
    }
    int serial = 0;
    for (const QString& name : names) {
        if (!reason.isEmpty()) {
            break;
        }
        // Qt's two key files for the name: the segment's, and its lock's beside it.
        const QFileInfo segmentFile(QSharedMemory(name).nativeKey());
        const QString lockFile =
            segmentFile.path() + QLatin1Char('/') +
            segmentFile.fileName().replace(QStringLiteral("qipc_sharedmemory_"),
                                           QStringLiteral("qipc_systemsem_"));
        if (reserveKeyFile(segmentFile.filePath(), 'm', spare, ownerPid, ownerStart, &serial,
                           &reason)) {
            reserveKeyFile(lockFile, 's', spare, ownerPid, ownerStart, &serial, &reason);
        }
    }
    QDir(spare).removeRecursively();
    if (error) {
        *error = reason;
    }
    return reason.isEmpty();
}

// Whether pid is the owner, one of its children, or gone: an object on a reserved key made by any
// of those was left by the owner's run. One made by a live stranger after the reservation (another
// program's key file can still meet our key later) is not.
bool madeByOwner(pid_t pid, qint64 ownerPid) {
    if (pid == ownerPid || (kill(pid, 0) == -1 && errno == ESRCH)) {
        return true;
    }
    // "state ppid ..."
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 && fields[1].toLongLong() == ownerPid;
}

QStringList keysInUseOf(qint64 ownerPid) {
    QStringList used;
    const qint64 ownerStart = startOf(ownerPid);
    const QDir dir(claimsFolder());
    for (const QString& name : dir.entryList(QDir::Files)) {
        const Claim c = readClaim(dir.filePath(name));
        bool ok = false;
        const key_t key = static_cast<key_t>(name.toUInt(&ok, 16));
        if (!ok || !c.heldBy(ownerPid, ownerStart)) {
            continue;
        }
        if (c.table == 'm') {
            // A segment names its creator.
            const int id = shmget(key, 0, 0);
            shmid_ds ds{};
            if (id != -1 && shmctl(id, IPC_STAT, &ds) == 0 && madeByOwner(ds.shm_cpid, ownerPid)) {
                used << QStringLiteral("0x%1 segment").arg(name);
            }
        } else {
            // A semaphore names the last process that set or changed it (Qt sets it on creation).
            const int id = semget(key, 0, 0);
            const int last = id == -1 ? -1 : semctl(id, 0, GETPID);
            if (last > 0 && madeByOwner(last, ownerPid)) {
                used << QStringLiteral("0x%1 semaphore").arg(name);
            }
        }
    }
    return used;
}

void releaseClaimsOf(qint64 ownerPid) {
    const qint64 ownerStart = startOf(ownerPid);
    const QDir dir(claimsFolder());
    for (const QString& name : dir.entryList(QDir::Files)) {
        if (readClaim(dir.filePath(name)).heldBy(ownerPid, ownerStart)) {
            QFile::remove(dir.filePath(name));
        }
    }
}

QStringList reservedKeysInUse() { return keysInUseOf(getpid()); }

void releaseRegionKeys() { releaseClaimsOf(getpid()); }

#endif

QString reservedRegionName(const QString& name) {
    QString error;
    if (!reserveRegionKeys({name}, QCoreApplication::applicationPid(), &error)) {
        qFatal("cannot reserve region keys: %s", qPrintable(error));
    }
    return name;
}

QString freshRegionName(const QString& prefix) {
    return reservedRegionName(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

}  // namespace orristest
