#include "support/ipckeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedMemory>
#include <QUuid>

#include "sharedstate/regiontable.h"

#ifndef _WIN32
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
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
bool reserveRegionKeysIn(const QString&, const QStringList&, qint64, QString*) { return true; }
QString claimsFolder() { return {}; }
QStringList keysInUseOf(qint64) { return {}; }
void releaseClaimsOf(qint64) {}
QStringList reservedKeysInUse() { return {}; }
void releaseRegionKeys() {}

#else

// The keys are machine-wide, but a folder every user could write would let another user fill it
// or plant links in it that a run as root then follows: each user's test processes claim in a
// folder of that user's own, which nobody else can write. Another user's runs are kept off our keys
// by keyInUse() once they made their objects.
QString claimsFolder() {
    return QStringLiteral("/tmp/orristest-ipc-claims-%1").arg(static_cast<quint64>(geteuid()));
}

namespace {

// The project id Qt hands to ftok() for both of its key files.
constexpr int kQtProjectId = 'Q';
// Candidates tried per key file before giving up; a busy machine rejects only a few.
constexpr int kMaxCandidates = 4096;

QString claimName(key_t key) {
    return QStringLiteral("%1").arg(static_cast<quint32>(key), 8, 16, QLatin1Char('0'));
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

// The claims folder, opened once and checked on the open descriptor: a real folder (no link),
// this user's, mode 0700. Every file in it is reached relative to that descriptor and never
// through a link, so nothing outside the folder is opened, made or changed.
class ClaimsFolder {
public:
    // Makes the folder when it is missing; *error says why it cannot be used.
    ClaimsFolder(const QString& path, bool create, QString* error) {
        const QByteArray native = QFile::encodeName(path);
        if (create && mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot make %1: %2")
                         .arg(path, QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        m_fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (m_fd == -1 || fstat(m_fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & 07777) != 0700) {
            *error = QStringLiteral(
                         "%1 is not a folder of this user's with mode 0700 (a link, another "
                         "user's folder, or open to others): refusing to use it")
                         .arg(path);
            close();
        }
    }
    ~ClaimsFolder() { close(); }
    ClaimsFolder(const ClaimsFolder&) = delete;
    ClaimsFolder& operator=(const ClaimsFolder&) = delete;

    bool usable() const { return m_fd != -1; }

    // Takes the folder's lock for the life of this object. The lock file may be left from an
    // earlier run; it is opened as it is, never through a link, and must be a plain file.
    bool lock() {
        m_lockFd = openat(m_fd, ".lock", O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (m_lockFd == -1 || fstat(m_lockFd, &st) != 0 || !S_ISREG(st.st_mode) ||
            flock(m_lockFd, LOCK_EX) != 0) {
            if (m_lockFd != -1) {
                ::close(m_lockFd);
            }
            m_lockFd = -1;
            return false;
        }
        return true;
    }

    Claim read(const QString& name) const {
        Claim c;
        const int fd = openat(m_fd, QFile::encodeName(name).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd == -1) {
            return c;
        }
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        const QList<QByteArray> fields =
            QByteArray(buffer, got > 0 ? static_cast<int>(got) : 0).trimmed().split(' ');
        if (fields.size() == 3 && fields[2].size() == 1) {
            c.owner = fields[0].toLongLong();
            c.start = fields[1].toLongLong();
            c.table = fields[2][0];
        }
        return c;
    }

    // A new claim file: EEXIST when one is there already (a link too: O_EXCL never follows).
    bool write(const QString& name, const QByteArray& content) const {
        const QByteArray native = QFile::encodeName(name);
        const int fd = openat(m_fd, native.constData(),
                              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd == -1) {
            return false;
        }
        const bool written = ::write(fd, content.constData(), content.size()) == content.size();
        ::close(fd);
        if (!written) {
            unlinkat(m_fd, native.constData(), 0);
        }
        return written;
    }

    // Removes the entry itself (a link, never what it points to).
    bool remove(const QString& name) const {
        return unlinkat(m_fd, QFile::encodeName(name).constData(), 0) == 0;
    }

    // The claim files' names (the lock and anything else that is no key left out).
    QStringList names() const {
        QStringList found;
        const int fd = dup(m_fd);
        DIR* dir = fd == -1 ? nullptr : fdopendir(fd);
        if (!dir) {
            if (fd != -1) {
                ::close(fd);
            }
            return found;
        }
        while (const dirent* entry = readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name.size() == 8 && !name.startsWith(QLatin1Char('.'))) {
                found << name;
            }
        }
        closedir(dir);
        return found;
    }

private:
    void close() {
        if (m_lockFd != -1) {
            flock(m_lockFd, LOCK_UN);
            ::close(m_lockFd);
            m_lockFd = -1;
        }
        if (m_fd != -1) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    int m_fd = -1;
    int m_lockFd = -1;
};

// Called with the claims folder locked, so looking at a claim and taking it over is one step. A
// claim whose owner is gone (or unreadable, as one of an older format) is taken over.
bool claim(const ClaimsFolder& folder, key_t key, char table, qint64 ownerPid, qint64 ownerStart) {
    const QString name = claimName(key);
    const QByteArray content =
        QByteArray::number(ownerPid) + ' ' + QByteArray::number(ownerStart) + ' ' + table + '\n';
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (folder.write(name, content)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        if (folder.read(name).ownerAlive() || !folder.remove(name)) {
            return false;
        }
    }
    return false;
}

// Puts a folder at target whose key is free and now claimed. Candidates are made in spare (on the
// same file system, so the rename keeps the inode); rejected ones stay there until the end so that
// the next candidate gets another inode.
bool reserveKeyFile(const ClaimsFolder& claims, const QString& target, char table,
                    const QString& spare, qint64 ownerPid, qint64 ownerStart, int* serial,
                    QString* error) {
    struct stat st {};
    if (lstat(QFile::encodeName(target).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
            return true;  // reserved earlier in this folder
        }
        *error = QStringLiteral("%1 exists already, and is no key folder of ours").arg(target);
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
        if (key == -1 || keyInUse(key) || !claim(claims, key, table, ownerPid, ownerStart)) {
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

bool reserveRegionKeysIn(const QString& claimsPath, const QStringList& names, qint64 ownerPid,
                         QString* error) {
    QString reason;
    ClaimsFolder claims(claimsPath, true, &reason);
    const QString spare = QDir::tempPath() + QStringLiteral("/.ipckey-candidates-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (claims.usable() && !claims.lock()) {
        reason = QStringLiteral("cannot lock %1 (its .lock must be a plain file)").arg(claimsPath);
    } else if (claims.usable() && mkdir(QFile::encodeName(spare).constData(), 0700) != 0) {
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
        if (reserveKeyFile(claims, segmentFile.filePath(), 'm', spare, ownerPid, ownerStart,
                           &serial, &reason)) {
            reserveKeyFile(claims, lockFile, 's', spare, ownerPid, ownerStart, &serial, &reason);
        }
    }
    QDir(spare).removeRecursively();
    if (error) {
        *error = reason;
    }
    return reason.isEmpty();
}

bool reserveRegionKeys(const QStringList& names, qint64 ownerPid, QString* error) {
    return reserveRegionKeysIn(claimsFolder(), names, ownerPid, error);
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
    QString unusable;
    const ClaimsFolder claims(claimsFolder(), false, &unusable);
    for (const QString& name : claims.names()) {
        const Claim c = claims.read(name);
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
    QString unusable;
    const ClaimsFolder claims(claimsFolder(), false, &unusable);
    for (const QString& name : claims.names()) {
        if (claims.read(name).heldBy(ownerPid, ownerStart)) {
            claims.remove(name);
        }
    }
}

QStringList reservedKeysInUse() { return keysInUseOf(getpid()); }

void releaseRegionKeys() { releaseClaimsOf(getpid()); }

#endif

bool reserveDeploymentRegionKeys(qint64 ownerPid, QString* error) {
    QStringList names;
    for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
        names << QString::fromLatin1(row.name());
    }
    return reserveRegionKeys(names, ownerPid, error);
}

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
