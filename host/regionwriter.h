#pragma once

#include <memory>

#include <QByteArray>
#include <QSharedMemory>
#include <QString>

class QSystemSemaphore;

namespace orriscore {
class RegionLock;
}

namespace orrishost {

// The host's side of one named, encrypted shared-memory region. It creates the region, keeps it
// attached while it lives and detaches in its destructor; when the last process detaches, the
// region is gone. Every write replaces the whole content (regionformat.h) under the region's lock
// and zero-fills the rest.
class RegionWriter {
public:
    // The bound for the region's lock unless the caller gives one: the library's readers' bound.
    static constexpr int kLockWaitMs = 5000;

    // Creates the region with its lock, both for the running user alone, or takes over a stale
    // one: the running user's, made for that user alone (mode 0600), at the size it would make,
    // by a process that has ended (on Linux; Windows names no creator, so there any of the user's
    // own at that size), cleared. Null (with a reason in error) when the key has fewer than 32
    // bytes, the size cannot hold a length field, the region, its lock or a key file belongs to
    // another user or is open to others, or a live process (another host, a reader that found it
    // missing and created it empty) keeps the region open for longer than a few seconds. Writes
    // wait at most lockWaitMs for the region's lock, and then hand back one whose last taker is
    // gone (regionlock.h).
    static std::unique_ptr<RegionWriter> create(const QString& name, const QByteArray& cipherKey,
                                                int size, QString* error = nullptr,
                                                int lockWaitMs = kLockWaitMs);
    ~RegionWriter();

    RegionWriter(const RegionWriter&) = delete;
    RegionWriter& operator=(const RegionWriter&) = delete;

    QString name() const;
    // The size asked for at creation; every write must fit it. The system may map more (Windows
    // rounds a mapping up to whole pages), which stays zero-filled.
    int size() const;

    // Encrypts plain under the region's key and writes it with its real L.
    bool writePlaintext(const QByteArray& plain);
    // Zero-fills the whole region: L = 0, no data.
    bool writeEmpty();

    // The blob of the last successful write (empty after writeEmpty), e.g. to rewrite it under
    // another L.
    QByteArray lastBlob() const;

    // Takes and releases the region's lock explicitly; readers wait while it is held (for their
    // bound, then they read without it). Writes made while it is held go ahead without taking it
    // again. lock() refuses when already held, unlock() when not. One thread takes and gives it,
    // and destroys a writer that holds it (regionlock.h).
    bool lock();
    bool unlock();

    // Why the last operation failed.
    QString errorString() const;

private:
    // The contents no sound host writes, for the region tool's fault commands and the tests, are
    // declared outside the kit (host/regionwriterfaults.h).
    friend class RegionWriterFaults;

    RegionWriter(const QByteArray& cipherKey, int lockWaitMs);
    bool writeUnderKey(const QByteArray& plain, const QByteArray& cipherKey);
    // The blob bytes verbatim behind the given L, whatever it says about the blob.
    bool writeContent(qint32 length, const QByteArray& blob);
    bool open(const QString& name, int size);
    bool makeLock();
    bool makeRegion(int size, QSharedMemory::SharedMemoryError& error);
    bool attachedIsOwn();
    bool fail(const QString& reason);

    int m_lockWaitMs;
    QString m_name;
    QString m_nativeKey;
    std::unique_ptr<QSystemSemaphore> m_lockSemaphore;  // Linux: the lock, made by the writer
    void* m_privateMapping = nullptr;                   // Windows: the mapping and the lock
    void* m_privateLock = nullptr;                      // (its semaphore and the mutex beside
    void* m_privateLockHolder = nullptr;                // it), made for the user alone
    QSharedMemory m_memory;
    int m_size = 0;
    QByteArray m_cipherKey;
    QByteArray m_lastBlob;
    std::unique_ptr<orriscore::RegionLock> m_callerLock;  // held between lock() and unlock()
    QString m_error;
};

// The blob of plain under cipherKey (sharedstate/regioncipher.h) with a fresh random IV. Empty when
// the key is shorter than 32 bytes or OpenSSL fails.
QByteArray encryptBlob(const QByteArray& plain, const QByteArray& cipherKey);

}  // namespace orrishost
