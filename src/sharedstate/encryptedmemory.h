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

}  // namespace orriscore
