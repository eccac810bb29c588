#include "host/regionwriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <openssl/rand.h>
#include <QtEndian>

#include "common/wipebytes.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regionlock.h"

namespace orrishost {
namespace {

using orrisformat::kIvLength;
using orrisformat::kLengthFieldSize;

// Qt's create(), attach() and detach() wait for the region's lock without a timeout. One still
// taken after the bound has nobody left to give it back (a process that ended holding it on
// Windows, a count Qt lost on Linux), so the host, as the region's owner, hands it back first, as
// Qt's Unix create() resets it; those calls then never wait for ever.
void freeStuckLock(const QSharedMemory& memory) {
    orriscore::RegionLock lock(memory.nativeKey());
    if (!lock.lock() && lock.outcome() == orriscore::RegionLock::Outcome::TimedOut) {
        lock.handBack();
    }
}

// Takes the region's lock as its host: for the reader's bound, then once more after handing back
// one that nobody gave back.
bool takeHostLock(orriscore::RegionLock& lock) {
    return lock.lock() || (lock.outcome() == orriscore::RegionLock::Outcome::TimedOut &&
                           lock.handBack() && lock.lock());
}

// The region's lock for one write, as RegionLocker takes it.
class WriteLock {
public:
    explicit WriteLock(const QSharedMemory& memory) : m_lock(memory.nativeKey()) {}
    bool lock() { return takeHostLock(m_lock); }
    bool unlock() { return m_lock.unlock(); }

private:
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

QByteArray encryptBlob(const QByteArray& plain, const QByteArray& cipherKey) {
    QByteArray iv(kIvLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kIvLength) != 1) {
        return QByteArray();
    }
    return orriscore::encryptData(plain, cipherKey, iv);
}

std::unique_ptr<RegionWriter> RegionWriter::create(const QString& name, const QByteArray& cipherKey,
                                                   int size, QString* error) {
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
    std::unique_ptr<RegionWriter> writer(new RegionWriter(cipherKey));
    if (!writer->open(name, size)) {
        return report(writer->errorString());
    }
    return writer;
}

RegionWriter::RegionWriter(const QByteArray& cipherKey) : m_cipherKey(cipherKey) {}

RegionWriter::~RegionWriter() {
    m_callerLock.reset();
    if (m_memory.isAttached()) {
        freeStuckLock(m_memory);
        m_memory.detach();
    }
    orriscore::wipeBytes(m_cipherKey);
}

bool RegionWriter::open(const QString& name, int size) {
    using Clock = std::chrono::steady_clock;
    // A reader of the library holds a region it created empty only for one read.
    constexpr auto kGiveUpAfter = std::chrono::seconds(5);
    constexpr auto kLongestPause = std::chrono::milliseconds(20);
    m_memory.setKey(name);
    m_size = size;
    const Clock::time_point giveUp = Clock::now() + kGiveUpAfter;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        // On Unix, Qt's create() first takes over the region's lock semaphore (its crash
        // recovery); as the region's owner the host wants exactly that.
        freeStuckLock(m_memory);
        if (m_memory.create(size, QSharedMemory::ReadWrite)) {
            return true;
        }
        // A race ends in one of several errors (the region exists; on Unix its key files went
        // away with the other side's detach while Qt was using them); only these three cannot
        // change by trying again.
        const QSharedMemory::SharedMemoryError error = m_memory.error();
        if (error == QSharedMemory::InvalidSize || error == QSharedMemory::PermissionDenied ||
            error == QSharedMemory::OutOfResources) {
            return fail(QStringLiteral("cannot create region: ") + m_memory.errorString());
        }
        // The create's own error, before the attach and detach below replace or clear it.
        const QString createError = m_memory.errorString();
        // The region exists: a reader of the library found it missing and created it empty, a
        // process keeps the region of a host that ended, or (Unix) a writer killed while attached
        // left its segment behind. One of the size this host makes is taken over and cleared of
        // any content, so readers already attached see what the host writes. Another is let go
        // again, which removes it once no other process is attached; then the next create wins.
        freeStuckLock(m_memory);
        if (m_memory.attach(QSharedMemory::ReadWrite)) {
            if (mapsSize(m_memory.size(), size) && (holdsNoData(m_memory) || writeEmpty())) {
                return true;
            }
            freeStuckLock(m_memory);
            m_memory.detach();
        }
        if (Clock::now() >= giveUp) {
            return fail(
                QStringLiteral("cannot create region: another process kept it open at another "
                               "size for %1 s")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kGiveUpAfter).count()) +
                (createError.isEmpty() ? QString()
                                       : QStringLiteral(" (last error: %1)").arg(createError)));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
    }
}

QString RegionWriter::name() const { return m_memory.key(); }

int RegionWriter::size() const { return m_size; }

bool RegionWriter::writePlaintext(const QByteArray& plain) {
    return writePlaintextUnderKey(plain, m_cipherKey);
}

bool RegionWriter::writePlaintextUnderKey(const QByteArray& plain, const QByteArray& otherKey) {
    const QByteArray blob = encryptBlob(plain, otherKey);
    if (blob.isEmpty()) {
        return fail(!orriscore::isUsableCipherKey(otherKey)
                        ? QStringLiteral("the cipher key has fewer than %1 bytes")
                              .arg(orriscore::kMinimumCipherKeyLength)
                        : QStringLiteral("encryption failed"));
    }
    return writeRaw(blob.size(), blob);
}

bool RegionWriter::writeBlob(const QByteArray& blob) { return writeRaw(blob.size(), blob); }

bool RegionWriter::writeEmpty() { return writeRaw(0, QByteArray()); }

bool RegionWriter::writeRaw(qint32 length, const QByteArray& blob) {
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
    WriteLock writeLock(m_memory);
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
    auto lock = std::make_unique<orriscore::RegionLock>(m_memory.nativeKey());
    if (!takeHostLock(*lock)) {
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
