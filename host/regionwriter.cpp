#include "host/regionwriter.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <openssl/rand.h>
#include <QFile>
#include <QSystemSemaphore>
#include <QtEndian>

#include "common/wipebytes.h"
#include "host/hostlock.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"

namespace orrishost {
namespace {

using orrisformat::kIvLength;
using orrisformat::kLengthFieldSize;

static_assert(RegionWriter::kLockWaitMs == orriscore::kRegionLockWaitMs,
              "the host waits for a region's lock as long as the library's readers do");

// The region's lock for one write, as RegionLocker takes it.
class WriteLock {
public:
    WriteLock(const QString& nativeKey, int waitMs)
        : m_nativeKey(nativeKey), m_lock(nativeKey, waitMs) {}
    bool lock() { return takeHostLock(m_lock, m_nativeKey); }
    bool unlock() { return m_lock.unlock(); }

private:
    const QString m_nativeKey;
    orriscore::RegionLock m_lock;
};

// Whether an attached region says it holds no data (L of 0 or below), as one a reader created
// does: then it is not written, which would race a reader that found no lock to take yet.
bool holdsNoData(const QSharedMemory& memory) {
    return memory.size() >= kLengthFieldSize && qFromLittleEndian<qint32>(memory.constData()) <= 0;
}

// Whether a mapping of mapped bytes is what creating a region of size bytes gives: that size, or
// on Windows that size rounded up to whole 4 KiB pages.
bool mapsSize(qint64 mapped, int size) {
    constexpr qint64 kPage = 4096;
    return mapped >= size && mapped < static_cast<qint64>(size) + kPage;
}

}  // namespace

bool takeHostLock(orriscore::RegionLock& lock, const QString& nativeKey) {
    if (lock.lock()) {
        return true;
    }
    if (lock.outcome() != orriscore::RegionLock::Outcome::TimedOut) {
        return false;
    }
#ifdef _WIN32
    Q_UNUSED(nativeKey);
    const bool handedBack = lock.handBack();
#else
    // The key file is this user's: the writer checked it before it made or took the region.
    const int file = ::open(QFile::encodeName(nativeKey).constData(), O_RDONLY | O_CLOEXEC);
    const bool handedBack = file != -1 && flock(file, LOCK_EX | LOCK_NB) == 0 && lock.handBack();
    if (file != -1) {
        ::close(file);  // and with it the flock, before the wait for the lock
    }
#endif
    return handedBack && lock.lock();
}

QByteArray encryptBlob(const QByteArray& plain, const QByteArray& cipherKey) {
    QByteArray iv(kIvLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kIvLength) != 1) {
        return QByteArray();
    }
    return orriscore::encryptData(plain, cipherKey, iv);
}

std::unique_ptr<RegionWriter> RegionWriter::create(const QString& name, const QByteArray& cipherKey,
                                                   int size, QString* error, int lockWaitMs) {
    auto report = [&](const QString& reason) {
        if (error) {
            *error = reason;
        }
        return std::unique_ptr<RegionWriter>();
    };
    if (name.isEmpty()) {
        return report(QStringLiteral("the region name is empty"));
    }
    if (!orriscore::isUsableCipherKey(cipherKey)) {
        return report(QStringLiteral("the cipher key has fewer than %1 bytes")
                          .arg(orriscore::kMinimumCipherKeyLength));
    }
    if (size < kLengthFieldSize) {
        return report(QStringLiteral("a region needs at least 4 bytes"));
    }
    std::unique_ptr<RegionWriter> writer(new RegionWriter(cipherKey, lockWaitMs));
    if (!writer->open(name, size)) {
        return report(writer->errorString());
    }
    return writer;
}

RegionWriter::RegionWriter(const QByteArray& cipherKey, int lockWaitMs)
    : m_lockWaitMs(lockWaitMs), m_cipherKey(cipherKey) {}

RegionWriter::~RegionWriter() {
    m_callerLock.reset();
    // Under the native key Qt's detach takes no lock, so a lock someone holds or left taken does
    // not keep the host from ending.
    m_memory.detach();
    m_lockSemaphore.reset();
#ifdef _WIN32
    orriscore::closePrivateObject(m_privateMapping);
    orriscore::closePrivateObject(m_privateLock);
    orriscore::closePrivateObject(m_privateLockHolder);
#endif
    orriscore::wipeBytes(m_cipherKey);
}

bool RegionWriter::open(const QString& name, int size) {
    using Clock = std::chrono::steady_clock;
    using orriscore::RegionOwner;
    // A reader of the library holds a region it created empty only for one read, which waits at
    // most the lock's bound; a reader that rereads in a loop leaves it absent only for moments, so
    // the pauses between tries stay short.
    const auto giveUpAfter = std::chrono::milliseconds(m_lockWaitMs);
    constexpr auto kLongestPause = std::chrono::milliseconds(1);
    m_name = name;
    m_memory.setKey(name);
    // Under its native key Qt takes no lock in create(), attach() and detach(), where it would
    // wait for it without a bound (and its Unix create() would reset it, whoever held it): the
    // writer makes the lock itself (makeLock) and takes it with a bound, as the readers do.
    m_nativeKey = m_memory.nativeKey();
    m_memory.setNativeKey(m_nativeKey);
    m_size = size;
    const Clock::time_point giveUp = Clock::now() + giveUpAfter;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const orriscore::RegionState state = orriscore::inspectRegion(m_nativeKey);
        QString busy;
        if (state.owner == RegionOwner::Foreign) {
            return fail(
                QStringLiteral("cannot create region: another user's region (its segment "
                               "or a key file belongs to another user or is open to "
                               "others); it is not used"));
        }
        if (state.owner == RegionOwner::Absent) {
            if (!makeLock()) {
                return false;
            }
            QSharedMemory::SharedMemoryError error = QSharedMemory::NoError;
            if (makeRegion(size, error)) {
                if (attachedIsOwn()) {
                    return true;
                }
                return fail(
                    QStringLiteral("cannot create region: another user's region "
                                   "appeared on its key; it is not used"));
            }
            // A race ends in one of several errors (the region exists; on Unix its key files
            // went away with the other side's detach while Qt was using them); only these three
            // cannot change by trying again.
            if (error == QSharedMemory::InvalidSize || error == QSharedMemory::PermissionDenied ||
                error == QSharedMemory::OutOfResources) {
                return false;
            }
        } else if (orriscore::processRuns(state.creator)) {
            // Another host of this region (or one whose key files meet this one's key), or a
            // reader that found it missing: never written into while it lives.
            busy = QStringLiteral("process %1 keeps it open").arg(state.creator);
        } else if (!state.privateMode) {
            return fail(
                QStringLiteral("cannot create region: the stale region left on its key "
                               "is not of mode 0600; it is not used"));
        } else {
            // Stale: the segment of a host that ended (a process may still keep it), or one a
            // writer killed while attached left behind. One of the size this host makes is taken
            // over and cleared of any content, so readers already attached see what the host
            // writes. Another is let go again, which removes it once no other process is
            // attached; then the next create wins.
            if (!makeLock()) {
                return false;
            }
            if (m_memory.attach(QSharedMemory::ReadWrite)) {
                if (attachedIsOwn() && mapsSize(m_memory.size(), size) &&
                    (holdsNoData(m_memory) || writeEmpty())) {
                    return true;
                }
                m_memory.detach();
            }
            busy = QStringLiteral("a stale region of another size is kept open");
        }
        if (Clock::now() >= giveUp) {
            if (!busy.isEmpty()) {
                return fail(QStringLiteral("cannot create region: %1 (for %2 ms)")
                                .arg(busy)
                                .arg(m_lockWaitMs));
            }
            const QString lastError = m_memory.errorString();
            return fail(QStringLiteral("cannot create region: another process kept it open for "
                                       "%1 ms")
                            .arg(m_lockWaitMs) +
                        (lastError.isEmpty() ? QString()
                                             : QStringLiteral(" (last error: %1)").arg(lastError)));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
    }
}

bool RegionWriter::makeLock() {
    if (m_lockSemaphore || m_privateLock) {
        return true;
    }
    if (orriscore::lockOwner(m_nativeKey) == orriscore::RegionOwner::Foreign) {
        return fail(
            QStringLiteral("cannot create region: its lock (semaphore or key file) "
                           "belongs to another user or is open to others; it is not "
                           "used"));
    }
#ifdef _WIN32
    bool existed = false;
    m_privateLock = orriscore::createPrivateLock(m_nativeKey, &existed);
    m_privateLockHolder = orriscore::createPrivateLockHolder(m_nativeKey, &existed);
    if (!m_privateLock || !m_privateLockHolder) {
        orriscore::closePrivateObject(m_privateLock);
        orriscore::closePrivateObject(m_privateLockHolder);
        return fail(QStringLiteral("cannot create the region's lock"));
    }
#else
    // Made as Qt's QSharedMemory makes it (the same key file), at one count: a stale one left
    // behind is reset.
    m_lockSemaphore = std::make_unique<QSystemSemaphore>(m_name, 1, QSystemSemaphore::Create);
    if (m_lockSemaphore->error() != QSystemSemaphore::NoError) {
        const QString reason = m_lockSemaphore->errorString();
        m_lockSemaphore.reset();
        return fail(QStringLiteral("cannot create the region's lock: ") + reason);
    }
#endif
    if (orriscore::lockOwner(m_nativeKey) != orriscore::RegionOwner::Own) {
        return fail(
            QStringLiteral("cannot create region: its lock is another user's; it is not "
                           "used"));
    }
    return true;
}

bool RegionWriter::makeRegion(int size, QSharedMemory::SharedMemoryError& error) {
#ifdef _WIN32
    // The mapping is made for the user alone and kept open for the writer's life; Qt then maps it.
    bool existed = false;
    void* mapping = orriscore::createPrivateMapping(m_nativeKey, size, &existed);
    if (!mapping || existed) {
        orriscore::closePrivateObject(mapping);
        return false;
    }
    m_privateMapping = mapping;
#else
    // Made through an object of its own: on Unix Qt's create() under a native key leaves an error
    // behind in the object that fails every later attach() (as the reader found), and the writer
    // may have to try again. The maker lets go once the writer is attached.
    QSharedMemory maker;
    maker.setNativeKey(m_nativeKey);
    if (!maker.create(size, QSharedMemory::ReadWrite)) {
        error = maker.error();
        m_error = QStringLiteral("cannot create region: ") + maker.errorString();
        return false;
    }
#endif
    if (m_memory.attach(QSharedMemory::ReadWrite)) {
        return true;
    }
    error = m_memory.error();
    m_error = QStringLiteral("cannot create region: ") + m_memory.errorString();
#ifdef _WIN32
    orriscore::closePrivateObject(m_privateMapping);
#endif
    return false;
}

bool RegionWriter::attachedIsOwn() {
    if (orriscore::inspectRegion(m_nativeKey).owner == orriscore::RegionOwner::Own) {
        return true;
    }
    m_memory.detach();
    return false;
}

QString RegionWriter::name() const { return m_name; }

int RegionWriter::size() const { return m_size; }

bool RegionWriter::writePlaintext(const QByteArray& plain) {
    return writeUnderKey(plain, m_cipherKey);
}

bool RegionWriter::writeUnderKey(const QByteArray& plain, const QByteArray& cipherKey) {
    const QByteArray blob = encryptBlob(plain, cipherKey);
    if (blob.isEmpty()) {
        return fail(!orriscore::isUsableCipherKey(cipherKey)
                        ? QStringLiteral("the cipher key has fewer than %1 bytes")
                              .arg(orriscore::kMinimumCipherKeyLength)
                        : QStringLiteral("encryption failed"));
    }
    return writeContent(blob.size(), blob);
}

bool RegionWriter::writeEmpty() { return writeContent(0, QByteArray()); }

bool RegionWriter::writeContent(qint32 length, const QByteArray& blob) {
    const int mapped = m_memory.size();
    char* base = static_cast<char*>(m_memory.data());
    if (!base) {
        return fail(QStringLiteral("the region is not attached"));
    }
    // Bounded by the size asked for, not by the mapping, which Windows rounds up to whole pages:
    // content that fits there fits a region of that size everywhere.
    if (blob.size() > m_size - kLengthFieldSize || m_size > mapped) {
        return fail(QStringLiteral("the content (%1 bytes) does not fit the region (%2 bytes)")
                        .arg(kLengthFieldSize + blob.size())
                        .arg(m_size));
    }
    // A lock the caller holds already is not taken again.
    WriteLock writeLock(m_nativeKey, m_lockWaitMs);
    const orriscore::RegionLocker<WriteLock> locker(writeLock, !m_callerLock);
    if (!m_callerLock && !locker.held()) {
        return fail(QStringLiteral("cannot lock region"));
    }
    // Offset 0: L; offset 4: the blob (regionformat.h); everything behind it zero, so no part of
    // an earlier, longer content survives.
    std::memset(base, 0, static_cast<size_t>(mapped));
    qToLittleEndian<qint32>(length, base);
    if (!blob.isEmpty()) {
        std::memcpy(base + kLengthFieldSize, blob.constData(), static_cast<size_t>(blob.size()));
    }
    m_lastBlob = blob;
    m_error.clear();
    return true;
}

QByteArray RegionWriter::lastBlob() const { return m_lastBlob; }

bool RegionWriter::lock() {
    if (m_callerLock) {
        return fail(QStringLiteral("the lock is already held"));
    }
    auto lock = std::make_unique<orriscore::RegionLock>(m_nativeKey, m_lockWaitMs);
    if (!takeHostLock(*lock, m_nativeKey)) {
        return fail(QStringLiteral("cannot lock region"));
    }
    m_callerLock = std::move(lock);
    m_error.clear();
    return true;
}

bool RegionWriter::unlock() {
    if (!m_callerLock) {
        return fail(QStringLiteral("the lock is not held"));
    }
    const bool given = m_callerLock->unlock();
    m_callerLock.reset();
    if (!given) {
        return fail(QStringLiteral("cannot unlock region"));
    }
    m_error.clear();
    return true;
}

QString RegionWriter::errorString() const { return m_error; }

bool RegionWriter::fail(const QString& reason) {
    m_error = reason;
    return false;
}

}  // namespace orrishost
