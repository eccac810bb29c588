#pragma once

#include <memory>

#include <QByteArray>
#include <QSharedMemory>
#include <QString>
#include <QVariantMap>

namespace orriscore {

class KEncryptedMemoryPravete;

// What a region read found, step by step. Only support tools look at it: the library's readers act
// on readData's answer alone, which is true exactly for Data.
enum class RegionRead {
    NotRead,            // no read yet
    NoReader,           // the reader's object could not be made
    CannotAttach,       // not attached, and attaching failed
    Refused,            // another user's region, or one others may open: never read
    Absent,             // nobody had made the region: this reader created it empty
    NoData,             // L of 0 or below
    LengthOutOfBounds,  // 4 + L beyond the mapping
    NotDecrypted,  // no IV and whole block, a key too short, or padding that does not check out
    NotJson,       // the plaintext is not JSON
    NotAnObject,   // JSON, but no object with at least one member (also a lone string)
    Data,          // a JSON object with at least one member
};

// Reader of one named, encrypted shared-memory region that the host process writes. A reader is
// used for one read: construct, readData once, destroy (which detaches). A read waits at most
// lockWaitMs for the region's lock (the library passes kRegionLockWaitMs, regionlock.h). A region
// whose segment, lock or key files are another user's or open to others is neither attached nor
// read: it holds no data.
class KEncryptedMemory {
public:
    KEncryptedMemory(const QString& name, int size, const QByteArray& cipherKey,
                     QSharedMemory::AccessMode mode, int lockWaitMs);
    virtual ~KEncryptedMemory();

    KEncryptedMemory(const KEncryptedMemory&) = delete;
    KEncryptedMemory& operator=(const KEncryptedMemory&) = delete;

    // Reads, decrypts and parses the region's current content into data; true when data is
    // non-empty.
    bool readData(QVariantMap& data);

    // What the last readData found, and whether it held the region's lock (after the lock's bound
    // it reads without it).
    RegionRead lastRead() const;
    bool lastReadLocked() const;
    // Whether the last read failed for want of resources (memory, an OpenSSL call that could not
    // run) rather than on what the region holds: a later read may well find data.
    bool lastReadFaulted() const;

private:
    std::unique_ptr<KEncryptedMemoryPravete> d;
};

class KEncryptedMemoryPravete : public QSharedMemory {
public:
    KEncryptedMemoryPravete(int size, const QByteArray& cipherKey, QSharedMemory::AccessMode mode,
                            int lockWaitMs);
    ~KEncryptedMemoryPravete() override;

    // Opens the region named name: an existing one at the host's size, otherwise a new empty one.
    void open(const QString& name);

    // Reads and decrypts the current content; true when the region could be read, with or without
    // data.
    bool readDecrypted(QByteArray& plain);

    // What the last read found; readData sets the JSON step's outcome.
    RegionRead status() const { return m_status; }
    void setStatus(RegionRead status) { m_status = status; }
    bool lastReadLocked() const { return m_lastReadLocked; }
    bool lastReadFaulted() const { return m_lastReadFaulted; }

private:
    // Attaches, then lets go again of a region another user could have made or may open.
    bool attachOwn();

    qint32 m_size;
    QByteArray m_cipherKey;
    QSharedMemory::AccessMode m_mode;
    int m_lockWaitMs;
    bool m_refused = false;
    bool m_createdEmpty = false;
    bool m_lastReadLocked = false;
    bool m_lastReadFaulted = false;
    RegionRead m_status = RegionRead::NotRead;
};

}  // namespace orriscore
