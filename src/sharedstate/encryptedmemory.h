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
    Absent,             // no region existed: this reader made an empty one for its read
    CannotAttach,       // a region exists but could not be attached (or its lock never came free)
    NoData,             // L is 0 or below: the host wrote nothing
    LengthOutOfBounds,  // 4 + L lies beyond the mapping
    NotDecrypted,       // the cipher refused the blob: too short, or its padding under this key
    NotJson,            // the plaintext is not JSON
    NotAnObject,        // JSON, but no object with at least one member
    Data,               // a JSON object with at least one member
};

// Reader of one named, encrypted shared-memory region that the host process writes. A reader is
// used for one read: construct, readData once, destroy (which detaches).
class KEncryptedMemory {
public:
    KEncryptedMemory(const QString& name, int size, const QByteArray& cipherKey,
                     QSharedMemory::AccessMode mode);
    virtual ~KEncryptedMemory();

    KEncryptedMemory(const KEncryptedMemory&) = delete;
    KEncryptedMemory& operator=(const KEncryptedMemory&) = delete;

    // Reads, decrypts and parses the region's current content into data; true when data is
    // non-empty.
    bool readData(QVariantMap& data);

    // What the last readData found.
    RegionRead lastRead() const;

private:
    std::unique_ptr<KEncryptedMemoryPravete> d;
    RegionRead m_lastRead = RegionRead::NotRead;
};

class KEncryptedMemoryPravete : public QSharedMemory {
public:
    KEncryptedMemoryPravete(int size, const QByteArray& cipherKey, QSharedMemory::AccessMode mode);
    ~KEncryptedMemoryPravete() override;

    // Opens the region named by key: an existing one at the host's size, otherwise a new empty one.
    void open(const QString& key);

    // Reads and decrypts the current content; true when the region could be read, with or without
    // data.
    bool readDecrypted(QByteArray& plain);

    // How open and the last readDecrypted went: Absent after open created the region, then one of
    // CannotAttach, NoData, LengthOutOfBounds, NotDecrypted, or NotRead for a plaintext.
    RegionRead lastRead() const { return m_lastRead; }

private:
    qint32 m_size;
    QByteArray m_cipherKey;
    QSharedMemory::AccessMode m_mode;
    bool m_created = false;
    RegionRead m_lastRead = RegionRead::NotRead;
};

// The plaintext of a region blob: IV (16 bytes) | AES-256-CBC ciphertext with PKCS#7 padding, under
// the first 32 bytes of cipherKey. When complete is given, it tells whether the cipher's final step
// accepted the padding; the plaintext is the same either way.
QByteArray decryptData(const QByteArray& blob, const QByteArray& cipherKey,
                       bool* complete = nullptr);

}  // namespace orriscore
